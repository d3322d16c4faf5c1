// Excel's object model, as far as the gather job uses it, on workbook files
// read and written by this engine itself.
#include "xls_application.h"
#include "text_codec.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "compound_file.h"
#include "csv_workbook.h"
#include "drawing_group.h"
#include "file_checks.h"
#include "job_files.h"
#include "owned_fd.h"
#include "paths.h"
#include "private_folder.h"
#include "replacement_file.h"
#include "sheet_names.h"
#include "signal_cleanup.h"
#include "target_lock.h"
#include "workbook_file.h"

namespace velumar::xls {

namespace {

using sheets::EngineError;
using sheets::Failure;

// A key under which sheet names that Excel takes as the same fall together.
std::u16string nameKey(const std::string& name) { return foldedName(utf16Of(name)); }

// The private folders of this process's live sessions, removed when a
// signal ends the process (signal_cleanup.h).
std::mutex liveMutex;
std::set<std::string> liveFolders;

void markLive(const std::string& folder) {
  static std::once_flag once;
  std::call_once(once, [] {
    files::onSignalEnd([] {
      std::lock_guard lock(liveMutex);
      for (const auto& f : liveFolders) {
        std::error_code ec;
        std::filesystem::remove_all(f, ec);
      }
    });
  });
  std::lock_guard lock(liveMutex);
  liveFolders.insert(folder);
}

void markEnded(const std::string& folder) {
  std::lock_guard lock(liveMutex);
  liveFolders.erase(folder);
}

class XlsBook;

struct Session {
  std::unique_ptr<files::PrivateFolder> folder;
  SourceConverter convertSource;
  int converted = 0;
  std::map<std::string, Bytes> targetFonts;     // by the target's path: the default font CSV sheets take
  std::vector<std::shared_ptr<XlsBook>> books;  // open, in opening order
  std::vector<std::unique_ptr<files::TargetLock>> targetLocks;
  bool ended = false;

  void checkRunning(const std::string& path) const {
    if (ended) throw EngineError(Failure::EngineLost, path, "the application has quit");
  }
  void closeAll() noexcept;
  void end() noexcept {
    if (ended) return;
    closeAll();
    targetLocks.clear();
    ended = true;
    convertSource = nullptr;  // ends whatever it started
    if (folder) markEnded(folder->path());
    folder.reset();
  }
};

class XlsBook : public sheets::Workbook, public std::enable_shared_from_this<XlsBook> {
 public:
  // `firstSheet`: the file's sheets in front of it are not the book's (a
  // converted source's file holds a copy of the target in front).
  XlsBook(std::weak_ptr<Session> session, std::string path, std::string absolutePath, WorkbookFile file,
          bool readOnly, std::size_t firstSheet = 0)
      : session_(std::move(session)),
        path_(std::move(path)),
        absolutePath_(std::move(absolutePath)),
        fileName_(files::fileName(absolutePath_)),
        file_(std::move(file)),
        readOnly_(readOnly),
        firstSheet_(std::min(firstSheet, file_.sheets().size())) {}

  std::string name() override {
    openSession();
    return fileName_;
  }
  std::unique_ptr<sheets::Sheets> sheets() override;
  void close() override;
  void save() override;

  Session& openSession() const {
    auto s = session_.lock();
    if (!s) throw EngineError(Failure::EngineLost, path_, "the application has quit");
    s->checkRunning(path_);
    if (closed_) throw EngineError(Failure::CannotOpen, path_, "the workbook is closed");
    return *s;
  }
  const std::string& path() const { return path_; }
  const std::string& absolutePath() const { return absolutePath_; }
  bool readOnly() const { return readOnly_; }
  WorkbookFile& file() { return file_; }
  void markClosed() { closed_ = true; }

  // The book's sheets are the file's from this index on.
  std::size_t firstSheet() const { return firstSheet_; }
  std::size_t sheetCount() const { return file_.sheets().size() - firstSheet_; }
  // The index in the file of the sheet of that id; CopyFailed if gone.
  std::size_t indexOf(SheetId id) const {
    if (const auto i = file_.sheets().indexOf(id); i && *i >= firstSheet_) return *i;
    throw EngineError(Failure::CopyFailed, path_, "the sheet is not in its workbook any more");
  }
  // Whether a sheet of the book other than `except` bears a name of this
  // key (nameKey). The keys are counted once and then kept up to date by
  // the two changes below, so that a job of thousands of copies does not
  // fold every name again for each copy.
  bool nameTaken(const std::u16string& key, std::optional<SheetId> except = std::nullopt) {
    const auto& counts = keyCounts();
    const auto it = counts.find(key);
    int n = it == counts.end() ? 0 : it->second;
    if (except && nameKey(file_.sheets()[indexOf(*except)].name) == key) --n;
    return n > 0;
  }
  void renameSheet(std::size_t index, const std::string& name) {
    auto& counts = keyCounts();
    const auto old = nameKey(file_.sheets()[index].name);
    file_.rename(index, name);
    // A rename may free a number an earlier copy's name held.
    nextCopyNumbers_.clear();
    if (--counts[old] == 0) counts.erase(old);
    ++counts[nameKey(name)];
  }
  // Where copyName tries numbers from for copies of this name.
  int& nextCopyNumber(const std::string& name) { return nextCopyNumbers_[nameKey(name)]; }
  void insertCopy(WorkbookFile& source, std::size_t index, std::size_t position, const std::string& name,
                  const std::string& sourcePath) {
    auto& counts = keyCounts();
    file_.insertCopy(source, index, position, name, sourcePath);
    ++counts[nameKey(name)];
  }

 private:
  std::weak_ptr<Session> session_;
  std::string path_;
  std::string absolutePath_;
  std::string fileName_;
  WorkbookFile file_;
  bool readOnly_;
  std::size_t firstSheet_;
  bool closed_ = false;
  std::optional<std::unordered_map<std::u16string, int>> keyCounts_;
  std::unordered_map<std::u16string, int> nextCopyNumbers_;

  std::unordered_map<std::u16string, int>& keyCounts() {
    if (!keyCounts_) {
      keyCounts_.emplace();
      const auto& list = file_.sheets();
      for (std::size_t i = firstSheet_; i < list.size(); ++i) ++(*keyCounts_)[nameKey(list[i].name)];
    }
    return *keyCounts_;
  }
};

void Session::closeAll() noexcept {
  auto open = std::move(books);
  books.clear();
  for (auto& book : open) book->markClosed();
}

class XlsSheet : public sheets::Worksheet {
 public:
  XlsSheet(std::shared_ptr<XlsBook> book, SheetId id, bool worksheet)
      : book_(std::move(book)), id_(id), worksheet_(worksheet) {}

  std::string name() const override {
    book_->openSession();
    return book_->file().sheets()[book_->indexOf(id_)].name;
  }
  // Every sheet may be asked for a copy: one that is no worksheet refuses
  // it then as not taken here, since the office copies chart sheets too.
  sheets::Worksheet* asWorksheet() override { return this; }
  void setName(const std::string& name) override;
  void copyBefore(sheets::Sheet& anchor) override { copyNextTo(anchor, false); }
  void copyAfter(sheets::Sheet& anchor) override { copyNextTo(anchor, true); }

 private:
  void copyNextTo(sheets::Sheet& anchor, bool after);

  std::shared_ptr<XlsBook> book_;
  SheetId id_;
  bool worksheet_;
};

class XlsSheets : public sheets::Sheets {
 public:
  explicit XlsSheets(std::shared_ptr<XlsBook> book) : book_(std::move(book)) {}
  std::int32_t count() override {
    book_->openSession();
    return static_cast<std::int32_t>(book_->sheetCount());
  }
  std::unique_ptr<sheets::Sheet> item(std::int32_t position) override {
    book_->openSession();
    if (position < 1 || position > static_cast<std::int32_t>(book_->sheetCount()))
      throw EngineError(Failure::CopyFailed, book_->path(), "no sheet at position " + std::to_string(position));
    const WorkbookSheet& s = book_->file().sheets()[book_->firstSheet() + static_cast<std::size_t>(position - 1)];
    return std::make_unique<XlsSheet>(book_, s.id, s.worksheet);
  }

 private:
  std::shared_ptr<XlsBook> book_;
};

std::unique_ptr<sheets::Sheets> XlsBook::sheets() {
  openSession();
  return std::make_unique<XlsSheets>(shared_from_this());
}

void XlsBook::close() {
  if (closed_) return;
  auto s = session_.lock();
  if (!s) throw EngineError(Failure::EngineLost, path_, "the application has quit");
  s->checkRunning(path_);
  closed_ = true;
  std::erase_if(s->books, [this](const auto& b) { return b.get() == this; });
}

void XlsBook::save() {
  Session& s = openSession();
  if (readOnly_) throw EngineError(Failure::SaveFailed, path_, "opened for reading only");
  // Never in place: the new version is written beside the file and renamed
  // over it only when complete, so a failed save leaves the old file.
  files::ReplacementFile replacement(absolutePath_, path_, s.folder->path());
  try {
    file_.write(replacement.fd());
  } catch (const EngineError&) {
    throw;  // a source's, such as a text file changed since it was read: the replacement goes
  } catch (const std::exception& e) {
    replacement.writeFailed(e.what());
  }
  replacement.commit();
}

void XlsSheet::setName(const std::string& name) {
  book_->openSession();
  const std::size_t index = book_->indexOf(id_);
  if (!sheets::acceptableSheetName(name) || book_->nameTaken(nameKey(name), id_))
    throw EngineError(Failure::CopyFailed, book_->path(), "sheet name refused: " + name);
  book_->renameSheet(index, name);
}

void XlsSheet::copyNextTo(sheets::Sheet& anchorSheet, bool after) {
  auto* anchor = dynamic_cast<XlsSheet*>(&anchorSheet);
  if (!anchor) throw EngineError(Failure::CopyFailed, book_->path(), "the anchor is not a sheet of this engine");
  book_->openSession();
  anchor->book_->openSession();
  XlsBook& target = *anchor->book_;
  const auto failed = [&](Failure failure, const std::string& why) {
    return EngineError(failure, book_->path(), why).markOfSource();
  };
  // What this engine does not copy, where another engine may.
  const auto notTaken = [&](Failure failure, const std::string& why) { return failed(failure, why).markNotTaken(); };
  if (&target == book_.get()) throw failed(Failure::CopyFailed, "a copy within one workbook");
  if (target.readOnly()) throw failed(Failure::CopyFailed, "the anchor's workbook is open for reading only");
  if (target.file().structureProtected()) throw failed(Failure::CopyFailed, "the target's structure is protected");
  if (!worksheet_) throw notTaken(Failure::NotWorksheet, "not a worksheet");

  const std::size_t index = book_->indexOf(id_);
  if (auto why = book_->file().uncopyable(index)) throw notTaken(Failure::CopyFailed, *why);
  const std::size_t position = target.indexOf(anchor->id_) + (after ? 1 : 0);
  const std::string wanted = book_->file().sheets()[index].name;
  const std::string name = sheets::copyName(
      wanted, [&](const std::string& n) { return target.nameTaken(nameKey(n)); }, &target.nextCopyNumber(wanted));
  try {
    target.insertCopy(book_->file(), index, position, name, book_->absolutePath());
  } catch (const DrawingsFullError& e) {
    // The target's limit, whatever the source: the target is named.
    throw EngineError(Failure::DrawingsFull, target.path(), e.what());
  } catch (const LimitError& e) {
    // The office's tables are its own: it may still take the copy in.
    throw notTaken(Failure::CopyFailed, e.what());
  } catch (const FormatError& e) {
    throw notTaken(Failure::CannotOpen, e.what());
  } catch (const std::invalid_argument& e) {
    throw failed(Failure::CopyFailed, e.what());
  }
}

class XlsWorkbooks : public sheets::Workbooks {
 public:
  explicit XlsWorkbooks(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  std::shared_ptr<sheets::Workbook> open(const std::string& path) override;
  std::shared_ptr<sheets::Workbook> item(const std::string& name) override {
    session_->checkRunning({});
    for (const auto& book : session_->books)
      if (sheets::sameSheetName(book->name(), name)) return book;
    throw EngineError(Failure::CannotOpen, name, "no open workbook of that name");
  }
  void closeAll() override { session_->closeAll(); }

 private:
  std::shared_ptr<Session> session_;
};

// The workbook in the file, or the failure of a file that is not one this
// engine reads. A source may still be one the office reads (another format,
// a file it mends); a target is refused here, as the office refuses one of
// another format and would write back of a damaged one only what it read.
WorkbookFile parse(Bytes bytes, const std::string& shownPath, bool target) {
  const auto refused = [&](Failure failure, const char* why) {
    EngineError e(failure, shownPath, why);
    return target ? e : e.markNotTaken();
  };
  // Looked at first: the bytes go as they are read.
  const bool text = !CompoundFile::looksLikeOne(bytes);
  try {
    return WorkbookFile::read(std::move(bytes));
  } catch (const NotBiff8Error& e) {
    // A target in another format would change format when saved.
    throw refused(target || text ? Failure::NotSpreadsheet : Failure::CannotOpen, e.what());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    throw refused(Failure::CannotOpen, e.what());
  }
}

std::shared_ptr<sheets::Workbook> XlsWorkbooks::open(const std::string& path) {
  session_->checkRunning(path);
  const std::string absolutePath = files::absolute(path);
  files::writableTarget(absolutePath, path);
  for (const auto& book : session_->books)
    if (sheets::sameSheetName(book->name(), files::fileName(absolutePath)))
      throw EngineError(Failure::CannotOpen, path, "a workbook of that name is open already");
  // Held from here to the session's end; let go at once if the opening fails.
  auto lock = std::make_unique<files::TargetLock>(absolutePath, path, session_->folder->path());

  Bytes bytes;
  files::readWholeFile(absolutePath, path, bytes);
  // The font CSV sources' cells take, as the office gives them.
  Bytes font = defaultFontOf(bytes);
  WorkbookFile file = parse(std::move(bytes), path, true);
  // Excel, asking nothing, opens such a workbook for reading only and
  // cannot save it either.
  if (file.readOnlyRecommended()) throw EngineError(Failure::ReadOnlyRecommended, path, "read-only recommended");
  if (file.writeReserved()) throw EngineError(Failure::ReadOnly, path, "a password is needed to write it");
  auto book = std::make_shared<XlsBook>(session_, path, absolutePath, std::move(file), false);
  session_->targetFonts[absolutePath] = std::move(font);
  session_->targetLocks.push_back(std::move(lock));
  session_->books.push_back(book);
  return book;
}

class XlsApplication : public sheets::Application {
 public:
  explicit XlsApplication(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  ~XlsApplication() override { session_->end(); }

  void setDisplayAlerts(bool) override { session_->checkRunning({}); }
  std::unique_ptr<sheets::Workbooks> workbooks() override {
    session_->checkRunning({});
    return std::make_unique<XlsWorkbooks>(session_);
  }
  std::shared_ptr<sheets::Workbook> bind(const std::string& path) override;
  void quit() override { session_->end(); }

 private:
  std::shared_ptr<XlsBook> csvSource(const std::string& absolutePath, const std::string& path);
  std::shared_ptr<XlsBook> convertedSource(const std::string& absolutePath, const std::string& path);
  const Bytes& targetFont();

  std::shared_ptr<Session> session_;
};

const Bytes& XlsApplication::targetFont() {
  std::string target;
  for (const auto& book : session_->books)
    if (!book->readOnly()) target = book->absolutePath();
  return session_->targetFonts[target];  // none: the sheet takes Excel's
}

std::shared_ptr<XlsBook> XlsApplication::csvSource(const std::string& absolutePath, const std::string& path) {
  try {
    // Its cells show in the target's default font, as the office gives them.
    WorkbookFile file = readCsvWorkbook(absolutePath, path, targetFont());
    return std::make_shared<XlsBook>(session_, path, absolutePath, std::move(file), true);
  } catch (const CsvFormulaError& e) {
    // Formulas beyond the ones worked out here are the office's to
    // evaluate, where there is one.
    if (!session_->convertSource) throw EngineError(Failure::CannotOpen, path, e.what());
    return convertedSource(absolutePath, path);
  }
}

std::shared_ptr<XlsBook> XlsApplication::convertedSource(const std::string& absolutePath, const std::string& path) {
  std::string target;
  for (const auto& book : session_->books)
    if (!book->readOnly()) target = book->absolutePath();
  if (target.empty()) throw EngineError(Failure::CannotOpen, path, "no target to read a text file beside");
  const std::string folder = "source" + std::to_string(++session_->converted);
  if (!session_->folder->makeFolder(folder)) throw EngineError(Failure::CannotOpen, path, std::strerror(errno));
  const ConvertedSource c = session_->convertSource(absolutePath, path, *session_->folder, folder, target);
  Bytes bytes;
  files::readWholeFile(c.path, path, bytes);
  WorkbookFile file = parse(std::move(bytes), path, false);
  if (c.firstSheet + c.names.size() != file.sheets().size())
    throw EngineError(Failure::CannotOpen, path, "the converted workbook holds other sheets");
  for (std::size_t i = 0; i < c.names.size(); ++i) file.rename(c.firstSheet + i, c.names[i]);
  return std::make_shared<XlsBook>(session_, path, absolutePath, std::move(file), true, c.firstSheet);
}

std::shared_ptr<sheets::Workbook> XlsApplication::bind(const std::string& path) {
  session_->checkRunning(path);
  const std::string absolutePath = files::absolute(path);
  std::shared_ptr<XlsBook> book;
  if (files::hasExtension(absolutePath, "csv")) {
    book = csvSource(absolutePath, path);  // an empty one is one empty sheet
  } else {
    Bytes bytes;
    files::readWholeFile(absolutePath, path, bytes);
    if (bytes.empty()) throw EngineError(Failure::NotSpreadsheet, path, "empty file");
    WorkbookFile file = parse(std::move(bytes), path, false);
    book = std::make_shared<XlsBook>(session_, path, absolutePath, std::move(file), true);
  }
  session_->books.push_back(book);
  return book;
}

}  // namespace

std::unique_ptr<sheets::Application> startApplication(const XlsOptions& options) {
  auto session = std::make_shared<Session>();
  // What jobs of this engine that were killed outright left behind (their
  // folders, their locks beside targets) goes first.
  files::sweepDeadJobs(files::temporaryFolder(), options.privatePrefix);
  session->folder = std::make_unique<files::PrivateFolder>(options.privatePrefix);
  markLive(session->folder->path());
  session->convertSource = options.convertSource;
  return std::make_unique<XlsApplication>(session);
}

}  // namespace velumar::xls
