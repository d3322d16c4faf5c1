#include "engine_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "biff_records.h"
#include "file_checks.h"
#include "office_losses.h"
#include "owned_fd.h"
#include "paths.h"
#include "private_folder.h"
#include "target_lock.h"

namespace velumar::xls {

namespace {

// Lets the job go on to the office, holding the target's lock for it,
// unless the office would lose parts of the target.
std::shared_ptr<void> handOverToTheOffice(const std::string& target, const sheets::EngineError& refusal) {
  unsigned parts = 0;
  try {
    Bytes bytes;
    files::readWholeFile(files::absolute(target), target, bytes);
    parts = partsTheOfficeLoses(bytes);
  } catch (const std::exception&) {
    // Read when the job opened it: if it cannot be now, the office says so.
  }
  if (parts) {
    sheets::EngineError refused(sheets::Failure::WouldLoseTargetParts, refusal.path(),
                                std::string(refusal.what()) + "; the office would not keep all of the target");
    refused.withTargetParts(parts);
    if (refusal.ofSource()) refused.markOfSource();
    throw refused;
  }
  return std::make_shared<files::KeptTargetLocks>();
}

}  // namespace

SourceConverter convertingThrough(sheets::ApplicationStarter start) {
  // The other engine's application, started for the first source that needs
  // it and ended with the converter.
  struct Other {
    sheets::ApplicationStarter start;
    std::unique_ptr<sheets::Application> app;
    ~Other() {
      try {
        if (app) app->quit();
      } catch (...) {
      }
    }
  };
  auto other = std::make_shared<Other>();
  other->start = std::move(start);
  return [other](const std::string&, const std::string& shownPath, const files::PrivateFolder& privateFolder,
                 const std::string& folder, const std::string& target) {
    try {
      const std::string scratchName = folder + "/" + files::fileName(target);
      const std::string scratch = privateFolder.path() + "/" + scratchName;
      std::string bytes;
      try {
        files::readWholeFile(target, shownPath, bytes);
      } catch (const sheets::EngineError& e) {
        throw sheets::EngineError(sheets::Failure::CannotOpen, shownPath, std::string("the target: ") + e.what());
      }
      {
        const files::OwnedFd out = privateFolder.open(scratchName, O_WRONLY | O_CREAT | O_EXCL);
        if (!out || !files::writeAll(out.get(), bytes))
          throw sheets::EngineError(sheets::Failure::NoTempSpace, {}, "the private folder cannot take a copy");
      }
      if (!other->app) {
        other->app = other->start();
        other->app->setDisplayAlerts(false);
      }
      sheets::Application& app = *other->app;
      app.workbooks()->open(scratch);
      const auto book = app.workbooks()->item(files::fileName(scratch));
      ConvertedSource converted{scratch, static_cast<std::size_t>(book->sheets()->count()), {}};
      const auto bound = app.bind(shownPath);
      for (std::int32_t j = 1; j <= bound->sheets()->count(); ++j) {
        auto sheet = bound->sheets()->item(j);
        converted.names.push_back(sheet->name());
        if (!sheet->asWorksheet()) throw sheets::EngineError(sheets::Failure::NotWorksheet, shownPath);
        sheet->asWorksheet()->copyAfter(*book->sheets()->item(book->sheets()->count()));
      }
      bound->close();
      book->save();
      book->close();
      return converted;
    } catch (sheets::EngineError& e) {
      // What went wrong with the copy of the target is the source's failure.
      const auto f = e.failure();
      if (f == sheets::Failure::EngineMissing)
        throw sheets::EngineError(f, shownPath, e.what()).markOfSource();  // the office this source needs
      if (e.path() == shownPath || f == sheets::Failure::EngineUnavailable || f == sheets::Failure::EngineLost ||
          f == sheets::Failure::NoTempSpace)
        throw;
      throw sheets::EngineError(sheets::Failure::CannotOpen, shownPath, e.what()).markOfSource();
    }
  };
}

modGather::Engines nativeEngine(sheets::ApplicationStarter office) {
  return {{[office] { return startApplication({XlsOptions{}.privatePrefix, convertingThrough(office)}); }, kEngineName}};
}

modGather::Engines defaultEngines(sheets::ApplicationStarter office, const std::string& officeName) {
  modGather::Engines engines = nativeEngine(office);
  engines.otherwise = modGather::Engine{std::move(office), officeName};
  engines.handOver = handOverToTheOffice;
  return engines;
}

}  // namespace velumar::xls
