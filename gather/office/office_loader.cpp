#include "office_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velumar::office {

using sheets::EngineError;
using sheets::Failure;

namespace {

// Beside the program: <prefix>/bin/program and <prefix>/lib/velumar/module,
// in the build tree and installed alike.
std::string modulePath() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw EngineError(Failure::EngineUnavailable, {}, "the program's own folder is unknown");
  std::string folder(self, static_cast<std::size_t>(n));
  folder.erase(folder.rfind('/') + 1);
  return folder + VELUMAR_OFFICE_MODULE_FROM_PROGRAM;
}

// What a job of the office needs of LibreOffice besides the libraries the
// module links: the office's program and its Calc.
void requireInstalledOffice() {
  for (const char* file : {"/soffice.bin", "/libsclo.so"}) {
    const std::string path = std::string(VELUMAR_OFFICE_PROGRAM_DIR) + file;
    if (::access(path.c_str(), R_OK) != 0)
      throw EngineError(Failure::EngineMissing, {}, path + ": not installed");
  }
}

std::mutex loading;
const OfficeModule* loaded = nullptr;

}  // namespace

const OfficeModule& officeModule() {
  std::lock_guard lock(loading);
  if (loaded) return *loaded;
  // Not kept as a failure: the office may be installed while a window is
  // open, and its next job then finds it.
  requireInstalledOffice();
  const std::string path = modulePath();
  if (::access(path.c_str(), R_OK) != 0)
    throw EngineError(Failure::EngineUnavailable, {}, path + ": the office engine's module is missing");
  // Never closed: its objects and threads may live until the process ends.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // The office's libraries are what the module needs of the system.
    const char* error = ::dlerror();
    throw EngineError(Failure::EngineMissing, {}, error ? error : path);
  }
  using Entry = const OfficeModule* (*)();
  const auto entry = reinterpret_cast<Entry>(::dlsym(handle, kOfficeModuleEntry));
  const OfficeModule* module = entry ? entry() : nullptr;
  if (!module || module->version != kOfficeModuleVersion)
    throw EngineError(Failure::EngineUnavailable, {}, path + ": an office engine module of another build");
  loaded = module;
  return *loaded;
}

sheets::ApplicationStarter officeStarter(OfficeOptions options) {
  return [options] { return officeModule().startApplication(options); };
}

struct OfficeOnDemand::State {
  OfficeOptions options;
  std::mutex mutex;
  std::shared_ptr<OfficeAhead> ahead;  // once a job needs the office
  // End offices no job needs any more: one still starting is waited for,
  // which a window must not be. Joined once done, or at the end.
  struct Retiring {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Retiring> retiring;
};

OfficeOnDemand::OfficeOnDemand(OfficeOptions options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

OfficeOnDemand::~OfficeOnDemand() {
  // Ends the office waiting for a job, if any; a job's own goes on.
  std::unique_lock lock(state_->mutex);
  auto ahead = std::move(state_->ahead);
  auto retiring = std::move(state_->retiring);
  lock.unlock();
  for (auto& r : retiring) r.thread.join();
}

void OfficeOnDemand::prepare() {
  const OfficeModule* module = nullptr;
  try {
    module = &officeModule();
  } catch (const EngineError&) {
    return;  // the job that needs it says why it cannot have it
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->ahead) state_->ahead = module->makeAhead(state_->options);
  module->prepareAhead(*state_->ahead);
}

void OfficeOnDemand::release() {
  std::lock_guard lock(state_->mutex);
  if (!state_->ahead) return;
  auto& retiring = state_->retiring;
  std::erase_if(retiring, [](State::Retiring& r) {
    if (!*r.done) return false;
    r.thread.join();  // at once: it has ended
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  retiring.push_back({std::thread([ahead = std::move(state_->ahead), done]() mutable {
                        ahead.reset();
                        *done = true;
                      }),
                      done});
}

sheets::ApplicationStarter OfficeOnDemand::starter() {
  return [state = state_]() -> std::unique_ptr<sheets::Application> {
    const OfficeModule& module = officeModule();
    std::shared_ptr<OfficeAhead> ahead;
    {
      std::lock_guard lock(state->mutex);
      ahead = state->ahead;
    }
    if (ahead) return module.aheadStarter(*ahead)();
    return module.startApplication(state->options);
  };
}

}  // namespace velumar::office
