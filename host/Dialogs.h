#pragma once
// Message boxes. The components run headless, so showing one goes through a
// replaceable hook: a designer or an application installs its own, tests record
// the calls. Without a hook the text is written to standard error and the box
// counts as answered with its first button.
#include <cstdint>
#include <functional>
#include <string>

#include "host/HostExport.h"

namespace host {

// Buttons and icons of a message box, as the platform numbers them.
inline constexpr uint32_t MB_OK = 0x00;
inline constexpr uint32_t MB_OKCANCEL = 0x01;
inline constexpr uint32_t MB_YESNO = 0x04;
inline constexpr uint32_t MB_ICONERROR = 0x10;
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONWARNING = 0x30;
inline constexpr uint32_t MB_ICONINFORMATION = 0x40;
// The second button (No, Cancel) is the default one and has the focus.
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

using TMessageBoxHook = std::function<int(const std::string& Text, const std::string& Caption, uint32_t Flags)>;

// Shows a message box (without an owner window) and returns the button chosen.
QDB_API int MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags);
// Installs Hook (an empty one restores the default) and returns the previous hook.
QDB_API TMessageBoxHook SetMessageBoxHook(TMessageBoxHook Hook);

}  // namespace host
