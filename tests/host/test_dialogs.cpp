// Message boxes through the replaceable hook.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/Dialogs.h"

namespace {

TEST(MessageBox, TheHookAnswersAndCanBeReplaced) {
  std::vector<std::string> shown;
  host::TMessageBoxHook previous = host::SetMessageBoxHook(
      [&shown](const std::string& text, const std::string& caption, uint32_t flags) {
        shown.push_back(caption + "|" + text + "|" + std::to_string(flags));
        return host::IDNO;
      });
  EXPECT_EQ(host::MessageBox("Delete?", "QuernDB", host::MB_YESNO), host::IDNO);
  EXPECT_EQ(shown, (std::vector<std::string>{"QuernDB|Delete?|4"}));
  host::SetMessageBoxHook(previous);
}

// A one-shot hook takes itself out while it runs: what it holds must outlive the call.
TEST(MessageBox, AHookMayUninstallItselfWhileItRuns) {
  std::string seen;
  const std::string answer(64, 'x');  // held by the hook, on the heap
  host::TMessageBoxHook previous = host::SetMessageBoxHook(
      [&seen, answer](const std::string& text, const std::string&, uint32_t) {
        host::SetMessageBoxHook({});
        seen = text + answer;
        return host::IDOK;
      });
  EXPECT_EQ(host::MessageBox("once", "QuernDB", host::MB_OK), host::IDOK);
  EXPECT_EQ(seen, "once" + answer);
  host::SetMessageBoxHook(previous);
}

}  // namespace
