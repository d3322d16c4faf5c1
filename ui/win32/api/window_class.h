// A window class of the program's, registered the first time it is asked
// for.
#pragma once

#include <windows.h>

namespace velumar::win32 {

void registerWindowClass(const wchar_t* name, WNDPROC procedure);

}  // namespace velumar::win32
