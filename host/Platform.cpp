/*
 * Wraps the system calls the host needs to find, load and identify shared libraries. SearchPath
 * turns a bare file name into a path by trying a fixed order of folders, DynLibrary owns one
 * dlopen handle along with the text of its last error, and ReadProductVersion reads a version note
 * straight from an ELF file without loading it. System failures come back as an empty string,
 * false, a null pointer or an empty optional, so callers must test the result.
 */
#include "host/Platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "host/VersionNote.h"

namespace host {

std::string SysErrorMessage(int ErrorCode) {
  char buffer[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  // This variant returns a pointer that need not point into buffer, so the result must be used and
  // not the buffer.
  return std::string(strerror_r(ErrorCode, buffer, sizeof buffer));
#else
  // This variant returns a status and puts the text in buffer.
  if (strerror_r(ErrorCode, buffer, sizeof buffer) != 0) return "Unknown error " + std::to_string(ErrorCode);
  return std::string(buffer);
#endif
}

std::string GetCurrentDir() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size())) return std::string(buffer.data());
    // Only a buffer that is too small is worth another try. The size doubles from 4096, and the
    // last attempt is made with 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

// Changes the directory of the whole process, and with it what relative names mean to SearchPath.
bool SetCurrentDir(const std::string& Dir) { return ::chdir(Dir.c_str()) == 0; }

std::string ExecutableDir() {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::string();
    // readlink cuts a long path without an error and adds no terminator. A completely filled
    // buffer may therefore hold a cut path and is retried with a larger one.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      size_t slash = path.rfind('/');
      if (slash == std::string::npos) return std::string();
      // "/opt/app/run" gives "/opt/app"; "/run" gives "/" rather than an empty string, which would
      // mean failure.
      return slash == 0 ? std::string("/") : path.substr(0, slash);
    }
    if (buffer.size() > (1u << 20)) return std::string();
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

bool IsRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as one.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Works on the text alone: with "/srv" as current directory, "lib" becomes "/srv/lib", while ".."
// parts and links stay unresolved. If the directory is unknown, the path is returned unchanged.
std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd = GetCurrentDir();
  if (cwd.empty()) return path;
  if (path.empty() || path == ".") return cwd;
  return (cwd == "/" ? std::string() : cwd) + "/" + path;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

#if defined(__x86_64__)
constexpr const char* kMultiarch = "x86_64-linux-gnu";
#elif defined(__aarch64__)
constexpr const char* kMultiarch = "aarch64-linux-gnu";
#elif defined(__i386__)
constexpr const char* kMultiarch = "i386-linux-gnu";
#elif defined(__arm__)
constexpr const char* kMultiarch = "arm-linux-gnueabihf";
#else
// Leaves the architecture-specific folders out of the search.
constexpr const char* kMultiarch = nullptr;
#endif

}  // namespace

// The first folder holding a regular file of that name wins, so the order below matters: program
// folder, current directory, LD_LIBRARY_PATH, then system folders. Whether the file can be loaded
// is not tested.
std::string SearchPath(const std::string& FileName) {
  if (FileName.empty()) return std::string();
  // A name with a slash is a path already and is not looked up in the folders.
  if (FileName.find('/') != std::string::npos)
    return IsRegularFile(FileName) ? Absolute(FileName) : std::string();

  std::vector<std::string> folders;
  if (std::string exe = ExecutableDir(); !exe.empty()) folders.push_back(exe);
  if (std::string cwd = GetCurrentDir(); !cwd.empty()) folders.push_back(cwd);
  if (const char* env = std::getenv("LD_LIBRARY_PATH")) {
    std::string list(env);
    size_t start = 0;
    // Empty entries are skipped: "/a::/b" gives "/a" and "/b". After the last entry start becomes
    // size + 1, which ends the loop.
    while (start <= list.size()) {
      size_t end = list.find(':', start);
      if (end == std::string::npos) end = list.size();
      if (end > start) folders.push_back(Absolute(list.substr(start, end - start)));
      start = end + 1;
    }
  }
  folders.emplace_back("/usr/local/lib");
  if (kMultiarch) {
    folders.push_back(std::string("/lib/") + kMultiarch);
    folders.push_back(std::string("/usr/lib/") + kMultiarch);
  }
  for (const char* d : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"}) folders.emplace_back(d);

  for (const std::string& folder : folders) {
    std::string candidate = Join(folder, FileName);
    if (IsRegularFile(candidate)) return candidate;
  }
  return std::string();
}

// ---- DynLibrary -------------------------------------------------------------

DynLibrary::DynLibrary(const std::string& FileName) { Load(FileName); }

DynLibrary::~DynLibrary() {
  if (handle_) ::dlclose(handle_);
}

DynLibrary::DynLibrary(DynLibrary&& other) noexcept
    : handle_(other.handle_), fileName_(std::move(other.fileName_)), error_(std::move(other.error_)) {
  // Only one object may own the handle, or it would be closed twice.
  other.handle_ = nullptr;
}

DynLibrary& DynLibrary::operator=(DynLibrary&& other) noexcept {
  // Without this test, moving an object to itself would close the handle it goes on using.
  if (this != &other) {
    if (handle_) ::dlclose(handle_);
    handle_ = other.handle_;
    fileName_ = std::move(other.fileName_);
    error_ = std::move(other.error_);
    other.handle_ = nullptr;
  }
  return *this;
}

bool DynLibrary::Load(const std::string& FileName) {
  // Done first, so after a failed load no library is loaded. The error is cleared afterwards
  // because Unload may set one.
  Unload();
  error_.clear();
  ::dlerror();
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the library's symbols from resolving those of libraries loaded later.
  handle_ = ::dlopen(FileName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* e = ::dlerror();
    error_ = e ? e : "cannot load " + FileName;
    return false;
  }
  fileName_ = FileName;
  return true;
}

void* DynLibrary::Symbol(const std::string& Name) {
  if (!handle_) {
    error_ = "no library loaded";
    return nullptr;
  }
  ::dlerror();
  void* address = ::dlsym(handle_, Name.c_str());
  // A symbol whose address is null counts as a failure too. dlerror then has no text, so one is
  // supplied.
  if (!address) {
    const char* e = ::dlerror();
    error_ = e ? e : Name + ": symbol has a null address";
  }
  return address;
}

bool DynLibrary::Unload() {
  if (!handle_) return true;
  void* h = handle_;
  // Forgotten before closing, so a failed dlclose is not repeated by the destructor.
  handle_ = nullptr;
  fileName_.clear();
  ::dlerror();
  if (::dlclose(h) != 0) {
    const char* e = ::dlerror();
    error_ = e ? e : "cannot unload library";
    return false;
  }
  return true;
}

// ---- ELF version note -------------------------------------------------------

namespace {

// Bounds-checked reads from an open file; every offset comes from the file.
class ElfFile {
public:
  // Reports no failure: if the file cannot be opened or is not a regular file, the size stays 0
  // and later reads of any bytes return false.
  explicit ElfFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~ElfFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ElfFile(const ElfFile&) = delete;
  ElfFile& operator=(const ElfFile&) = delete;

  uint64_t Size() const { return size_; }
  bool Contains(uint64_t offset, uint64_t length) const {
    // Subtracting avoids a sum that could wrap: with size 100, offset 90 and length 20, the test
    // is 20 <= 10, which fails.
    return offset <= size_ && length <= size_ - offset;
  }
  bool Read(uint64_t offset, void* out, uint64_t length) const {
    if (fd_ < 0 || !Contains(offset, length)) return false;
    auto* p = static_cast<uint8_t*>(out);
    uint64_t done = 0;
    while (done < length) {
      // pread may deliver less than asked for, hence the loop. A result of 0 means the file ended
      // early, for instance because it shrank after its size was taken.
      ssize_t n = ::pread(fd_, p + done, static_cast<size_t>(length - done), static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<uint64_t>(n);
    }
    return true;
  }

private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

struct Layout {
  bool is64 = false;
  bool bigEndian = false;

  // Decodes by the file's byte order, not the processor's: bytes 01 02 give 0x0201 in a
  // little-endian file and 0x0102 in a big-endian one.
  uint64_t Get(const uint8_t* p, int width) const {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
      int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
      v |= static_cast<uint64_t>(p[i]) << shift;
    }
    return v;
  }
  int Word() const { return is64 ? 8 : 4; }  // address and offset fields
};

struct Region {
  uint64_t offset;
  uint64_t size;
  uint64_t align;
};

constexpr uint32_t kShtNote = 7;
constexpr uint32_t kPtNote = 4;
// No real shared object has more; a bigger count means a damaged header.
constexpr uint64_t kMaxEntries = 65536;
// A version note is small; a bigger descriptor is not ours.
constexpr uint64_t kMaxDescriptor = 4096;

// Walks the notes of one area until ours is found. Lengths that do not fit the area end the walk
// without a result, and the caller goes on to the next area.
std::optional<TProductVersion> ScanNotes(const ElfFile& f, const Layout& l, const Region& r) {
  if (!f.Contains(r.offset, r.size)) return std::nullopt;
  const uint64_t align = r.align == 8 ? 8 : 4;
  // Rounds up to the alignment, a power of two: with 4, 13 becomes 16.
  auto pad = [align](uint64_t n) { return (n + align - 1) & ~(align - 1); };
  uint64_t pos = 0;
  // Padding can carry pos past the end, so that is tested before the subtraction. Each note
  // advances pos by at least its 12-byte header, so the loop ends.
  while (pos <= r.size && r.size - pos >= 12) {
    uint8_t head[12];
    if (!f.Read(r.offset + pos, head, 12)) return std::nullopt;
    uint64_t namesz = l.Get(head, 4), descsz = l.Get(head + 4, 4), type = l.Get(head + 8, 4);
    // Padding aligns each part's start within the note area (4 or 8 bytes).
    uint64_t nameAt = pos + 12;
    if (namesz > r.size - nameAt) return std::nullopt;
    uint64_t descAt = pad(nameAt + namesz);
    if (descAt > r.size || descsz > r.size - descAt) return std::nullopt;

    static constexpr char kName[] = QDB_VERSION_NOTE_NAME;
    // The stored name length includes the terminating zero, as does sizeof. The descriptor needs 8
    // bytes for its four 2-byte numbers; text may follow.
    if (namesz == sizeof kName && type == QDB_VERSION_NOTE_TYPE && descsz >= 8 && descsz <= kMaxDescriptor) {
      char name[sizeof kName];
      if (!f.Read(r.offset + nameAt, name, sizeof kName)) return std::nullopt;
      if (std::memcmp(name, kName, sizeof kName) == 0) {
        std::vector<uint8_t> desc(static_cast<size_t>(descsz));
        if (!f.Read(r.offset + descAt, desc.data(), descsz)) return std::nullopt;
        TProductVersion v;
        v.Major = static_cast<uint16_t>(l.Get(desc.data(), 2));
        v.Minor = static_cast<uint16_t>(l.Get(desc.data() + 2, 2));
        v.Release = static_cast<uint16_t>(l.Get(desc.data() + 4, 2));
        v.Build = static_cast<uint16_t>(l.Get(desc.data() + 6, 2));
        const char* text = reinterpret_cast<const char*>(desc.data() + 8);
        // Stops at the first zero byte, or at the end of the descriptor if there is none.
        v.Text.assign(text, strnlen(text, desc.size() - 8));
        return v;
      }
    }
    // With alignment 4, a 4-byte name and a 20-byte descriptor at pos 0 put the descriptor at 16
    // and the next note at 36.
    pos = pad(descAt + descsz);
  }
  return std::nullopt;
}

}  // namespace

std::optional<TProductVersion> ReadProductVersion(const std::string& Path) {
  ElfFile f(Path);
  uint8_t ident[16];
  if (!f.Read(0, ident, sizeof ident)) return std::nullopt;
  if (std::memcmp(ident, "\x7F" "ELF", 4) != 0) return std::nullopt;
  // Byte 4 tells 32-bit (1) from 64-bit (2), byte 5 little-endian (1) from big-endian (2). Both
  // kinds are read whatever the running program is.
  if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
  Layout l;
  l.is64 = ident[4] == 2;
  l.bigEndian = ident[5] == 2;

  const int w = l.Word();
  uint8_t header[64];
  const uint64_t headerSize = l.is64 ? 64 : 52;
  if (!f.Read(0, header, headerSize)) return std::nullopt;
  // Offsets of the fields after e_entry, which is one word at 24.
  const uint8_t* p = header + 24 + w;
  uint64_t phoff = l.Get(p, w);
  uint64_t shoff = l.Get(p + w, w);
  // Leaves p at e_phentsize: offset 54 in a 64-bit file, 42 in a 32-bit one.
  p += 2 * w + 4 + 2;  // e_flags, e_ehsize
  uint64_t phentsize = l.Get(p, 2), phnum = l.Get(p + 2, 2);
  uint64_t shentsize = l.Get(p + 4, 2), shnum = l.Get(p + 6, 2);

  const uint64_t shMin = l.is64 ? 64 : 40;
  // Entries may be longer than the known fields: shentsize is the step from one to the next, and
  // shMin bytes of each are read.
  if (shoff != 0 && shentsize >= shMin) {
    if (shnum == 0) {
      // Extended numbering: section 0 holds the real count in sh_size.
      uint8_t s0[64];
      if (f.Read(shoff, s0, shMin)) shnum = l.Get(s0 + (l.is64 ? 32 : 20), w);
    }
    // Gives up on the sections only; the program headers below are still tried.
    if (shnum > kMaxEntries) shnum = 0;
    for (uint64_t i = 0; i < shnum; ++i) {
      uint8_t sh[64];
      // Keeps shoff + i * shentsize from wrapping round to a wrong place in the file.
      if (i > (std::numeric_limits<uint64_t>::max() - shoff) / shentsize) break;
      if (!f.Read(shoff + i * shentsize, sh, shMin)) break;
      if (l.Get(sh + 4, 4) != kShtNote) continue;
      // sh_offset, sh_size and sh_addralign follow sh_flags and sh_addr.
      const uint8_t* q = sh + 8 + 2 * w;
      // The extra 8 bytes before the alignment are sh_link and sh_info, 4 bytes each in both
      // layouts.
      Region r{l.Get(q, w), l.Get(q + w, w), l.Get(q + 2 * w + 8, w)};
      if (auto v = ScanNotes(f, l, r)) return v;
    }
  }

  const uint64_t phMin = l.is64 ? 56 : 32;
  // Finds the note through the segments when the sections gave no result, for example in a file
  // without a section table.
  if (phoff != 0 && phentsize >= phMin && phnum <= kMaxEntries) {
    for (uint64_t i = 0; i < phnum; ++i) {
      uint8_t ph[56];
      if (i > (std::numeric_limits<uint64_t>::max() - phoff) / phentsize) break;
      if (!f.Read(phoff + i * phentsize, ph, phMin)) break;
      if (l.Get(ph, 4) != kPtNote) continue;
      Region r{};
      if (l.is64) {
        // The two layouts order their fields differently, p_flags coming second in 64-bit files,
        // so the offsets are spelled out instead of computed from the word size.
        r = {l.Get(ph + 8, 8), l.Get(ph + 32, 8), l.Get(ph + 48, 8)};
      } else {
        r = {l.Get(ph + 4, 4), l.Get(ph + 16, 4), l.Get(ph + 28, 4)};
      }
      if (auto v = ScanNotes(f, l, r)) return v;
    }
  }
  return std::nullopt;
}

}  // namespace host
