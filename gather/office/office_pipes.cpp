#include "office_pipes.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace velumar::office {

namespace {

// Where the office puts its pipes when it may write there, in its order.
const char* const kSystemFolders[] = {"/tmp", "/var/tmp"};
constexpr char kPipeFolder[] = "pipes";

// The library beside the module that holds this code (the office engine's,
// as the programs load it), else where the build made it (a test program
// that links the engine itself); empty when neither is there.
std::string preloadLibrary() {
  Dl_info self{};
  std::vector<std::string> candidates;
  if (::dladdr(reinterpret_cast<void*>(&preloadLibrary), &self) != 0 && self.dli_fname)
    candidates.push_back((std::filesystem::path(self.dli_fname).parent_path() / VELUMAR_OFFICE_PIPES_NAME).string());
  candidates.emplace_back(VELUMAR_OFFICE_PIPES_BUILT);
  for (const auto& c : candidates) {
    struct stat st {};
    if (c.front() == '/' && ::stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return c;
  }
  return {};
}

}  // namespace

PipePlace::PipePlace(const std::string& profileDir) : folder_(profileDir + "/" + kPipeFolder) {
  static const std::string library = preloadLibrary();
  // A path holding a separator of LD_PRELOAD would load something else.
  if (library.empty() || library.find_first_of(": ") != std::string::npos) return;
  if (::mkdir(folder_.c_str(), 0700) != 0) return;
  preload_ = library;
}

std::vector<std::string> PipePlace::officeArguments() const {
  if (!own()) return {};
  // Relative to its working folder: a socket's path takes 107 bytes at most.
  return {"-env:OSL_SOCKET_PATH=."};
}

std::string PipePlace::officePreload(const std::string& inherited) const {
  if (!own()) return inherited;
  return inherited.empty() ? preload_ : preload_ + ":" + inherited;
}

std::vector<std::string> PipePlace::pathsOf(const std::string& pipeName) const {
  const std::string name = "OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipeName;
  std::vector<std::string> paths;
  if (own()) paths.push_back(folder_ + "/" + name);
  for (const char* system : kSystemFolders) paths.push_back(std::string(system) + "/" + name);
  return paths;
}

void PipePlace::enterInChild() const {
  // Anywhere else, "." would put its pipes into whatever folder it is in.
  if (own() && ::chdir(folder_.c_str()) != 0) ::_exit(127);
}

}  // namespace velumar::office
