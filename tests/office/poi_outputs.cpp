// The workbooks that tests read back, opened by Apache POI as well: each
// waits as a copy in a folder (named by its content, so that a workbook read
// back many times is opened once) until POI opens them all in one run of
// Java, as its start costs more than reading a small workbook.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "office_testkit.h"

namespace velumar::testkit {
namespace {

namespace fs = std::filesystem;

constexpr char kCompoundFileSignature[] = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string currentTest() {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return test ? std::string(test->test_suite_name()) + "." + test->name() : "(outside a test)";
}

// The program's own folder, where ctest names none for the whole run: its
// workbooks are checked when its tests are done.
class ProgramQueue : public ::testing::Environment {
 public:
  const std::string& path() {
    if (!folder_) folder_ = std::make_unique<TempFolder>();
    return folder_->path();
  }
  void TearDown() override {
    if (!folder_) return;
    for (const std::string& fault : poiFaultsIn(folder_->path())) ADD_FAILURE() << fault;
    folder_.reset();
  }

 private:
  std::unique_ptr<TempFolder> folder_;
};

// Registered before the tests run, as the test program links the kit.
ProgramQueue* const programQueue =
    static_cast<ProgramQueue*>(::testing::AddGlobalTestEnvironment(new ProgramQueue));

std::string queueFolder() {
  if (const char* run = std::getenv("VELUMAR_POI_QUEUE"); run && *run) {
    fs::create_directories(run);
    return run;
  }
  return programQueue->path();
}

void append(const std::string& path, const std::string& line) {
  // One write in append mode: tests that run at once add whole lines.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

void checkWithPoi(const std::string& workbook) {
  if (!poiInstalled() || !isRegularFile(workbook)) return;
  const std::string bytes = readBytes(workbook);
  if (bytes.compare(0, 8, kCompoundFileSignature, 8) != 0) return;  // no Excel 97-2003 workbook
  std::ostringstream name;
  name << std::hex << std::hash<std::string>{}(bytes);
  const std::string folder = queueFolder();
  const std::string copy = folder + "/" + name.str() + ".xls";
  if (!exists(copy)) {
    // Written under a name of its own, then renamed: a test beside this one
    // may be queueing the same workbook.
    const std::string partial = copy + "." + std::to_string(::getpid()) + ".part";
    writeBytes(partial, bytes);
    std::rename(partial.c_str(), copy.c_str());
  }
  append(folder + "/" + name.str() + ".from", currentTest() + ": " + workbook + "\n");
}

std::vector<std::string> poiFaultsIn(const std::string& folder) {
  std::vector<std::string> workbooks;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().extension() == ".xls") workbooks.push_back(entry.path().string());
  if (workbooks.empty()) return {};
  std::vector<std::string> faults;
  std::istringstream lines(runPoi(workbooks));
  std::string current;
  const auto origin = [&](const std::string& copy) {
    std::string from = readBytes(copy.substr(0, copy.size() - 4) + ".from");
    while (!from.empty() && from.back() == '\n') from.pop_back();
    return from;
  };
  bool saidAnything = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("== ", 0) == 0) {
      current = line.substr(3);
      saidAnything = true;
    } else if (line.rfind("error: ", 0) == 0) {
      faults.push_back("Apache POI cannot read " + current + " (" + line.substr(7) + "), read back by\n" +
                       origin(current));
    }
  }
  if (!saidAnything) faults.push_back("Apache POI did not run: " + lines.str());
  return faults;
}

}  // namespace velumar::testkit
