#pragma once
// Platform calls the components need, on Linux: dynamic libraries (dlopen),
// finding a library file, the current folder, system error texts, and the
// product version that a shared object carries in its ELF note (VersionNote.h).
#include <cstdint>
#include <optional>
#include <string>

#include "host/HostExport.h"

namespace host {

// The system's text for an errno value (strerror).
QDB_API std::string SysErrorMessage(int ErrorCode);

// The current folder; "" if it cannot be determined.
QDB_API std::string GetCurrentDir();
// False on failure, with errno telling why (SysErrorMessage(errno) for the text).
QDB_API bool SetCurrentDir(const std::string& Dir);

// The full name of FileName in the first folder that holds it as a regular
// file, or "" when none does. A name containing '/' is only checked as given
// (relative to the current folder). Otherwise the folders searched, in order:
//   1. the folder of the running program,
//   2. the current folder,
//   3. the folders of LD_LIBRARY_PATH, in their order (empty entries skipped),
//   4. the system library folders: /usr/local/lib, /lib/<multiarch>,
//      /usr/lib/<multiarch>, /lib64, /usr/lib64, /lib, /usr/lib.
// Relative folders are made absolute against the current folder.
QDB_API std::string SearchPath(const std::string& FileName);

// The folder of the running program, without a trailing '/'.
QDB_API std::string ExecutableDir();

// A loaded shared object. Load by a bare name follows the dynamic loader's own
// search (which does not include the current folder); by a name with '/', that
// file. Unloads when destroyed. Move-only.
class QDB_API DynLibrary {
public:
  DynLibrary() noexcept = default;
  // Loads at once; check Loaded() and ErrorText().
  explicit DynLibrary(const std::string& FileName);
  ~DynLibrary();
  DynLibrary(DynLibrary&& other) noexcept;
  DynLibrary& operator=(DynLibrary&& other) noexcept;
  DynLibrary(const DynLibrary&) = delete;
  DynLibrary& operator=(const DynLibrary&) = delete;

  // Unloads any library held, then loads FileName (all symbols bound now).
  // False on failure, with the loader's message in ErrorText().
  bool Load(const std::string& FileName);
  // The address of an exported symbol, nullptr when absent (ErrorText() says why).
  void* Symbol(const std::string& Name);
  template <typename F>
  F SymbolAs(const std::string& Name) {
    return reinterpret_cast<F>(Symbol(Name));
  }
  // False when dlclose reported an error (in ErrorText()); the handle is gone either way.
  bool Unload();

  bool Loaded() const noexcept { return handle_ != nullptr; }
  void* Handle() const noexcept { return handle_; }
  const std::string& FileName() const noexcept { return fileName_; }
  const std::string& ErrorText() const noexcept { return error_; }

private:
  void* handle_ = nullptr;
  std::string fileName_;
  std::string error_;
};

// The product version an ELF file carries in its QuernDB note.
struct TProductVersion {
  uint16_t Major = 0;
  uint16_t Minor = 0;
  uint16_t Release = 0;
  uint16_t Build = 0;
  std::string Text;  // the ProductVersion text
};

// Reads the note from the file at Path (32- or 64-bit ELF, either byte order):
// first from the note sections, then from the PT_NOTE segments. nullopt when
// the file cannot be read, is not ELF, is damaged or carries no such note.
QDB_API std::optional<TProductVersion> ReadProductVersion(const std::string& Path);

}  // namespace host
