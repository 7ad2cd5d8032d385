// Connects to a personal engine made on the spot and reports the server's version.
//
// The program creates a database file with qdbinit in a temporary folder, lets a
// TAsaSession of type stWorkgroup start an engine for it (no engine answers yet),
// asks the connection for the engine version, disconnects, stops the database
// and removes the folder again.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "asa/QdbAsa.h"
#include "host/Platform.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Removes the folder and everything in it when the program leaves main.
struct TempFolder {
  std::string path;
  ~TempFolder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
  }
};

// Runs a program with an argument vector (no shell) and waits for it.
bool Run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main() {
  const std::string bin = host::ExecutableDir();
  TempFolder folder;
  std::string pattern = (fs::temp_directory_path() / "qdb-connect-XXXXXX").string();
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  folder.path = pattern;
  // The engine may run under another account (postgres, when we are root): it must
  // be able to reach the database file inside this folder.
  chmod(folder.path.c_str(), 0711);
  const std::string database = folder.path + "/demo.db";
  if (!Run({bin + "/qdbinit", "-u", "dba", database})) {
    std::fprintf(stderr, "qdbinit could not create %s\n", database.c_str());
    return 1;
  }

  try {
    qdb::TAsaSession session(nullptr);
    // In the build tree the client library sits in ../lib; installed, the
    // session finds it on the library search path.
    if (fs::exists(bin + "/../lib/libdblib7.so")) session.SetLibraryPath(bin + "/../lib");
    session.SetServerType(qdb::stWorkgroup);
    session.SetLoginDatabase(database);
    session.SetLoginUser("dba");
    session.SetConnected(true);

    std::string version, engine;
    session.GetConnectionInfo(qdb::ciEngineVersion, version);
    session.GetConnectionInfo(qdb::ciEngineName, engine);
    std::printf("Connected to engine %s, server version %s (client library %s)\n", engine.c_str(),
                version.c_str(), session.GetLibraryVersion().c_str());

    session.SetConnected(false);
    // The engine stops with the session's library; the database goes first so the
    // folder can be removed at once.
    if (!session.StopDatabase("")) std::fprintf(stderr, "%s\n", session.LastError().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
