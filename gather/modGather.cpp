#include "modGather.h"

#include <cxxabi.h>

#include <cstdlib>
#include <exception>
#include <optional>
#include <typeinfo>
#include <vector>

#include "gather_messages.h"
#include "sheet_names.h"
#include "system_paths.h"

namespace modGather {

using namespace velumar;
using namespace velumar::sheets;
using messages::Role;

namespace {

// The part of the path behind its last separator; the whole path if none.
std::string fileNameOf(const std::string& path) {
  const auto slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// (i + 1) / n and then * 100, each rounded to single precision.
float progressValue(int done, int total) {
  const float share = static_cast<float>(static_cast<double>(done) / static_cast<double>(total));
  return static_cast<float>(static_cast<double>(share) * 100.0);
}

// A workbook cannot be opened twice in one instance, nor two of one name:
// such an entry would close the target before it is saved.
std::optional<std::string> refusal(const GatherHost& host, const std::string& target) {
  const std::string targetName = fileNameOf(target);
  for (std::int16_t i = 0; i < host.sourceCount(); ++i) {
    const std::string source = host.sourceAt(i);
    if (source == target || sameFile(source, target)) return messages::sourceIsTarget(source);
    if (sameSheetName(fileNameOf(source), targetName)) return messages::sourceNamedLikeTarget(source);
  }
  return std::nullopt;
}

// What the job is working on, to name it if a step fails.
struct Stage {
  Role role = Role::Engine;
  std::string path;
  bool saving = false;  // the target may be half written
};

// The user's message for a failure before the target was saved.
std::string failureMessage(const std::exception_ptr& thrown, const Stage& stage, const std::string& engine) {
  try {
    std::rethrow_exception(thrown);
  } catch (const EngineError& e) {
    // A failure that concerns the engine itself names the file in work.
    const bool ofEngine = e.failure() == Failure::EngineUnavailable;
    const Role role = ofEngine ? Role::Engine : e.ofSource() ? Role::Source : e.ofTarget() ? Role::Target : stage.role;
    return messages::failure(e.failure(), role, e.path().empty() ? stage.path : e.path(), engine);
  } catch (...) {
    // No memory, or a fault of the program: not the engine's doing.
    return messages::unexpected(stage.saving);
  }
}

// Why it was thrown, for the host's log: the engine's detail, or the type
// and text of anything else.
std::string causeOf(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const EngineError& e) {
    return e.what();
  } catch (const std::exception& e) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> type(abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status),
                                                std::free);
    return std::string(type ? type.get() : typeid(e).name()) + ": " + e.what();
  } catch (...) {
    return "an exception of an unknown type";
  }
}

// After a failure: nothing more is saved, everything opened is closed, and
// the application ends even if it no longer answers.
void abandon(std::unique_ptr<Application>& app) {
  if (!app) return;
  try {
    app->workbooks()->closeAll();
  } catch (...) {
  }
  try {
    app->quit();
  } catch (...) {
  }
  app.reset();
}

// Copies the sheets of one bound source into the target.
void copySheets(Application& app, Workbook& source, const std::string& targetName) {
  const std::int32_t m = source.sheets()->count();

  // With book naming, the names of the source's sheets as they change, to
  // keep each new name apart from the others of its workbook.
  std::vector<std::string> names;
  if (NamingMode == 1) {
    auto all = source.sheets();
    for (std::int32_t j = 1; j <= m; ++j) names.push_back(all->item(j)->name());
  }

  for (std::int32_t j = 1; j <= m; ++j) {
    auto sheet = source.sheets()->item(j);
    Worksheet* worksheet = sheet->asWorksheet();
    if (!worksheet) throw EngineError(Failure::NotWorksheet, {});

    auto targetSheets = app.workbooks()->item(targetName)->sheets();
    std::unique_ptr<Sheet> anchor;
    if (PositionMode == 0)
      anchor = targetSheets->item(1);
    else if (PositionMode == 1)
      anchor = targetSheets->item(targetSheets->count());
    else
      continue;

    if (NamingMode == 1) {
      const auto takenByOther = [&](const std::string& candidate) {
        for (std::int32_t k = 1; k <= static_cast<std::int32_t>(names.size()); ++k)
          if (k != j && sameSheetName(names[k - 1], candidate)) return true;
        return false;
      };
      const std::string name = bookSheetName(source.name(), source.sheets()->count(), j, takenByOther);
      worksheet->setName(name);
      names[j - 1] = name;
    }

    if (PositionMode == 0)
      worksheet->copyBefore(*anchor);
    else
      worksheet->copyAfter(*anchor);
  }
}

}  // namespace

bool GatherSheets(GatherHost& host, const ApplicationStarter& start, const std::string& engine) {
  const std::string target = host.targetPath();
  if (auto refused = refusal(host, target)) {
    host.showError(*refused, messages::kErrorTitle);
    return false;
  }

  host.setBusyPointer(true);
  const std::string targetName = fileNameOf(target);
  std::unique_ptr<Application> app;
  Stage stage;
  bool saved = false;
  try {
    app = start();
    if (!app) throw EngineError(Failure::EngineUnavailable, {}, "the engine started no application");
    app->setDisplayAlerts(false);

    stage = {Role::Target, target};
    app->workbooks()->open(target);

    const std::int16_t n = host.sourceCount();
    for (std::int16_t i = 0; i < n; ++i) {
      stage = {Role::Source, host.sourceAt(i)};
      auto source = app->bind(stage.path);
      copySheets(*app, *source, targetName);
      source->close();
      host.setProgress(progressValue(i + 1, host.sourceCount()));
    }

    stage = {Role::Target, target, true};
    host.savingTarget();
    app->workbooks()->item(targetName)->save();
    saved = true;
    app->setDisplayAlerts(true);
    app->quit();
    app.reset();
  } catch (...) {
    const std::exception_ptr thrown = std::current_exception();
    abandon(app);
    host.setBusyPointer(false);
    // Once saved, the user must hear so, whatever failed after: a job run
    // again would copy every sheet twice.
    host.showError(saved ? messages::savedButNotEnded(target, engine) : failureMessage(thrown, stage, engine),
                   messages::kErrorTitle);
    if (const std::string cause = causeOf(thrown); !cause.empty()) host.logCause(cause);
    return saved;
  }

  host.setBusyPointer(false);
  host.showInformation(messages::completion(target), messages::kCompletionTitle);
  return true;
}

}  // namespace modGather
