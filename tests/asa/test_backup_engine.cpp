// TAsaSession::Backup end to end: the real client library (both generations) backs up
// a personal engine's database while another session writes to it; the copy restores
// with qdbinit and starts; faults leave no file under a final name and the next backup
// works; a network server's copy needs the privileges and restores.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "asa/QdbAsa.h"
#include "asa/QdbAsaLibrary_p.h"
#include "qdb_esql.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;
namespace fs = std::filesystem;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"se-backup", "shop.db", "dba", "Bk-pass-19"};

qdbtest::PersonalEngine& Env() { return qdbtest::PersonalEngine::get(kEngine); }

std::string Qdbinit() { return (fs::path(QDB_TEST_CLIENT_DIR).parent_path() / "bin" / "qdbinit").string(); }

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The server logs of an engine (in its run folder), for a failure's message.
std::string EngineLog(const std::string& engine) {
  std::string text;
  const char* run = std::getenv("QDB_RUN_DIR");
  if (!run) return text;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(run, ec))
    if (entry.path().extension() == ".log" && entry.path().string().find(engine) != std::string::npos) {
      std::ifstream in(entry.path());
      text += std::string(std::istreambuf_iterator<char>(in), {});
    }
  return text;
}

int32_t Scalar(TAsaSession& session, const std::string& sql) {
  TAsaSQL q(nullptr);
  q.SetSession(&session);
  q.SetWantExceptions(true);
  q.Execute(sql, {});
  return q.GetOutVar(host::Variant(0)).AsInteger();
}

class Backup : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return Env().session(GetParam()); }
  std::string DatabaseFile() { return Session().LoginDatabase(); }

  void SetUp() override {
    qdbtest::executeOn(Session(),
                       "CREATE TABLE IF NOT EXISTS orders (id int PRIMARY KEY, payload text NOT NULL)");
  }
};

TEST_P(Backup, FullCopyWhileAnotherSessionWritesRestoresEveryRowCommittedBefore) {
  TAsaSession& backup = Session();
  qdbtest::executeOn(backup, "TRUNCATE orders");
  qdbtest::executeOn(backup, "INSERT INTO orders SELECT g, md5(g::text) FROM generate_series(1, 20000) g");

  std::unique_ptr<TAsaSession> writer = Env().makeSession(GetParam());
  writer->Open();
  std::atomic<int> committed{20000};
  std::atomic<bool> stop{false};
  std::atomic<bool> writerEnded{false};
  std::string writerError;
  std::thread writing([&] {
    try {
      for (int id = committed + 1; !stop; ++id) {
        qdbtest::executeOn(*writer, "INSERT INTO orders VALUES (" + std::to_string(id) + ", md5('" +
                                        std::to_string(id) + "'))");
        committed = id;
      }
    } catch (const std::exception& e) {
      writerError = e.what();
    }
    writerEnded = true;
  });
  while (committed < 20050 && !writerEnded) std::this_thread::yield();

  qdbtest::TempDir folder("qdbtest-bkfull");
  const int before = committed;
  std::vector<std::string> files;
  int events = 0;
  backup.OnBackup = [&](host::TObject* sender, const std::string& file, int32_t pages, int32_t page) {
    EXPECT_EQ(sender, &backup);
    EXPECT_GE(page, 1);
    EXPECT_LE(page, pages);
    if (page == 1) files.push_back(fs::path(file).filename().string());
    ++events;
  };
  const bool done = backup.Backup(folder.path(), btFull);
  backup.OnBackup = nullptr;
  stop = true;
  writing.join();
  writer->Close();
  ASSERT_TRUE(done) << backup.LastError();
  ASSERT_EQ(writerError, "");
  EXPECT_EQ(files, (std::vector<std::string>{"data.tar", "wal.tar", "log.tar"}));
  EXPECT_GT(events, 100);
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));

  const std::string restored = folder.path() + "/restored.db";
  ASSERT_EQ(std::system((Qdbinit() + " --restore " + folder.path() + " " + restored + " >/dev/null").c_str()), 0);
  std::unique_ptr<TAsaSession> copy = Env().makeSession(GetParam());
  copy->SetLoginDatabase(restored);
  copy->SetLoginEngineName(Env().engine() + "_r");
  copy->Open();
  // Recovered from the backup's checkpoint and out of recovery: a consistent database.
  EXPECT_EQ(Scalar(*copy, "SELECT CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END"), 0);
  EXPECT_TRUE(fs::exists(restored + "/backup_label.old"));
  EXPECT_EQ(Scalar(*copy, "SELECT count(*)::int FROM orders WHERE id <= " + std::to_string(before)), before);
  EXPECT_EQ(Scalar(*copy, "SELECT count(*)::int FROM orders WHERE payload <> md5(id::text)"), 0);
  // Rows committed while the backup ran may be there too, but never with a gap before them.
  EXPECT_EQ(Scalar(*copy, "SELECT (max(id) - count(*))::int FROM orders"), 0);
  copy->Close();
  AsaLibrary().Procs.db_stop_engine(backup.CurrentSqlca(), ("eng=" + Env().engine() + "_r").c_str());
}

// A full backup that renames the log, then a rename alone: neither writes the log, the
// database file's log folder keeps the segments the server switched away from, and the
// changes made between the two replay from it onto the restored full backup.
TEST_P(Backup, RenamingTheLogLeavesTheSwitchedSegmentsInTheLogFolder) {
  TAsaSession& s = Session();
  const fs::path logFolder = fs::path(DatabaseFile()) / "querndb_log";
  qdbtest::TempDir full("qdbtest-bkrename");
  auto segments = [&] {
    std::set<std::string> names;
    if (fs::exists(logFolder))
      for (const auto& entry : fs::directory_iterator(logFolder))
        if (entry.path().filename().string().size() == 24) names.insert(entry.path().filename().string());
    return names;
  };
  qdbtest::executeOn(s, "DELETE FROM orders WHERE id > 900000");
  qdbtest::executeOn(s, "INSERT INTO orders SELECT g, md5(g::text) FROM generate_series(900001, 900100) g");
  ASSERT_TRUE(s.Backup(full.path(), btFullRenameLog)) << s.LastError();
  EXPECT_EQ(Names(full.path()), (std::set<std::string>{"data.tar", "wal.tar"}));
  const std::set<std::string> afterFull = segments();
  ASSERT_FALSE(afterFull.empty());

  qdbtest::executeOn(s, "INSERT INTO orders SELECT g, md5(g::text) FROM generate_series(900101, 900200) g");
  qdbtest::TempDir renameOnly("qdbtest-bkrenameonly");
  std::set<std::string> reported;
  s.OnBackup = [&](host::TObject*, const std::string& file, int32_t, int32_t) { reported.insert(file); };
  ASSERT_TRUE(s.Backup(renameOnly.path(), btRenameLog)) << s.LastError();
  s.OnBackup = nullptr;
  EXPECT_TRUE(Names(renameOnly.path()).empty());
  EXPECT_EQ(reported, (std::set<std::string>{renameOnly.path() + "/data.tar", renameOnly.path() + "/wal.tar",
                                             renameOnly.path() + "/log.tar"}));
  const std::set<std::string> afterRename = segments();
  EXPECT_GT(afterRename.size(), afterFull.size());
  EXPECT_TRUE(std::includes(afterRename.begin(), afterRename.end(), afterFull.begin(), afterFull.end()));
  // Consecutive: the log folder has no hole from its first segment to its last.
  const auto number = [](const std::string& name) { return std::stoull(name.substr(8), nullptr, 16); };
  uint64_t expected = number(*afterRename.begin());
  for (const std::string& name : afterRename) {
    const uint64_t n = number(name);
    EXPECT_TRUE(n == expected || n == expected + 0xFFFFFF00ULL) << name;  // the log number steps every 256
    expected = n + 1;
  }

  // Point-in-time recovery: the full backup, then the log folder's segments.
  const std::string restored = full.path() + "/replayed.db";
  ASSERT_EQ(std::system((Qdbinit() + " --restore " + full.path() + " " + restored + " >/dev/null").c_str()), 0);
  std::ofstream(restored + "/recovery.signal").flush();
  std::ofstream(restored + "/postgresql.auto.conf", std::ios::app)
      << "restore_command = 'cp \"" << logFolder.string() << "/%f\" \"%p\"'\n";
  std::unique_ptr<TAsaSession> copy = Env().makeSession(GetParam());
  copy->SetLoginDatabase(restored);
  copy->SetLoginEngineName(Env().engine() + "_p");
  copy->Open();
  // It takes read-only connections while it replays; the replay ends with a new timeline.
  const std::string recovering = "SELECT CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END";
  for (int i = 0; i < 600 && Scalar(*copy, recovering) == 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(Scalar(*copy, recovering), 0) << EngineLog(Env().engine() + "_p");
  EXPECT_EQ(Scalar(*copy, "SELECT count(*)::int FROM orders WHERE id BETWEEN 900001 AND 900200"), 200)
      << EngineLog(Env().engine() + "_p") << "log folder: " << ::testing::PrintToString(segments());
  copy->Close();
  AsaLibrary().Procs.db_stop_engine(s.CurrentSqlca(), ("eng=" + Env().engine() + "_p").c_str());
}

// Faults: each ends in a clear error with no file under a final name, and the next
// backup runs in full.
TEST_P(Backup, FaultsLeaveNoFileAndTheNextBackupWorks) {
  TAsaSession& s = Session();
  s.SetWantExceptions(true);
  const int rows = Scalar(s, "SELECT count(*)::int FROM orders");
  qdbtest::TempDir base("qdbtest-bkfaults");
  const std::string notAFolder = base.path() + "/plain-file";
  std::ofstream(notAFolder) << "x";

  struct Case {
    const char* name;
    std::string folder;
    std::function<void(int32_t page)> onPage;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing folder", base.path() + "/missing/deeper", {}, "Not able to backup to the selected media."},
      {"a file as folder", notAFolder, {}, "Not able to backup to the selected media."},
      {"handler raises", base.path(),
       [](int32_t page) {
         if (page == 3) throw std::runtime_error("the operator stopped the backup");
       },
       "the operator stopped the backup"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    s.OnBackup = [&](host::TObject*, const std::string&, int32_t, int32_t page) {
      if (c.onPage) c.onPage(page);
    };
    try {
      s.Backup(c.folder, btFull);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    s.OnBackup = nullptr;
    EXPECT_EQ(Names(base.path()), (std::set<std::string>{"plain-file"}));
  }

  // A folder that cannot be written: read-only for root too.
  const std::string readOnly = base.path() + "/read-only";
  fs::create_directory(readOnly);
  const bool root = geteuid() == 0;
  if (root)
    ASSERT_EQ(mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0) << std::strerror(errno);
  else
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    s.Backup(readOnly, btFull);
    ADD_FAILURE() << "no exception";
  } catch (const EQuernException& e) {
    EXPECT_EQ(std::string(e.what()), "Not able to backup to the selected media.");
  }
  EXPECT_TRUE(Names(readOnly).empty());
  if (root) umount(readOnly.c_str());
  fs::permissions(readOnly, fs::perms::owner_all);
  fs::remove(readOnly);

  if (root) {
    // A disk that fills part-way through the data archive.
    const std::string small = base.path() + "/small";
    fs::create_directory(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
    try {
      s.Backup(small, btFull);
      ADD_FAILURE() << "no exception";
    } catch (const EQuernException& e) {
      EXPECT_EQ(std::string(e.what()), "Not able to backup to the selected media.");
      EXPECT_EQ(s.LastError(), "Not able to backup to the selected media.");
      EXPECT_EQ(s.LastErrorCode(), 0);
    }
    EXPECT_TRUE(Names(small).empty());
    umount(small.c_str());
  } else {
    std::cout << "[ SKIPPED  ] the full-disk case needs root to mount a small tmpfs\n";
  }

  EXPECT_EQ(Scalar(s, "SELECT count(*)::int FROM orders"), rows);
  qdbtest::TempDir again("qdbtest-bkagain");
  EXPECT_TRUE(s.Backup(again.path(), btFull)) << s.LastError();
  EXPECT_EQ(Names(again.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));

  // A backup that fails after its data archive is complete leaves the older backup in
  // the folder as it was: no file of the new one replaces a file of the old.
  auto inodes = [&] {
    std::map<std::string, ino_t> found;
    for (const std::string& name : Names(again.path())) {
      struct stat st {};
      EXPECT_EQ(stat((again.path() + "/" + name).c_str(), &st), 0);
      found[name] = st.st_ino;
    }
    return found;
  };
  const std::map<std::string, ino_t> older = inodes();
  s.OnBackup = [](host::TObject*, const std::string& target, int32_t, int32_t) {
    if (target.ends_with("wal.tar")) throw std::runtime_error("stopped at the log archive");
  };
  EXPECT_THROW(s.Backup(again.path(), btFull), std::runtime_error);
  s.OnBackup = nullptr;
  EXPECT_EQ(inodes(), older);
  s.SetWantExceptions(false);
}

// The server stops while the data archive is read: the backup fails, nothing is left
// under a final name, and once the engine runs again a backup works.
TEST_P(Backup, ServerStoppedDuringTheBackupFailsIt) {
  TAsaSession& s = Session();
  const std::string dbf = DatabaseFile();
  qdbtest::TempDir target("qdbtest-bkstop");
  s.OnBackup = [&](host::TObject*, const std::string&, int32_t, int32_t page) {
    if (page != 5) return;
    std::ifstream pidFile(dbf + "/postmaster.pid");
    long pid = 0;
    pidFile >> pid;
    ASSERT_GT(pid, 0);
    kill(static_cast<pid_t>(pid), SIGINT);
    // Gone, or a zombie its parent has not reaped yet.
    auto gone = [&] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      const size_t close = line.rfind(')');
      return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    for (int i = 0; i < 600 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(gone());
  };
  EXPECT_FALSE(s.Backup(target.path(), btFull));
  s.OnBackup = nullptr;
  EXPECT_LT(s.LastErrorCode(), 0);
  EXPECT_NE(s.LastError().find("Online backup"), std::string::npos) << s.LastError();
  EXPECT_TRUE(Names(target.path()).empty());

  Env().stopEngine();
  TAsaSession& again = Session();
  EXPECT_TRUE(again.Backup(target.path(), btFull)) << again.LastError();
  EXPECT_EQ(Names(target.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));
}

// A network server: a role without the privileges hears what it lacks and gets no file;
// the superuser's backup restores into a data folder.
TEST_P(Backup, NetworkServerNamesMissingPrivilegesAndCopiesForTheSuperuser) {
  const qdbtest::PgServer& pg = qdbtest::server();
  pg.exec("DROP ROLE IF EXISTS backup_clerk; CREATE ROLE backup_clerk LOGIN PASSWORD 'clerk-pw'");
  auto network = [&](const std::string& user, const std::string& password) {
    auto s = std::make_unique<TAsaSession>(nullptr);
    s->SetLibraryPath(QDB_TEST_CLIENT_DIR);
    s->SetLibraryFile(GetParam());
    s->SetClientParams("links=tcpip(host=" + pg.host() + ";port=" + std::to_string(pg.port()) + ")");
    s->SetLoginDatabase("postgres");
    s->SetLoginUser(user);
    s->SetLoginPassword(password);
    s->Open();
    return s;
  };
  qdbtest::TempDir folder("qdbtest-bknet");
  {
    auto clerk = network("backup_clerk", "clerk-pw");
    EXPECT_FALSE(clerk->Backup(folder.path(), btFull));
    EXPECT_NE(clerk->LastError().find("REPLICATION"), std::string::npos) << clerk->LastError();
    EXPECT_NE(clerk->LastError().find("EXECUTE on pg_backup_start"), std::string::npos) << clerk->LastError();
    EXPECT_TRUE(Names(folder.path()).empty());
  }
  auto super = network(pg.user(), pg.password());
  ASSERT_TRUE(super->Backup(folder.path(), btFull)) << super->LastError();
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));
  // The client library's tests start a server on such a copy; here it restores whole.
  const std::string restored = folder.path() + "/cluster";
  ASSERT_EQ(std::system((Qdbinit() + " --restore " + folder.path() + " " + restored + " >/dev/null").c_str()), 0);
  for (const char* file : {"PG_VERSION", "backup_label", "global/pg_control", "pg_wal"})
    EXPECT_TRUE(fs::exists(fs::path(restored) / file)) << file;
}

// Whatever the server names a file, the target stays a plain name inside the folder.
TEST(BackupTargetName, IsAPlainNameInsideTheFolder) {
  const struct {
    const char* server;
    const char* target;
  } cases[] = {
      {"/srv/pg/data/data.tar", "data.tar"},
      {"C:\\db\\shop.db", "shop.db"},
      {"D:shop.log", "shop.log"},
      {"  wal.tar  ", "wal.tar"},
      {"../../etc/passwd", "passwd"},
      {"/srv/pg/..", ""},
      {"..", ""},
      {".", ""},
      {"/srv/pg/", ""},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(TAsaSession::BackupTargetName(c.server), c.target) << c.server;
}

INSTANTIATE_TEST_SUITE_P(Generations, Backup, ::testing::Values("libdblib7.so", "libdblib6.so"));

}  // namespace
