/*
 * Finds a bundle's modules by asking the loader where this binary lies, then pairing the .ttl
 * files in that folder with the library files beside them.
 */
#include "bundle_listing.h"

#include <dirent.h>
#include <dlfcn.h>

#include <sys/stat.h>
#include <algorithm>

#include "tfhost/library.h"

namespace tflv2 {

namespace {

bool IsFile(const std::string& path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The folder of the shared library this code is linked into.
std::string OwnFolder()
{
  Dl_info info;
  // Passing an address inside this binary makes the loader name it and not the host program; with
  // no answer, the current directory is searched.
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return ".";
  const std::string path = info.dli_fname;
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> DeliverablesBeside()
{
  const std::string folder = OwnFolder();
  std::vector<std::string> found;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return found;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // The length test keeps size() - 4 from wrapping around and drops a bare ".ttl";
    // "roomtail.ttl" gives "roomtail".
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".ttl") != 0 || name == "manifest.ttl") continue;
    const std::string deliverable = name.substr(0, name.size() - 4);
    if (IsFile(folder + "/" + tfhost::LibraryFileName(deliverable))) found.push_back(deliverable);
  }
  closedir(dir);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tflv2
