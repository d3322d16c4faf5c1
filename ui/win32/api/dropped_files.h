// The files of a drop from the file manager (WM_DROPFILES).
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace velumar::win32 {

// The dropped files' full paths (UTF-8), in the order of the dropped data.
std::vector<std::string> droppedPaths(HDROP drop);

}  // namespace velumar::win32
