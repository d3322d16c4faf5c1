#include "memory_spreadsheet.h"

#include <algorithm>

#include "sheet_names.h"

namespace velumar::testing {

using namespace velumar::sheets;

namespace {

std::string fileNameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct SheetData {
  std::string name;
  bool chart;
};

struct Book {
  std::string path;
  std::string name;
  bool readOnly;
  std::vector<std::shared_ptr<SheetData>> sheets;
  bool open = true;
};

class MemoryApp;

// Logs an action, failing instead if the engine was told to fail at it.
void act(MemoryEngine& engine, const std::string& what, const std::string& path) {
  if (engine.failOn && what.rfind(*engine.failOn, 0) == 0) {
    engine.failOn.reset();
    throw EngineError(engine.failWith, path, "failing as told: " + what);
  }
  engine.log.push_back(what);
}

class MemorySheetRef : public Worksheet {
 public:
  MemorySheetRef(MemoryEngine& engine, std::shared_ptr<Book> book, std::shared_ptr<SheetData> data)
      : engine_(engine), book_(std::move(book)), data_(std::move(data)) {}

  std::string name() const override { return data_->name; }
  Worksheet* asWorksheet() override { return data_->chart ? nullptr : this; }

  void setName(const std::string& name) override {
    act(engine_, "rename " + data_->name + " -> " + name, book_->path);
    data_->name = name;
  }
  void copyBefore(Sheet& anchor) override { copy(anchor, 0, "before"); }
  void copyAfter(Sheet& anchor) override { copy(anchor, 1, "after"); }

 private:
  void copy(Sheet& anchorSheet, int offset, const char* where) {
    auto& anchor = dynamic_cast<MemorySheetRef&>(anchorSheet);
    act(engine_, "copy " + data_->name + " " + where + " " + anchor.data_->name, book_->path);
    auto& into = anchor.book_->sheets;
    const auto at = std::find(into.begin(), into.end(), anchor.data_) + offset;
    const auto taken = [&](const std::string& n) {
      return std::any_of(into.begin(), into.end(), [&](auto& s) { return sameSheetName(s->name, n); });
    };
    into.insert(at, std::make_shared<SheetData>(SheetData{copyName(data_->name, taken), data_->chart}));
  }

  MemoryEngine& engine_;
  std::shared_ptr<Book> book_;
  std::shared_ptr<SheetData> data_;
};

class MemorySheets : public Sheets {
 public:
  MemorySheets(MemoryEngine& engine, std::shared_ptr<Book> book) : engine_(engine), book_(std::move(book)) {}
  std::int32_t count() override { return static_cast<std::int32_t>(book_->sheets.size()); }
  std::unique_ptr<Sheet> item(std::int32_t position) override {
    return std::make_unique<MemorySheetRef>(engine_, book_, book_->sheets.at(static_cast<size_t>(position - 1)));
  }

 private:
  MemoryEngine& engine_;
  std::shared_ptr<Book> book_;
};

class MemoryWorkbook : public Workbook {
 public:
  MemoryWorkbook(MemoryEngine& engine, std::shared_ptr<Book> book) : engine_(engine), book_(std::move(book)) {}
  std::string name() override { return book_->name; }
  std::unique_ptr<Sheets> sheets() override { return std::make_unique<MemorySheets>(engine_, book_); }
  void close() override {
    act(engine_, "close " + book_->name, book_->path);
    book_->open = false;
  }
  void save() override {
    act(engine_, "save " + book_->name, book_->path);
    auto& file = engine_.files[book_->path];
    file.clear();
    for (auto& s : book_->sheets) file.push_back({s->name, s->chart});
  }

 private:
  MemoryEngine& engine_;
  std::shared_ptr<Book> book_;
};

class MemoryApp : public Application {
 public:
  explicit MemoryApp(MemoryEngine& engine) : engine_(engine) { ++engine_.running; }
  ~MemoryApp() override {
    if (!quit_) --engine_.running;
  }

  void setDisplayAlerts(bool on) override { act(engine_, on ? "alerts on" : "alerts off", {}); }

  std::unique_ptr<Workbooks> workbooks() override;

  std::shared_ptr<Workbook> bind(const std::string& path) override {
    act(engine_, "bind " + path, path);
    return std::make_shared<MemoryWorkbook>(engine_, load(path, true));
  }

  void quit() override {
    act(engine_, "quit", {});
    if (!quit_) --engine_.running;
    quit_ = true;
  }

  std::shared_ptr<Book> load(const std::string& path, bool readOnly) {
    auto file = engine_.files.find(path);
    if (file == engine_.files.end()) throw EngineError(Failure::FileMissing, path);
    auto book = std::make_shared<Book>(Book{path, fileNameOf(path), readOnly, {}});
    for (auto& s : file->second) book->sheets.push_back(std::make_shared<SheetData>(SheetData{s.name, s.chart}));
    books_.push_back(book);
    return book;
  }

  MemoryEngine& engine_;
  std::vector<std::shared_ptr<Book>> books_;
  bool quit_ = false;
};

class MemoryWorkbooks : public Workbooks {
 public:
  explicit MemoryWorkbooks(MemoryApp& app) : app_(app) {}
  std::shared_ptr<Workbook> open(const std::string& path) override {
    act(app_.engine_, "open " + path, path);
    return std::make_shared<MemoryWorkbook>(app_.engine_, app_.load(path, false));
  }
  std::shared_ptr<Workbook> item(const std::string& name) override {
    for (auto& book : app_.books_)
      if (book->open && sameSheetName(book->name, name)) return std::make_shared<MemoryWorkbook>(app_.engine_, book);
    throw EngineError(Failure::EngineLost, name, "no open workbook " + name);
  }
  void closeAll() override {
    app_.engine_.log.push_back("close all");
    for (auto& book : app_.books_) book->open = false;
  }

 private:
  MemoryApp& app_;
};

std::unique_ptr<Workbooks> MemoryApp::workbooks() { return std::make_unique<MemoryWorkbooks>(*this); }

}  // namespace

void MemoryEngine::addFile(const std::string& path, const std::vector<std::string>& names) {
  auto& file = files[path];
  file.clear();
  for (auto& n : names) file.push_back({n, false});
}

std::vector<std::string> MemoryEngine::sheetNames(const std::string& path) const {
  std::vector<std::string> out;
  for (auto& s : files.at(path)) out.push_back(s.name);
  return out;
}

ApplicationStarter MemoryEngine::starter() {
  return [this]() -> std::unique_ptr<Application> {
    act(*this, "start", {});
    ++starts;
    return std::make_unique<MemoryApp>(*this);
  };
}

}  // namespace velumar::testing
