/*
 * Starts child processes through posix_spawn and builds environments for them. Spawn turns a
 * request into file actions, spawn attributes and null-terminated pointer arrays, and frees the
 * actions and attributes on success and failure alike. It neither waits for the child nor closes
 * the caller's descriptors. EnvironmentWith makes a list that fits SpawnRequest::environment.
 */
#include "spawn_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cerrno>

extern char** environ;

namespace tfspawn {

namespace {

void AddStream(posix_spawn_file_actions_t* actions, int fd, int child_fd)
{
  if (fd == kInherit) return;
  if (fd == kNullDevice) {
    posix_spawn_file_actions_addopen(actions, child_fd, "/dev/null", child_fd == 0 ? O_RDONLY : O_WRONLY, 0);
    return;
  }
  posix_spawn_file_actions_adddup2(actions, fd, child_fd);
}

}  // namespace

pid_t Spawn(const SpawnRequest& request, int* error)
{
  if (request.argv.empty()) {
    if (error != nullptr) *error = EINVAL;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  AddStream(&actions, request.stdin_fd, 0);
  AddStream(&actions, request.stdout_fd, 1);
  AddStream(&actions, request.stderr_fd, 2);
  if (!request.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Handled signals go back to their default on exec anyway, but ignored ones stay ignored in the
  // child unless they are reset here.
  if (request.default_stop_signals) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  }

  std::vector<char*> args;
  // The pointers borrow the request's strings, which outlive the call; the cast only meets the C
  // signature.
  for (const std::string& arg : request.argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : request.environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);
  // Asks the request, since env holds at least the closing null pointer.
  char** child_env = request.environment.empty() ? environ : env.data();

  pid_t pid = -1;
  const int spawned = request.search_path ? posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), child_env)
                                          : posix_spawn(&pid, args[0], &actions, &attributes, args.data(), child_env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    // posix_spawn returns the error number instead of setting errno.
    if (error != nullptr) *error = spawned;
    return -1;
  }
  return pid;
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& added, const std::vector<std::string>& dropped)
{
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool keep = true;
    // With the "=" in the prefix, dropping PATH leaves PATHEXT=... in place.
    for (const std::string& name : dropped)
      if (entry.rfind(name + "=", 0) == 0) keep = false;
    if (keep) environment.push_back(entry);
  }
  // Appended without looking for an earlier entry: to replace a variable, name it in dropped too.
  environment.insert(environment.end(), added.begin(), added.end());
  return environment;
}

}  // namespace tfspawn
