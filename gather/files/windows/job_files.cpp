// What a job leaves outside its private folder, and how it goes however the
// process ends, on Windows. Every file a job makes beside a target is
// registered here with its path and handle, and removed only while its
// name still holds that very file; the private folder's record, held open
// against writers for the folder's whole life, lists them for the sweep of
// a job killed outright. No name in a Windows path holds a tab or a line
// feed, nor does a lock's entry (names of users and computers take no
// control characters): a record is a line of fields joined by tabs.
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
};

std::map<long, Registered>& registry() {
  static std::map<long, Registered> files;
  return files;
}

long lastId = 0;
bool targetReplaced = false;

// About a second for a target someone else has open to be let go.
constexpr int kMoveAttempts = 20;
constexpr DWORD kMoveWait = 50;  // ms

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
  const std::wstring folder = finalPathOf(handleOf(folderFd));
  if (folder.empty()) {
    errno = ENOENT;
    return OwnedFd();
  }
  OwnedFd fd = descriptorOf(createOwnFile(inFolder(folder, kRecordName)), _O_RDWR | _O_APPEND);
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

namespace {

// A file's record: what a later job checks before it removes the file, the
// very one this job made; a lock's holds its contents too.
std::vector<std::string> fileRecord(const std::wstring& path, const windows::FileFacts& facts,
                                    const std::string& lockContents) {
  std::vector<std::string> r = {lockContents.empty() ? "file" : "lock", utf8Of(path), std::to_string(facts.id.volume),
                                std::to_string(facts.id.index)};
  if (!lockContents.empty()) r.push_back(lockContents);
  return r;
}

}  // namespace

OutsideFile::OutsideFile(int folderFd, std::string name, mode_t, const std::string& privateDir)
    : name_(std::move(name)) {
  std::lock_guard lock(registryMutex());
  error_ = EBADF;
  folderFd_ = duplicated(folderFd);
  const std::wstring folder = folderFd_ ? finalPathOf(handleOf(folderFd_.get())) : std::wstring();
  if (folder.empty()) return;
  const std::wstring path = inFolder(folder, name_);
  HANDLE file = createOwnFile(path);
  if (file == INVALID_HANDLE_VALUE) {
    error_ = errnoOfLastError();
    return;
  }
  fd_ = descriptorOf(file, _O_RDWR);
  errno = 0;
  const auto facts = windows::factsOf(file);
  if (!fd_ || !facts || !appendRecord(privateDir, fileRecord(path, *facts, {}))) {
    error_ = errno ? errno : EIO;
    if (fd_) removeIfStill(path, file);
    fd_.reset();
    return;
  }
  registerMade(path, *facts);
}

OutsideFile::OutsideFile(int folderFd, std::string name, mode_t, const std::string& privateDir, const Lock& lock)
    : name_(std::move(name)), lockContents_(lock.contents) {
  std::lock_guard guard(registryMutex());
  error_ = EBADF;
  folderFd_ = duplicated(folderFd);
  const std::wstring folder = folderFd_ ? finalPathOf(handleOf(folderFd_.get())) : std::wstring();
  if (folder.empty()) return;
  // Made, held and filled under a name of its own, and recorded under both,
  // then moved to its name where that is free: the name never shows a lock
  // that nobody holds or that holds nothing yet.
  std::wstring making;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
    making = inFolder(folder, ".velumar-lock-" + randomLetters());
    file = createOwnFile(making);
    if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) {
    error_ = errnoOfLastError();
    return;
  }
  const std::wstring path = inFolder(folder, name_);
  fd_ = descriptorOf(file, _O_RDWR);
  errno = 0;
  const auto facts = windows::factsOf(file);
  bool made = fd_ && facts && appendRecord(privateDir, fileRecord(making, *facts, {})) &&
              writeAll(fd_.get(), lock.contents) && appendRecord(privateDir, fileRecord(path, *facts, lock.contents));
  error_ = errno ? errno : EIO;
  if (made && !::MoveFileExW(making.c_str(), path.c_str(), MOVEFILE_WRITE_THROUGH)) {
    made = false;
    // Having made a file in the folder, this job may write there: a name
    // that refuses the move holds a file, one on its way out perhaps.
    error_ = ::GetLastError() == ERROR_ACCESS_DENIED ? EEXIST : errnoOfLastError();
  }
  if (made) {
    registerMade(path, *facts);
  } else {
    if (fd_) removeIfStill(making, file);
    fd_.reset();
  }
}

void OutsideFile::registerMade(const std::wstring& path, const windows::FileFacts& facts) {
  error_ = 0;
  dev_ = facts.id.volume;
  id_ = ++lastId;
  registry()[id_] = {fd_.get(), path};
  targetReplaced = false;
}

bool OutsideFile::record(const std::string& privateDir) const {
  const auto facts = windows::factsOf(handleOf(fd_.get()));
  return facts && appendRecord(privateDir, fileRecord(registry()[id_].path, *facts, lockContents_));
}

bool OutsideFile::recordIn(const std::string& privateDir) {
  std::lock_guard lock(registryMutex());
  return id_ != 0 && record(privateDir);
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
  removeIfStill(registry()[id_].path, handleOf(fd_.get()));
  forget();
}

OutsideFile::Renamed OutsideFile::renameOver(const std::string& target) {
  std::lock_guard lock(registryMutex());
  if (id_ == 0) {
    errno = EBADF;
    return Renamed::NotDone;
  }
  const std::wstring path = registry()[id_].path;
  const std::wstring targetPath = inFolder(finalPathOf(handleOf(folderFd_.get())), target);
  HANDLE file = handleOf(fd_.get());
  // A name someone swapped in is never moved over the target.
  if (!stillNamedBy(path, file)) {
    errno = EEXIST;
    return Renamed::NotDone;
  }
  // A program that reads the target without sharing its removal (a virus
  // scanner, the search indexer) refuses the move for as long as it reads:
  // given a moment, and the target left as it is after that.
  for (int attempt = 1;; ++attempt) {
    if (::MoveFileExW(path.c_str(), targetPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
    const DWORD error = ::GetLastError();
    if (attempt == kMoveAttempts || (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
      errnoOfLastError();
      return Renamed::NotDone;
    }
    ::Sleep(kMoveWait);
  }
  const bool moved = stillNamedBy(targetPath, file);
  forget();
  targetReplaced = true;
  return moved ? Renamed::Done : Renamed::Unsure;
}

void startJobFiles() {
  std::lock_guard lock(registryMutex());
  targetReplaced = false;
}

void holdJobFilesForExit() { registryMutex().lock(); }

JobFilesAtExit removeJobFilesForExit() {
  JobFilesAtExit left{!registry().empty(), targetReplaced};
  // Each goes when the process's handles close, a moment from now.
  for (const auto& [id, file] : registry()) removeIfStill(file.path, handleOf(file.fd));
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

// Undoes one record of a file a dead job made beside a target: the name
// must still hold the very file it made, and nobody may hold it (a live
// job holds its files open for writing, which refuses an open that shares
// nothing but reading); a lock must still hold the dead job's own entry, as
// another job's may have taken its name and, on FAT, its index since.
void removeRecordedFile(const std::vector<std::string>& r) {
  // file or lock, path, volume, index; the lock's contents
  const bool lock = r[0] == "lock";
  if (r.size() != (lock ? 5u : 4u)) return;
  HANDLE file = ::CreateFileW(wideOf(r[1]).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const OwnedFd fd = descriptorOf(file, _O_RDONLY);
  if (!fd) return;
  const auto facts = windows::factsOf(file);
  if (!facts || std::to_string(facts->id.volume) != r[2] || std::to_string(facts->id.index) != r[3]) return;
  if (lock) {
    std::string head(r[4].size() + 1, '\0');
    const std::int64_t n = readUpTo(fd.get(), head.data(), head.size(), 0);
    if (n < 0 || head.substr(0, static_cast<size_t>(n)) != r[4]) return;
  }
  removeOpenFile(file);
}

}  // namespace

void sweepDeadJobs(const std::string& tempDir, const std::string& prefix) {
  if (prefix.empty()) return;
  const std::wstring temp = systemPath(tempDir);
  if (temp.empty()) return;
  WIN32_FIND_DATAW entry;
  HANDLE find = ::FindFirstFileW(inFolder(temp, "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return;
  std::vector<WIN32_FIND_DATAW> folders;
  do {
    const std::string name = utf8Of(entry.cFileName);
    if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (name.starts_with(kJobFolderFamily) || name.starts_with(prefix)))
      folders.push_back(entry);
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  for (const auto& f : folders) {
    const std::string name = utf8Of(f.cFileName);
    const std::wstring folder = inFolder(temp, name);
    // Taken against writers, so that no other job sweeps it at once; a live
    // job's record refuses it.
    HANDLE record = ::CreateFileW(inFolder(folder, kRecordName).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (record == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      const std::uint64_t made =
          static_cast<std::uint64_t>(f.ftCreationTime.dwHighDateTime) << 32 | f.ftCreationTime.dwLowDateTime;
      // Without a record for long, a folder of this kind is a dead job's;
      // one of another kind counts only by its record.
      if (error != ERROR_FILE_NOT_FOUND || !name.starts_with(prefix) || now() - made < kFolderMaking) continue;
    } else {
      std::string text;
      const OwnedFd fd = descriptorOf(record, _O_RDONLY);
      if (fd) (void)readAll(fd.get(), text);
      for (const auto& r : recordsIn(text))
        if (!r.empty() && (r[0] == "file" || r[0] == "lock")) removeRecordedFile(r);
      removeOpenFile(record);
    }
    removeTree(folder);
  }
}

}  // namespace velumar::files
