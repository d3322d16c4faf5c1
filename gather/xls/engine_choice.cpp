#include "engine_choice.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "drawing_group.h"
#include "file_checks.h"
#include "owned_fd.h"
#include "paths.h"
#include "private_folder.h"
#include "workbook_file.h"
#include "xls_application.h"

namespace velumar::xls {

namespace {

std::optional<Bytes> contents(const std::string& path) {
  const files::OwnedFd fd = files::openForReading(path);
  if (fd.get() < 0) return std::nullopt;
  Bytes bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) return std::nullopt;
    if (n == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
}

// The workbook in the file, or why not.
std::optional<WorkbookFile> workbookIn(const std::string& path, const std::string& absolutePath, std::string& why) {
  if (!files::hasExtension(path, "xls")) {
    why = "not named .xls";
    return std::nullopt;
  }
  auto bytes = contents(absolutePath);
  if (!bytes) {
    why = "cannot be read";
    return std::nullopt;
  }
  try {
    return WorkbookFile::read(std::move(*bytes));
  } catch (const std::exception& e) {
    why = e.what();
    return std::nullopt;
  }
}

// Why this engine does not take the book as a source. Another date system
// than the target's is no reason: the copy shifts its dates.
std::optional<std::string> refusalAsSource(const WorkbookFile& book) {
  for (std::size_t i = 0; i < book.sheets().size(); ++i)
    if (auto why = book.uncopyable(i)) return "sheet \"" + book.sheets()[i].name + "\": " + *why;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> refusalOf(const std::string& target, const std::vector<std::string>& sources,
                                     std::string* sourceRefused) {
  std::string why;
  auto book = workbookIn(target, files::absolute(target), why);
  if (!book) return "target " + target + ": " + why;
  // The job is tried in memory first: a source whose records this engine
  // cannot renumber, or a target whose tables cannot take them, goes to the
  // office, which may still manage.
  for (const std::string& source : sources) {
    // Text files are read when the job binds them, refused then as the
    // office refuses them; formulas beyond the ones worked out here send
    // the file to the office then.
    if (files::hasExtension(source, "csv")) continue;
    if (sourceRefused) *sourceRefused = source;
    const std::string absoluteSource = files::absolute(source);  // resolved once: it walks the path
    auto sourceBook = workbookIn(source, absoluteSource, why);
    if (!sourceBook) return "source " + source + ": " + why;
    if (auto refused = refusalAsSource(*sourceBook)) return "source " + source + ": " + *refused;
    for (std::size_t i = 0; i < sourceBook->sheets().size(); ++i) {
      try {
        book->insertCopy(*sourceBook, i, book->sheets().size(), sourceBook->sheets()[i].name, absoluteSource);
      } catch (const DrawingsFullError&) {
        // The office would run out of drawing ids as well: this engine
        // takes the job and refuses it, naming the target.
        if (sourceRefused) sourceRefused->clear();
        return std::nullopt;
      } catch (const std::exception& e) {
        return "source " + source + ", sheet \"" + sourceBook->sheets()[i].name + "\": " + e.what();
      }
    }
  }
  if (sourceRefused) sourceRefused->clear();
  try {
    book->writeStream([](std::span<const std::uint8_t>) {});  // whether it can be written, not its bytes
  } catch (const std::exception& e) {
    return "target " + target + ": " + e.what();
  }
  return std::nullopt;
}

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
      const auto bytes = contents(target);
      if (!bytes) throw sheets::EngineError(sheets::Failure::CannotOpen, shownPath, "the target cannot be read");
      {
        const files::OwnedFd out = privateFolder.open(scratchName, O_WRONLY | O_CREAT | O_EXCL);
        if (!out || !files::writeAll(out.get(), {reinterpret_cast<const char*>(bytes->data()), bytes->size()}))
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

EngineChoice nativeEngine(sheets::ApplicationStarter office) {
  return {[office] { return startApplication({XlsOptions{}.privatePrefix, convertingThrough(office)}); }, kEngineName,
          std::nullopt};
}

EngineChoice chooseEngine(const GatherHost& host, sheets::ApplicationStarter office, const std::string& officeName) {
  std::vector<std::string> sources;
  for (std::int16_t i = 0; i < host.sourceCount(); ++i) sources.push_back(host.sourceAt(i));
  std::string refused;
  if (auto why = refusalOf(host.targetPath(), sources, &refused)) {
    // A missing office is then the refused file's: this source's, or the
    // target's. A file that no program reads (missing, unreadable, empty)
    // is said to be so.
    const bool ofSource = !refused.empty();
    auto start = [office = std::move(office), file = ofSource ? refused : host.targetPath(),
                  ofSource]() -> std::unique_ptr<sheets::Application> {
      try {
        return office();
      } catch (const sheets::EngineError& e) {
        if (e.failure() != sheets::Failure::EngineMissing) throw;
        sheets::EngineError missing(e.failure(), file, e.what());
        try {
          if (files::readableFile(file).size == 0)
            missing = sheets::EngineError(sheets::Failure::NotSpreadsheet, file, "empty file");
        } catch (const sheets::EngineError& unreadable) {
          missing = unreadable;
        }
        throw ofSource ? missing.markOfSource() : missing.markOfTarget();
      }
    };
    return {std::move(start), officeName, why};
  }
  return nativeEngine(std::move(office));
}

}  // namespace velumar::xls
