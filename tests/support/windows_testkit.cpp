// The office test kit's files and folders on Windows, where there is no
// office to make or read workbooks: what the tests of the engine's layers
// take from it.
#include <stdexcept>

#include "office_testkit.h"
#include "windows_testing.h"

namespace velumar::testkit {

TempFolder::TempFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, temp);
  for (int attempt = 0; path_.empty() && attempt < 100; ++attempt) {
    const std::string path = windows::utf8Of(temp) + "velumar-data-" + std::to_string(std::random_device()());
    if (::CreateDirectoryW(windows::systemPath(path).c_str(), nullptr)) path_ = path;
  }
  if (path_.empty()) throw std::runtime_error("cannot make a folder in the temporary folder");
}

TempFolder::~TempFolder() { testing::remove(path_); }

std::vector<std::string> TempFolder::list() const {
  const std::set<std::string> names = testing::namesIn(path_);
  return {names.begin(), names.end()};
}

std::string readBytes(const std::string& path) {
  std::ifstream in(testing::systemPathOf(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(testing::systemPathOf(path), std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) { return testing::exists(path); }

}  // namespace velumar::testkit
