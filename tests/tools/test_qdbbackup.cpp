// qdbbackup as a script and a person run it: exit codes and messages for wrong use and
// failures, plain progress lines into a file, a copy that --verify restores and starts,
// and the progress bar on a terminal (tmux).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "asa/QdbAsa.h"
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

std::string Bin(const char* tool) { return (fs::path(QDB_TEST_QDBBACKUP).parent_path() / tool).string(); }

// A tool started as its own process, its output into files; TMPDIR as given.
pid_t Spawn(const std::vector<std::string>& args, const std::string& tmp, const std::string& output) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!tmp.empty()) setenv("TMPDIR", tmp.c_str(), 1);
    const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits up to `seconds` for `done`.
bool WaitFor(const std::function<bool()>& done, double seconds) {
  for (int i = 0; i < seconds * 500; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

// Entries of `folder` whose name holds `part`.
std::vector<std::string> Holding(const std::string& folder, const std::string& part) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (entry.path().filename().string().find(part) != std::string::npos) found.push_back(entry.path().string());
  return found;
}

// A database file large enough that its backup, restore and verification take a while.
struct Large {
  std::string database = Env().dir.path() + "/large.db";
  std::string backup = Env().dir.path() + "/large-backup";
  Large() {
    std::string output;
    if (!qdbtest::createDatabaseFile(database, kUser, kPassword, &output))
      throw std::runtime_error("qdbinit failed: " + output);
    const std::string fill = Quoted(Bin("qdbsql")) + " --pwfile " + Quoted(Env().passwordFile) +
                             " -c \"create table bulk as select g, repeat(md5(g::text), 30) as t from "
                             "generate_series(1, 200000) g\" " + Quoted(Connection()) + " >/dev/null";
    if (std::system(fill.c_str()) != 0) throw std::runtime_error("cannot fill " + database);
    if (RunTool({"--pwfile", Env().passwordFile, Connection(), backup}).code != 0)
      throw std::runtime_error("cannot back up " + database);
  }
  std::string Connection() const { return "eng=qdblarge_" + std::to_string(getpid()) + ";dbf=" + database + ";uid=dba"; }
};

Large& LargeEnv() {
  static Large large;
  return large;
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

// The user written in the connection string is the one that logs in: a role without
// the backup privileges is refused as itself, not logged in as the database's
// default user in its place.
TEST(Qdbbackup, TheUserOfTheConnectionStringLogsIn) {
  {
    qdb::TAsaSession admin(nullptr);
    admin.SetLibraryPath(QDB_TEST_CLIENT_DIR);
    // The engine runs only while someone uses it: this session starts it when it must.
    admin.SetClientParams("autostart=yes;" + Env().Connection());
    admin.SetLoginPassword(kPassword);
    admin.Open();
    qdb::TAsaSQL q(nullptr);
    q.SetSession(&admin);
    q.SetWantExceptions(true);
    q.ExecuteImmediate("drop role if exists clerk");
    q.ExecuteImmediate("create role clerk login password 'Clerk-pw-2'");
  }
  const std::string clerkPassword = Env().dir.path() + "/clerk-pw";
  std::ofstream(clerkPassword) << "Clerk-pw-2\n";
  qdbtest::TempDir target("qdbtest-toolclerk");
  const Outcome o = RunTool({"--password-file", clerkPassword, Env().Connection() + ";UserID=clerk", target.path()});
  EXPECT_EQ(o.code, 1) << o.err;
  EXPECT_NE(o.err.find("REPLICATION"), std::string::npos) << o.err;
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

// One backup at a time writes into a folder: one that finds it taken is refused, and two
// started together leave one whole backup (restore takes it).
TEST(Qdbbackup, TwoBackupsIntoOneFolderLeaveOneWholeBackup) {
  qdbtest::TempDir target("qdbtest-toollock");
  {
    const int held = open(target.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const Outcome refused = RunTool({"--pwfile", Env().passwordFile, Env().Connection(), target.path()});
    close(held);
    EXPECT_EQ(refused.code, 1) << refused.err;
    EXPECT_NE(refused.err.find("Not able to backup to the selected media. (" + target.path() +
                               ": another backup is writing into it)"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(Names(target.path()).empty());
  }
  // The second starts while the first writes its data archive (the first runs the
  // engine both use).
  for (int round = 0; round < 2; ++round) {
    const std::string said = Env().dir.path() + "/lock-";
    const pid_t first = Spawn({QDB_TEST_QDBBACKUP, "--pwfile", Env().passwordFile, LargeEnv().Connection(), target.path()},
                              "", said + "1.txt");
    ASSERT_TRUE(WaitFor([&] { return !Holding(target.path(), ".partial-").empty(); }, 30)) << ReadFile(said + "1.txt");
    const pid_t second = Spawn({QDB_TEST_QDBBACKUP, "--pwfile", Env().passwordFile, LargeEnv().Connection(), target.path()},
                               "", said + "2.txt");
    int firstStatus = 0, secondStatus = 0;
    waitpid(second, &secondStatus, 0);
    waitpid(first, &firstStatus, 0);
    EXPECT_EQ(WEXITSTATUS(firstStatus), 0) << ReadFile(said + "1.txt");
    EXPECT_EQ(WEXITSTATUS(secondStatus), 1) << ReadFile(said + "2.txt");
    EXPECT_NE(ReadFile(said + "2.txt").find("another backup is writing into it"), std::string::npos)
        << ReadFile(said + "2.txt");
    EXPECT_EQ(Names(target.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));
  }
  const Outcome restored = RunTool({"--verify", target.path()});
  EXPECT_EQ(restored.code, 0) << restored.err;
}

// Interrupted by a signal, even SIGKILL, qdbbackup leaves no partial file in its folder.
TEST(Qdbbackup, InterruptedBackupLeavesNoPartialFile) {
  qdbtest::TempDir target("qdbtest-toolsignal");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = Spawn({QDB_TEST_QDBBACKUP, "--pwfile", Env().passwordFile, LargeEnv().Connection(), target.path()},
                            "", Env().dir.path() + "/signal.txt");
    ASSERT_TRUE(WaitFor([&] { return !Holding(target.path(), ".partial-").empty(); }, 30));
    kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_TRUE(WaitFor([&] { return Holding(target.path(), ".partial-").empty(); }, 10))
        << ::testing::PrintToString(Holding(target.path(), ".partial-"));
    EXPECT_TRUE(Names(target.path()).empty());
  }
}

// Interrupted while it verifies, qdbbackup leaves neither the verification server nor
// the copy under $TMPDIR.
TEST(Qdbbackup, InterruptedVerifyLeavesNoServerAndNoCopy) {
  for (int sig : {SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    qdbtest::TempDir tmp("qdbtest-tooltmp");
    const pid_t pid = Spawn({QDB_TEST_QDBBACKUP, "--verify", LargeEnv().backup}, tmp.path(), Env().dir.path() + "/verify.txt");
    pid_t server = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
          for (const std::string& work : Holding(tmp.path(), "qdbbackup-verify-")) {
            std::ifstream pidFile(work + "/verify.db/postmaster.pid");
            long found = 0;
            if (pidFile >> found && found > 0) server = static_cast<pid_t>(found);
          }
          return server > 0;
        },
        60))
        << ReadFile(Env().dir.path() + "/verify.txt");
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(WaitFor([&] { return !Alive(server) && Holding(tmp.path(), "qdbbackup-verify-").empty(); }, 20))
        << "server " << server << (Alive(server) ? " runs" : " ended") << "; "
        << ::testing::PrintToString(Holding(tmp.path(), ""));
  }
}

// qdbinit --restore interrupted by a signal leaves nothing beside its target; what a
// killed restore left (its process gone) goes with the next restore of that target.
TEST(Qdbinit, InterruptedRestoreLeavesNothingBehind) {
  qdbtest::TempDir place("qdbtest-toolrestore");
  const std::string restored = place.path() + "/restored.db";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    const pid_t pid = Spawn({Bin("qdbinit"), "--restore", LargeEnv().backup, restored}, "", Env().dir.path() + "/restore.txt");
    ASSERT_TRUE(WaitFor([&] { return !Holding(place.path(), ".restoring-").empty(); }, 30))
        << ReadFile(Env().dir.path() + "/restore.txt");
    kill(pid, sig);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(WaitFor([&] { return Names(place.path()).empty(); }, 10))
        << ::testing::PrintToString(Names(place.path()));
  }
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string left = restored + ".restoring-" + std::to_string(ended) + "-Xy12Ab";
  fs::create_directories(left + "/base");
  const std::string other = place.path() + "/other.db.restoring-" + std::to_string(ended) + "-Xy12Ab";
  fs::create_directory(other);
  const Outcome o = [&] {
    const int status = std::system((Quoted(Bin("qdbinit")) + " --restore " + Quoted(LargeEnv().backup) + " " +
                                    Quoted(restored) + " >/dev/null 2>&1").c_str());
    return Outcome{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", ""};
  }();
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(Names(place.path()), (std::set<std::string>{"restored.db", fs::path(other).filename().string()}));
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
