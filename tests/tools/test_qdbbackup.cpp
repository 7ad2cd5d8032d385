// qdbbackup as a script and a person run it: exit codes and messages for wrong use and
// failures, plain progress lines into a file, a copy that --verify restores and starts,
// and the progress bar on a terminal (tmux).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PgFixture.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUser = "dba";
constexpr const char* kPassword = "Tool-pw-4";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

struct Setup {
  qdbtest::TempDir dir{"qdbtest-tools"};
  std::string database = dir.path() + "/tool.db";
  std::string run = dir.path() + "/run";
  std::string passwordFile = dir.path() + "/pw";
  std::string wrongPasswordFile = dir.path() + "/wrong-pw";
  Setup() {
    std::string output;
    if (!qdbtest::createDatabaseFile(database, kUser, kPassword, &output))
      throw std::runtime_error("qdbinit failed: " + output);
    std::ofstream(passwordFile) << kPassword << "\n";
    std::ofstream(wrongPasswordFile) << "not-it\n";
    fs::create_directory(run);
    // The engines the tool starts run in a folder of this program's own.
    setenv("QDB_RUN_DIR", run.c_str(), 1);
  }
  // No autostart: qdbbackup starts the engine of a database file it names on demand.
  std::string Connection() const { return "eng=qdbtool_" + std::to_string(getpid()) + ";dbf=" + database + ";uid=dba"; }
};

Setup& Env() {
  static Setup setup;
  return setup;
}

Outcome RunTool(const std::vector<std::string>& args) {
  const std::string out = Env().dir.path() + "/out.txt";
  const std::string err = Env().dir.path() + "/err.txt";
  std::string command = Quoted(QDB_TEST_QDBBACKUP);
  for (const std::string& a : args) command += " " + Quoted(a);
  const int status = std::system((command + " >" + out + " 2>" + err + " </dev/null").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(Qdbbackup, WrongUseAndFailuresAnswerExitCodesAndSayWhy) {
  qdbtest::TempDir target("qdbtest-tooltarget");
  const std::string c = Env().Connection();
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* words;
  };
  const std::vector<Case> cases = {
      {{}, 2, "usage"},
      {{c + ";pwd=" + kPassword, target.path()}, 2, "holds a password"},
      {{c + ";PassWord = x", target.path()}, 2, "holds a password"},
      {{c + ";\tpwd=secret", target.path()}, 2, "holds a password"},
      {{c + ";\npwd=secret", target.path()}, 2, "holds a password"},
      {{c + "; 'pwd'=x", target.path()}, 2, "qdbbackup: Parse error"},
      {{"--type", "weekly", c, target.path()}, 2, "unknown backup type weekly"},
      {{"--verify", "--type", "rename-log", c, target.path()}, 2, "--verify needs"},
      {{"--password-file", Env().dir.path() + "/none", c, target.path()}, 2, "cannot read a password"},
      {{"--pwfile", Env().passwordFile, c, Env().passwordFile}, 1, "is not a folder"},
      {{"--password-file", Env().wrongPasswordFile, c, target.path()}, 1, "the backup failed"},
  };
  for (const Case& k : cases) {
    const Outcome o = RunTool(k.args);
    EXPECT_EQ(o.code, k.code) << o.err;
    EXPECT_NE(o.err.find(k.words), std::string::npos) << o.err;
  }
  EXPECT_TRUE(Names(target.path()).empty());
}

TEST(Qdbbackup, PlainLinesIntoAFileAndAVerifiedCopy) {
  qdbtest::TempDir target("qdbtest-toolfull");
  setenv("QDB_PASSWORD", kPassword, 1);
  const Outcome o = RunTool({"--verify", Env().Connection(), target.path()});
  unsetenv("QDB_PASSWORD");
  ASSERT_EQ(o.code, 0) << o.err;
  for (const char* line : {"data.tar: ", "wal.tar: ", "log.tar: ", "verify: every checksum matches, the copy restores, "
                           "its server starts and its "})
    EXPECT_NE(o.out.find(line), std::string::npos) << o.out;
  EXPECT_EQ(o.out.find('\r'), std::string::npos) << "no terminal, no bar";
  EXPECT_EQ(Names(target.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));

  // The log is read for its rename but neither written nor shown; the older full
  // backup's log.tar in the folder goes with it.
  const Outcome rename = RunTool({"--type", "full-rename-log", "--password-file", Env().passwordFile,
                                  Env().Connection(), target.path()});
  EXPECT_EQ(rename.code, 0) << rename.err;
  EXPECT_EQ(rename.out.find("log.tar"), std::string::npos) << rename.out;
  EXPECT_NE(rename.out.find("backed up into " + target.path() + " and renamed the log"), std::string::npos)
      << rename.out;
  EXPECT_EQ(Names(target.path()), (std::set<std::string>{"data.tar", "wal.tar"}));
  const Outcome checked = RunTool({"--verify", target.path()});
  EXPECT_EQ(checked.code, 0) << checked.err;

  // A rename alone writes nothing, shows no bars and says so; its folder need not exist.
  const std::string nowhere = target.path() + "/not-made";
  const Outcome renameOnly = RunTool({"--type", "rename-log", "--pwfile", Env().passwordFile, Env().Connection(), nowhere});
  EXPECT_EQ(renameOnly.code, 0) << renameOnly.err;
  EXPECT_EQ(renameOnly.out, "qdbbackup: renamed the log: the server writes a new log segment, the database's log "
                            "folder keeps the old ones; nothing was written\n");
  EXPECT_FALSE(fs::exists(nowhere));

  // A missing target folder is made, parents too.
  const std::string deeper = target.path() + "/new/deeper";
  const Outcome made = RunTool({"--pwfile", Env().passwordFile, Env().Connection(), deeper});
  EXPECT_EQ(made.code, 0) << made.err;
  EXPECT_EQ(Names(deeper), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));
}

// On a terminal: the bar with the file, pages, percentage and rate, and the exit code.
TEST(Qdbbackup, ProgressBarOnATerminal) {
  qdbtest::TempDir target("qdbtest-tooltmux");
  const std::string socket = "qdbtest-" + std::to_string(getpid());
  const std::string command = Quoted(QDB_TEST_QDBBACKUP) + " --password-file " + Quoted(Env().passwordFile) + " " +
                              Quoted(Env().Connection()) + " " + Quoted(target.path()) +
                              "; echo EXIT=$?; sleep 600";
  const std::string tmux = "tmux -L " + socket + " ";
  ASSERT_EQ(std::system((tmux + "new-session -d -s backup -x 120 -y 20 " + Quoted(command)).c_str()), 0);
  std::string screen;
  const std::string capture = Env().dir.path() + "/screen.txt";
  for (int i = 0; i < 1200 && screen.find("EXIT=") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::system((tmux + "capture-pane -p -t backup >" + capture).c_str());
    screen = ReadFile(capture);
  }
  std::system((tmux + "kill-server").c_str());
  EXPECT_NE(screen.find("EXIT=0"), std::string::npos) << screen;
  for (const char* words : {"data.tar [####", "wal.tar [####", "log.tar [####", " pages 100% ", " pages/s",
                            "qdbbackup: backed up into"})
    EXPECT_NE(screen.find(words), std::string::npos) << words << "\n" << screen;
  EXPECT_EQ(Names(target.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));
}

}  // namespace
