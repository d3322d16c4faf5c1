#include "tool_tip.h"

#include <commctrl.h>

#include "wide_paths.h"

namespace velumar::win32 {

namespace {

// The size that the common controls of every Windows take, with or without
// a manifest for their newest version.
TOOLINFOW toolOf(HWND owner, HWND control) {
  TOOLINFOW tool{};
  tool.cbSize = TTTOOLINFOW_V2_SIZE;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = owner;
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  return tool;
}

}  // namespace

ToolTip::ToolTip(HWND owner, HWND control, const std::string& text) {
  tip_ =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
  std::wstring wide = windows::wideOf(text);
  TOOLINFOW tool = toolOf(owner, control);
  tool.lpszText = wide.data();
  SendMessageW(tip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

std::string ToolTip::textFor(HWND tip, HWND control) {
  wchar_t text[1024] = {};
  TOOLINFOW tool = toolOf(GetParent(control) ? GetAncestor(control, GA_ROOT) : control, control);
  tool.lpszText = text;
  SendMessageW(tip, TTM_GETTEXTW, static_cast<WPARAM>(std::size(text)), reinterpret_cast<LPARAM>(&tool));
  return windows::utf8Of(text);
}

}  // namespace velumar::win32
