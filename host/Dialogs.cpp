#include "host/Dialogs.h"

#include <cstdio>
#include <utility>

namespace host {

namespace {

TMessageBoxHook& Hook() {
  static TMessageBoxHook hook;
  return hook;
}

int FirstButton(uint32_t flags) { return (flags & 0x0F) == MB_YESNO ? IDYES : IDOK; }

}  // namespace

int MessageBox(const std::string& Text, const std::string& Caption, uint32_t Flags) {
  // A copy runs, so a hook may replace or remove itself while it is called.
  if (const TMessageBoxHook hook = Hook()) return hook(Text, Caption, Flags);
  std::fprintf(stderr, "%s: %s\n", Caption.c_str(), Text.c_str());
  return FirstButton(Flags);
}

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook NewHook) { return std::exchange(Hook(), std::move(NewHook)); }

}  // namespace host
