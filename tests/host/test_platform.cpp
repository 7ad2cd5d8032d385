/*
 * Checks reading a version note from ELF files, the current folder, the search for libraries and
 * their loading at run time. Two small shared libraries, whose paths come in as macros, serve as
 * real input. The current folder and LD_LIBRARY_PATH belong to the whole process, so the fixture
 * saves both, gives each of its tests a fresh temporary folder and restores them afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/Platform.h"

using namespace host;

namespace {

// A file that cannot be opened gives an empty vector and no error, so callers check the size or
// content they need.
std::vector<char> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces any earlier content. The stream is closed on return, so the reader under test sees the
// complete file.
void WriteAll(const std::string& path, const std::vector<char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class PlatformTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Must be a writable array, because mkdtemp puts the generated name in place of the X
    // characters.
    char tmpl[] = "/tmp/qdb-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    oldCwd = GetCurrentDir();
    const char* env = std::getenv("LD_LIBRARY_PATH");
    // Remembered apart from the value, since an unset variable and an empty one have to be
    // restored differently.
    hadLdPath = env != nullptr;
    if (env) oldLdPath = env;
  }
  void TearDown() override {
    // A test may have made the temporary folder the current one, so the process leaves it before
    // it is removed.
    ASSERT_TRUE(SetCurrentDir(oldCwd));
    if (hadLdPath)
      setenv("LD_LIBRARY_PATH", oldLdPath.c_str(), 1);
    else
      unsetenv("LD_LIBRARY_PATH");
    std::filesystem::remove_all(dir);
  }
  std::string dir, oldCwd, oldLdPath;
  bool hadLdPath = false;
};

}  // namespace

TEST(VersionNoteTest, FixedVersion) {
  auto v = ReadProductVersion(QDB_TEST_HOSTVER_FIXED);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Major, 7);
  EXPECT_EQ(v->Minor, 0);
  EXPECT_EQ(v->Release, 0);
  EXPECT_EQ(v->Build, 313);
  EXPECT_EQ(v->Text, "7.0.0.313");
}

TEST(VersionNoteTest, FixedMajorZeroWithText) {
  auto v = ReadProductVersion(QDB_TEST_HOSTVER_TEXTUAL);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Major, 0);
  EXPECT_EQ(v->Minor, 4);
  EXPECT_EQ(v->Build, 6);
  EXPECT_EQ(v->Text, "1.87.0.5");
}

TEST_F(PlatformTest, FilesWithoutTheNote) {
  // The cases fail at different points: a valid program without the note, a missing file, a
  // folder, and a file that ends right after the ELF signature.
  EXPECT_FALSE(ReadProductVersion("/proc/self/exe").has_value());  // this program carries none
  EXPECT_FALSE(ReadProductVersion(dir + "/missing.so").has_value());
  EXPECT_FALSE(ReadProductVersion(dir).has_value());
  WriteAll(dir + "/text.so", {'\x7f', 'E', 'L', 'F', 'n', 'o', 't'});
  EXPECT_FALSE(ReadProductVersion(dir + "/text.so").has_value());
}

TEST_F(PlatformTest, FoundThroughProgramHeadersWhenSectionsAreGone) {
  std::vector<char> bytes = ReadAll(QDB_TEST_HOSTVER_FIXED);
  // 64 bytes is the size of a 64-bit ELF header, so the fields cleared below are sure to exist. It
  // also catches a library that could not be read.
  ASSERT_GT(bytes.size(), 64u);
  std::fill(bytes.begin() + 40, bytes.begin() + 48, 0);  // e_shoff
  std::fill(bytes.begin() + 60, bytes.begin() + 62, 0);  // e_shnum
  WriteAll(dir + "/nosections.so", bytes);
  auto v = ReadProductVersion(dir + "/nosections.so");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->Build, 313);
}

// The reader takes every offset from the file: cut and damaged copies must
// give an answer or nothing, never a read outside the file (the sanitizer
// build watches).
TEST_F(PlatformTest, TruncatedAndDamagedFiles) {
  const std::vector<char> good = ReadAll(QDB_TEST_HOSTVER_FIXED);
  const std::string path = dir + "/damaged.so";
  // Takes about 97 cuts, starting with an empty file. For 16000 bytes the step is 164; the lower
  // limit of 1 keeps the loop moving for a file shorter than 97 bytes.
  for (size_t len = 0; len < good.size(); len += std::max<size_t>(1, good.size() / 97)) {
    WriteAll(path, std::vector<char>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(len)));
    auto v = ReadProductVersion(path);
    if (v) {
      EXPECT_EQ(v->Build, 313);
    }
  }
  // Header fields and the note's own words set to extremes.
  std::vector<size_t> offsets = {32, 40, 54, 56, 58, 60};
  // The length 8 includes the closing zero of the name, as it is stored in the note.
  auto at = std::search(good.begin(), good.end(), "QuernDB", "QuernDB" + 8);
  ASSERT_NE(at, good.end());
  // Three words of 4 bytes stand before the name in an ELF note: name size, data size and type.
  // The loop below adds the offset of each.
  const size_t note = static_cast<size_t>(at - good.begin()) - 12;
  for (size_t k = 0; k < 3; ++k) offsets.push_back(note + 4 * k);
  for (size_t off : offsets)
    for (char fill : {'\xff', '\x7f', '\x00'}) {
      // Every round damages a fresh copy in one place. Four bytes are overwritten, so at offset 54
      // the next two-byte field is hit as well.
      std::vector<char> bad = good;
      for (size_t i = 0; i < 4; ++i) bad[off + i] = fill;
      WriteAll(path, bad);
      auto v = ReadProductVersion(path);
      if (v) {
        EXPECT_EQ(v->Build, 313) << off;
      }
    }
}

TEST_F(PlatformTest, CurrentDirectory) {
  ASSERT_TRUE(SetCurrentDir(dir));
  // Both sides are made canonical because the temporary folder may be reached through a symbolic
  // link.
  EXPECT_EQ(std::filesystem::canonical(GetCurrentDir()), std::filesystem::canonical(dir));
  // Cleared first, so that ENOENT can only come from the failed call.
  errno = 0;
  EXPECT_FALSE(SetCurrentDir(dir + "/absent"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(SysErrorMessage(ENOENT), "No such file or directory");
}

TEST_F(PlatformTest, SearchPathOrder) {
  const std::string lib = std::filesystem::path(QDB_TEST_HOSTVER_FIXED).filename();
  const std::string libDir = std::filesystem::path(QDB_TEST_HOSTVER_FIXED).parent_path();
  unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(SearchPath(lib), "");
  // The missing folder and the empty entry must not end the search; the library is found through
  // the third entry.
  setenv("LD_LIBRARY_PATH", ("/nonexistent::" + libDir).c_str(), 1);
  EXPECT_EQ(SearchPath(lib), libDir + "/" + lib);
  // The current folder comes before LD_LIBRARY_PATH.
  ASSERT_TRUE(SetCurrentDir(dir));
  // One byte is enough, since the search goes by name and does not look at the content.
  WriteAll(dir + "/" + lib, {'x'});
  EXPECT_EQ(SearchPath(lib), GetCurrentDir() + "/" + lib);
  // The program's own folder comes first of all.
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  const std::string exeName = std::filesystem::path(exe).filename();
  WriteAll(dir + "/" + exeName, {'x'});
  // The current folder holds a file of the same name, yet the real program wins.
  EXPECT_EQ(SearchPath(exeName), exe);
  // Folders are not files; names with a slash are taken as given.
  std::filesystem::create_directory(dir + "/folder.so");
  EXPECT_EQ(SearchPath("folder.so"), "");
  // The name is joined to the current folder as it stands, so the "./" stays in the result.
  EXPECT_EQ(SearchPath("./" + lib), GetCurrentDir() + "/./" + lib);
  EXPECT_EQ(SearchPath("libc.so.6").empty(), false);  // a system library folder
}

TEST(DynLibraryTest, LoadSymbolUnload) {
  DynLibrary lib(QDB_TEST_HOSTVER_FIXED);
  ASSERT_TRUE(lib.Loaded()) << lib.ErrorText();
  auto answer = lib.SymbolAs<int (*)()>("qdb_hostver_answer");
  ASSERT_NE(answer, nullptr);
  // The address is good only while the library stays loaded, so the function is called before the
  // handle is moved and given another library.
  EXPECT_EQ(answer(), 7);
  EXPECT_EQ(lib.Symbol("no_such_symbol"), nullptr);
  EXPECT_NE(lib.ErrorText().find("no_such_symbol"), std::string::npos);

  DynLibrary other(std::move(lib));
  // Moving hands over the library and leaves the source empty, so only one object is left to
  // unload it.
  EXPECT_FALSE(lib.Loaded());
  EXPECT_TRUE(other.Loaded());
  EXPECT_TRUE(other.Load(QDB_TEST_HOSTVER_TEXTUAL));  // replaces the first
  EXPECT_EQ(other.SymbolAs<int (*)()>("qdb_hostver_answer")(), 1);
  EXPECT_TRUE(other.Unload());
  EXPECT_FALSE(other.Loaded());
  // After unloading, a lookup answers null, just as it does for an unknown name.
  EXPECT_EQ(other.Symbol("qdb_hostver_answer"), nullptr);
}

TEST(DynLibraryTest, LoadFailureKeepsTheLoaderMessage) {
  DynLibrary lib;
  // Failure is reported by the return value and not by an exception; the text kept from the loader
  // names the file.
  EXPECT_FALSE(lib.Load("/nonexistent/libnothing.so"));
  EXPECT_FALSE(lib.Loaded());
  EXPECT_NE(lib.ErrorText().find("libnothing.so"), std::string::npos);
}
