// Windows' modal message box over a window.
#pragma once

#include <windows.h>

#include <string>

namespace velumar::win32 {

// The question of a destructive command: Yes and No, the question icon,
// Yes the default (0x24).
inline constexpr UINT kQuestionStyle = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1;
// One OK button with the information or the critical (stop) icon (0x40,
// 0x10).
inline constexpr UINT kInformationStyle = MB_OK | MB_ICONINFORMATION;
inline constexpr UINT kCriticalStyle = MB_OK | MB_ICONSTOP;

// The button the user chose (IDYES, IDNO, IDOK). Lines join with "\r\n".
int showMessageBox(HWND owner, const std::string& text, const std::string& title, UINT style);

}  // namespace velumar::win32
