// qdbdesign: a terminal designer of data modules. It opens a text form file (a
// data module with sessions, statements and datasets), shows the palette, the
// components and the object inspector, runs the registered property and component
// editors with their dialogs on the terminal, and writes the file back only when
// the person saves (F2).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "host/Dialogs.h"
#include "host/Forms.h"
#include "host/Platform.h"
#include "host/Terminal.h"
#include "tools/qdbdesign/designer.h"
#include "tools/qdbdesign/document.h"

namespace {

void Usage(std::FILE* to) {
  std::fputs(
      "Usage: qdbdesign FORMFILE\n"
      "Edits the data module in FORMFILE (a text form file); a FORMFILE that does not\n"
      "exist yet starts a new data module, written at the first save.\n"
      "Keys: Tab pane, arrows choose, Enter edit or drop, Del delete, r rename,\n"
      "F3 menu, F2 save, F10 quit.\n",
      to);
}

// The sessions of the file find the client library as the other tools do theirs:
// beside the program or in the lib folder next to its own (the build tree, an
// installation). A session's LibraryPath is the file's to say, so the folder goes
// in front of the search path the sessions look along (host::SearchPath reads
// LD_LIBRARY_PATH whenever a library is loaded).
void FindLibrariesNextToTheProgram() {
  const std::string folder = host::ExecutableDir() + "/../lib";
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) return;
  const char* current = std::getenv("LD_LIBRARY_PATH");
  const std::string path = current && *current ? folder + ":" + current : folder;
  ::setenv("LD_LIBRARY_PATH", path.c_str(), 1);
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
  FindLibrariesNextToTheProgram();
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
