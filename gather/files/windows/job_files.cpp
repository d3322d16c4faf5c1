// What a job leaves outside its private folder, and how it goes however the
// process ends, on Windows. Every file a job makes beside a target is
// registered here with its handle, which removes that very file whatever
// its name has become; the private folder's record, held open against
// writers for the folder's whole life, lists them for the sweep of a job
// killed outright. No name in a Windows path holds a tab or a line feed: a
// record is a line of fields joined by tabs.
#include "job_files.h"

#include <fcntl.h>
#include <io.h>

#include <ctime>
#include <map>
#include <mutex>
#include <sstream>

#include "private_folder.h"
#include "system_files.h"

namespace velumar::files {

using windows::systemPath;
using windows::utf8Of;
using windows::wideOf;

namespace {

constexpr char kRecordName[] = "velumar-job";

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

struct Registered {
  int fd;  // owned by the file's OutsideFile
  std::wstring path;
  windows::FileId id;
};

std::map<long, Registered>& registry() {
  static std::map<long, Registered> files;
  return files;
}

long lastId = 0;
bool targetReplaced = false;

std::mutex& recordsMutex() {
  static std::mutex m;
  return m;
}

struct OpenRecord {
  int folderFd;  // the PrivateFolder's
  int recordFd;  // the PrivateFolder's record
};

std::map<std::string, OpenRecord>& openRecords() {
  static std::map<std::string, OpenRecord> records;
  return records;
}

std::string recordLine(const std::vector<std::string>& fields) {
  std::string line;
  for (const auto& f : fields) line += (line.empty() ? "" : "\t") + f;
  return line + "\n";
}

std::vector<std::vector<std::string>> recordsIn(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    records.push_back(std::move(fields));
  }
  return records;
}

bool nameHolds(const std::wstring& path, const windows::FileId& id) {
  const auto facts = windows::factsAt(path, true);
  return facts && facts->id == id;
}

}  // namespace

bool appendRecord(const std::string& privateDir, const std::vector<std::string>& fields) {
  std::lock_guard lock(recordsMutex());
  const auto record = openRecords().find(privateDir);
  if (record == openRecords().end()) {
    errno = ENOENT;
    return false;
  }
  return writeAll(record->second.recordFd, recordLine(fields));
}

OwnedFd startRecord(int folderFd, const std::string& privateDir) {
  const std::wstring path = inFolder(finalPathOf(handleOf(folderFd)), kRecordName);
  OwnedFd fd = descriptorOf(createOwnFile(path), _O_RDWR | _O_APPEND);
  if (!fd) {
    errnoOfLastError();
    return fd;
  }
  if (!writeAll(fd.get(), recordLine({"owner", std::to_string(::GetCurrentProcessId())}))) return OwnedFd();
  std::lock_guard lock(recordsMutex());
  openRecords()[privateDir] = {folderFd, fd.get()};
  return fd;
}

void endRecord(const std::string& privateDir) {
  std::lock_guard lock(recordsMutex());
  openRecords().erase(privateDir);
}

OutsideFile::OutsideFile(int folderFd, std::string name, mode_t, const std::string& privateDir)
    : name_(std::move(name)) {
  std::lock_guard lock(registryMutex());
  error_ = EBADF;
  folderFd_ = duplicated(folderFd);
  if (!folderFd_) return;
  const std::wstring path = inFolder(finalPathOf(handleOf(folderFd_.get())), name_);
  HANDLE file = createOwnFile(path);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = errnoOfLastError();
    return;
  }
  fd_ = descriptorOf(file, _O_RDWR);
  const auto facts = windows::factsOf(file);
  if (!fd_ || !facts ||
      !appendRecord(privateDir, {"file", utf8Of(path), std::to_string(facts->id.volume),
                                 std::to_string(facts->id.index)})) {
    error_ = errno ? errno : EIO;
    if (fd_) removeOpenFile(file);
    fd_.reset();
    return;
  }
  error_ = 0;
  dev_ = facts->id.volume;
  id_ = ++lastId;
  registry()[id_] = {fd_.get(), path, facts->id};
  targetReplaced = false;
}

OutsideFile::~OutsideFile() { remove(); }

void OutsideFile::forget() {
  registry().erase(id_);
  id_ = 0;
  fd_.reset();
}

void OutsideFile::remove() {
  std::lock_guard lock(registryMutex());
  if (id_ == 0) return;
  removeOpenFile(handleOf(fd_.get()));
  forget();
}

bool OutsideFile::renameOver(const std::string& target) {
  std::lock_guard lock(registryMutex());
  if (id_ == 0) {
    errno = EBADF;
    return false;
  }
  const Registered file = registry()[id_];
  const std::wstring targetPath = inFolder(finalPathOf(handleOf(folderFd_.get())), target);
  if (!nameHolds(file.path, file.id)) {
    errno = EEXIST;
    return false;
  }
  if (!::MoveFileExW(file.path.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    errnoOfLastError();
    return false;
  }
  forget();
  targetReplaced = true;
  if (!nameHolds(targetPath, file.id)) {
    errno = EEXIST;
    return false;
  }
  return true;
}

void startJobFiles() {
  std::lock_guard lock(registryMutex());
  targetReplaced = false;
}

void holdJobFilesForExit() { registryMutex().lock(); }

JobFilesAtExit removeJobFilesForExit() {
  JobFilesAtExit left{!registry().empty(), targetReplaced};
  // Each goes when the process's handles close, a moment from now.
  for (const auto& [id, file] : registry()) removeOpenFile(handleOf(file.fd));
  recordsMutex().lock();
  for (const auto& [path, record] : openRecords()) {
    const std::wstring folder = finalPathOf(handleOf(record.folderFd));
    // The record and the folder let go, so that both can be removed; the
    // process ends right after this.
    ::_close(record.recordFd);
    ::_close(record.folderFd);
    if (!folder.empty()) removeTree(folder);
  }
  return left;
}

namespace {

// How long a job takes at most from making its folder to making its record.
constexpr std::uint64_t kFolderMaking = 60ull * 10'000'000;  // in 100 ns

std::uint64_t now() {
  FILETIME t;
  ::GetSystemTimeAsFileTime(&t);
  return static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime;
}

// Undoes one file record of a dead job: the name must still hold the very
// file it made.
void removeRecordedFile(const std::vector<std::string>& r) {
  // file, path, volume, index
  if (r.size() != 4) return;
  HANDLE file = ::CreateFileW(wideOf(r[1]).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  const auto facts = windows::factsOf(file);
  if (facts && std::to_string(facts->id.volume) == r[2] && std::to_string(facts->id.index) == r[3])
    removeOpenFile(file);
  ::CloseHandle(file);
}

}  // namespace

void sweepDeadJobs(const std::string& tempDir, const std::string& prefix) {
  if (prefix.empty()) return;
  const std::wstring temp = systemPath(tempDir);
  if (temp.empty()) return;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(inFolder(temp, prefix + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<WIN32_FIND_DATAW> folders;
  do {
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      folders.push_back(entry);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  for (const auto& f : folders) {
    const std::wstring folder = inFolder(temp, utf8Of(f.cFileName));
    // Taken against writers, so that no other job sweeps it at once; a live
    // job's record refuses it.
    HANDLE record = ::CreateFileW(inFolder(folder, kRecordName).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (record == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      const std::uint64_t made =
          static_cast<std::uint64_t>(f.ftCreationTime.dwHighDateTime) << 32 | f.ftCreationTime.dwLowDateTime;
      if (error != ERROR_FILE_NOT_FOUND || now() - made < kFolderMaking) continue;
    } else {
      std::string text;
      const OwnedFd fd = descriptorOf(record, _O_RDONLY);
      if (fd) (void)readAll(fd.get(), text);
      for (const auto& r : recordsIn(text))
        if (!r.empty() && r[0] == "file") removeRecordedFile(r);
      removeOpenFile(record);
    }
    removeTree(folder);
  }
}

}  // namespace velumar::files
