/*
 * Starts a program as a child process, waits for it up to a time limit, and turns the way it ended
 * into a line of text. RunChild fills a ChildOutcome and Describe reads it, so the order in which
 * Describe tests the flags has to fit what RunChild leaves set. On Windows a crash comes back as
 * an exit code, on POSIX as a signal, which is why the two halves differ. PrepareChildProcess
 * changes the process that calls it, so it has to run inside the child.
 */
#include "child.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tfvalidate {

std::string ChildOutcome::Describe() const
{
  char text[128];
  if (!started) return "could not start the child process";
  // Tested before the code is looked at: a child ended for time leaves code 1 on Windows and 0 on
  // POSIX, and either would otherwise read as an ordinary exit.
  if (timed_out) {
    std::snprintf(text, sizeof text, "hung: ended after %.0f s", seconds);
    return text;
  }
  if (signalled) {
#ifdef _WIN32
    std::snprintf(text, sizeof text, "killed by signal %d", code);
#else
    std::snprintf(text, sizeof text, "killed by signal %d (%s)", code, strsignal(code));
#endif
    return text;
  }
#ifdef _WIN32
  // A process ended by an unhandled exception has the exception's code as its exit code. The cast
  // matters: 0xC0000005 held in an int is negative.
  if (static_cast<unsigned>(code) >= 0xC0000000u) {
    const char* name = "";
    switch (static_cast<unsigned>(code)) {
      case 0xC0000005u:
        name = " (access violation)";
        break;
      case 0xC00000FDu:
        name = " (stack overflow)";
        break;
      case 0xC0000094u:
        name = " (integer division by zero)";
        break;
      case 0xC000001Du:
        name = " (illegal instruction)";
        break;
      case 0xC0000409u:
        name = " (stack buffer overrun)";
        break;
      default:
        break;
    }
    std::snprintf(text, sizeof text, "crashed: exception 0x%08X%s", static_cast<unsigned>(code), name);
    return text;
  }
#endif
  std::snprintf(text, sizeof text, "exit code %d", code);
  return text;
}

std::string TemporaryFileName(int serial)
{
  std::error_code error;
  std::filesystem::path dir = std::filesystem::temp_directory_path(error);
  // Without a temporary directory the name falls back to the current one.
  if (error) dir = ".";
#ifdef _WIN32
  const unsigned long pid = GetCurrentProcessId();
#else
  const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
  char name[64];
  std::snprintf(name, sizeof name, "tfvalidate-%lu-%d.result", pid, serial);
  return (dir / name).string();
}

#ifdef _WIN32

namespace {

LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* info)
{
  std::fflush(stdout);
  std::fflush(stderr);
  // The exception code becomes the exit code that Describe names in the parent. TerminateProcess
  // does not flush stdio buffers, hence the two flushes first.
  TerminateProcess(GetCurrentProcess(), info->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// One argument of a command line as the C runtime splits it again.
void AppendQuoted(std::string& line, const std::string& argument)
{
  // An empty argument needs its quotes, or it would vanish when the line is split again.
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      line.append(backslashes * 2 + 1, '\\');
    else
      line.append(backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

}  // namespace

std::string SelfPath()
{
  char path[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  return std::string(path, n);
}

void PrepareChildProcess()
{
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(&EndOnCrash);
}

ChildOutcome RunChild(const std::string& path, const std::vector<std::string>& arguments, double timeout_seconds)
{
  ChildOutcome outcome;
  std::string line;
  AppendQuoted(line, path);
  for (const std::string& argument : arguments) {
    line += ' ';
    AppendQuoted(line, argument);
  }
  // CreateProcessA takes a command line it may write to, so it gets a copy that ends in a null.
  std::vector<char> writable(line.begin(), line.end());
  writable.push_back('\0');
  STARTUPINFOA startup;
  std::memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  std::memset(&process, 0, sizeof process);
  const auto start = std::chrono::steady_clock::now();
  if (!CreateProcessA(path.c_str(), writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
    return outcome;
  outcome.started = true;
  const DWORD waited = WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout_seconds * 1000.0));
  if (waited == WAIT_TIMEOUT) {
    outcome.timed_out = true;
    TerminateProcess(process.hProcess, 1);
    // Termination is not immediate; the exit code is final only once the process has gone.
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  outcome.code = static_cast<int>(code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return outcome;
}

#else

std::string SelfPath()
{
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

void PrepareChildProcess()
{
  // A core size limit of zero means that a crash writes no core file.
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

ChildOutcome RunChild(const std::string& path, const std::vector<std::string>& arguments, double timeout_seconds)
{
  ChildOutcome outcome;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Puts output still buffered here ahead of what the child writes.
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) return outcome;
  if (pid == 0) {
    execv(path.c_str(), argv.data());
    // Reached only when execv fails. The parent then sees a started child with exit code 127;
    // _exit skips the exit handlers and buffers copied from the parent.
    _exit(127);
  }
  outcome.started = true;
  int status = 0;
  for (;;) {
    // WNOHANG returns 0 while the child runs, so the loop can check the clock between short
    // sleeps.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (elapsed > timeout_seconds) {
      outcome.timed_out = true;
      kill(pid, SIGKILL);
      // Collects the killed child, which would otherwise stay behind as a zombie.
      waitpid(pid, &status, 0);
      break;
    }
    struct timespec pause = {0, 2000000};  // 2 ms
    nanosleep(&pause, nullptr);
  }
  outcome.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The SIGKILL was sent from here, so it must not be reported as a crash of the child.
  if (outcome.timed_out) return outcome;
  if (WIFSIGNALED(status)) {
    outcome.signalled = true;
    outcome.code = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    outcome.code = WEXITSTATUS(status);
  }
  return outcome;
}

#endif

}  // namespace tfvalidate
