#pragma once
// What the examples share: a database file made with qdbinit in a temporary folder
// that goes again when the program ends, and a session that starts a personal engine
// for it.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "asa/QdbAsa.h"
#include "host/Platform.h"

extern char** environ;

namespace example {

// A database file in a folder of its own, removed with everything in it when the
// object goes.
class TempDatabase {
public:
  // Name is the file's base name ("demo" gives demo.db); Ok() tells whether it was made.
  explicit TempDatabase(const std::string& Name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qdb-example-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      return;
    }
    folder_ = pattern;
    // The engine may run under another account (postgres, when we are root): it must
    // be able to reach the database file inside this folder.
    chmod(folder_.c_str(), 0711);
    file_ = folder_ + "/" + Name + ".db";
    if (!Run({host::ExecutableDir() + "/qdbinit", "-u", "dba", file_})) {
      std::fprintf(stderr, "qdbinit could not create %s\n", file_.c_str());
      file_.clear();
    }
  }
  ~TempDatabase() {
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  TempDatabase(const TempDatabase&) = delete;
  TempDatabase& operator=(const TempDatabase&) = delete;

  bool Ok() const { return !file_.empty(); }
  const std::string& File() const { return file_; }

private:
  // Runs a program with an argument vector (no shell) and waits for it.
  static bool Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string folder_;
  std::string file_;
};

// Sets Session up to start an engine for Database when none answers (the session's
// stWorkgroup), as user dba.
inline void UsePersonalEngine(qdb::TAsaSession& Session, const TempDatabase& Database) {
  const std::string bin = host::ExecutableDir();
  // In the build tree the client library sits in ../lib; installed, the session
  // finds it on the library search path.
  if (std::filesystem::exists(bin + "/../lib/libdblib7.so")) Session.SetLibraryPath(bin + "/../lib");
  Session.SetServerType(qdb::stWorkgroup);
  Session.SetLoginDatabase(Database.File());
  Session.SetLoginUser("dba");
}

}  // namespace example
