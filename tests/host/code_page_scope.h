#pragma once
// Runs a test with the host strings in a code page of its choice and gives the
// process's own back at the end.
#include "host/CodePages.h"

namespace hosttest {

class CodePageScope {
public:
  explicit CodePageScope(host::TCodePage page) : saved_(host::AnsiCodePage()) { host::SetAnsiCodePage(page); }
  ~CodePageScope() { host::SetAnsiCodePage(saved_); }
  CodePageScope(const CodePageScope&) = delete;
  CodePageScope& operator=(const CodePageScope&) = delete;

private:
  host::TCodePage saved_;
};

}  // namespace hosttest
