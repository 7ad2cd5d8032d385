// qdbdesign: a terminal designer of data modules. It opens a text form file (a
// data module with sessions, statements and datasets), shows the palette, the
// components and the object inspector, runs the registered property and component
// editors with their dialogs on the terminal, and writes the file back only when
// the person saves (F2).
#include <cstdio>
#include <cstring>
#include <string>

#include "host/Dialogs.h"
#include "host/Forms.h"
#include "host/Terminal.h"
#include "tools/qdbdesign/designer.h"
#include "tools/qdbdesign/document.h"

namespace {

void Usage(std::FILE* to) {
  std::fputs(
      "Usage: qdbdesign FORMFILE\n"
      "Edits the data module in FORMFILE (a text form file).\n"
      "Keys: Tab pane, arrows choose, Enter edit or drop, F3 menu, F2 save, F10 quit.\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    Usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    Usage(stderr);
    return 2;
  }
  qdbdesign::RegisterDesignTime();
  try {
    qdbdesign::TDocument document(argv[1]);
    host::TCursesTerminal terminal;
    qdbdesign::TDesignerScreen screen(document, terminal);
    // There is no desktop to hand an address to: the person is told it instead.
    const host::TOpenAddressHook previous =
        host::SetOpenAddressHook([](const std::string&, const std::string& address) {
          host::MessageBox("Open " + address + " in a program of your own.", "qdbdesign", host::MB_OK);
          return false;
        });
    screen.Run();
    host::SetOpenAddressHook(previous);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qdbdesign: %s\n", e.what());
    return 1;
  }
  return 0;
}
