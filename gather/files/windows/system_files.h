// What the Windows implementations of the file layer share. The headers'
// descriptors are C runtime descriptors, each holding a Windows handle
// (opened by CreateFileW on a long-form path) that it closes; a folder's
// descriptor holds the folder open against renaming and removal. A file a
// live job holds is open against writers: an open for writing that the
// share mode refuses tells a live job's file from a dead one's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "file_ids.h"
#include "owned_fd.h"
#include "wide_paths.h"

namespace velumar::files {

// A descriptor holding `handle` (closed with it); not open, the handle
// closed, when the runtime has no descriptor left.
OwnedFd descriptorOf(HANDLE handle, int flags);
HANDLE handleOf(int fd);
// A second descriptor of the same open file or folder.
OwnedFd duplicated(int fd);

// The thread's last Windows error as an errno value (ENOENT, EACCES, EBUSY
// for a sharing violation, EEXIST, ENOSPC, ...), set in errno as well.
int errnoOfLastError();

// The long-form path of the open file or folder, through its links; empty
// when the system does not tell it.
std::wstring finalPathOf(HANDLE handle);
// `name` (UTF-8) inside a long-form folder path.
std::wstring inFolder(const std::wstring& folder, const std::string& name);

// Creates a file that must not exist yet, for reading and writing, shared
// with readers and with its own removal but refusing writers.
HANDLE createOwnFile(const std::wstring& path);
// Removes the open file whatever name it has now (it goes when its last
// handle closes); the handle needs DELETE access.
bool removeOpenFile(HANDLE handle);
// Whether `path`, in the folder where the open `file` was made, names it,
// as the file system tells both now (FAT derives a file's index from where
// its name is, so a recorded index may not hold across a rename).
bool stillNamedBy(const std::wstring& path, HANDLE file);
// Removes the file under `path` if it is still the open `file`.
void removeIfStill(const std::wstring& path, HANDLE file);
// Removes the folder and everything in it, links but not what they point to.
void removeTree(const std::wstring& folder, bool itself = true);

// Eight random letters and digits.
std::string randomLetters();

// A private folder's record (job_files.cpp): one record of fields.
bool appendRecord(const std::string& privateDir, const std::vector<std::string>& fields);

}  // namespace velumar::files
