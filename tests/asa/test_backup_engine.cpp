// TAsaSession::Backup end to end: the real client library (both generations) backs up
// a personal engine's database while another session writes to it; the copy restores
// with qdbinit and starts; faults leave no file under a final name and the next backup
// works; a network server's copy needs the privileges and restores.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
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

// Most of the tests share the one engine this setup describes. Those that need a second server
// append a suffix such as _r, _p, _pg or _lg to its engine name, so that their copy starts beside
// it and can be stopped by name.
const qdbtest::PersonalEngine::Setup kEngine{"se-backup", "shop.db", "dba", "Bk-pass-19"};

qdbtest::PersonalEngine& Env() { return qdbtest::PersonalEngine::get(kEngine); }

// The tools are looked up in the bin folder beside the client library's folder: with /opt/q/lib as
// QDB_TEST_CLIENT_DIR this gives /opt/q/bin/qdbinit.
std::string Qdbinit() { return (fs::path(QDB_TEST_CLIENT_DIR).parent_path() / "bin" / "qdbinit").string(); }
std::string Qdbbackup() { return (fs::path(QDB_TEST_CLIENT_DIR).parent_path() / "bin" / "qdbbackup").string(); }

// The code stays -1 when the command did not exit by itself, for instance when a signal ended it,
// so it cannot be mistaken for one of the tools' exit codes.
struct Ran {
  int code = -1;
  std::string err;
};

// Runs a command line; its exit code and what it wrote to stderr.
Ran RunCommand(const std::string& command, const std::string& scratch) {
  // The same stderr.txt in the scratch folder is written again by each run, so its text is read
  // into the result before the next command can replace it. The scratch folder has to exist
  // already, since the shell opens the file there.
  const std::string err = scratch + "/stderr.txt";
  const int status = std::system((command + " >/dev/null 2>" + err + " </dev/null").c_str());
  std::ifstream in(err);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(std::istreambuf_iterator<char>(in), {})};
}

// Where each member's header starts in a tar archive, and its size.
struct TarEntry {
  // Offset of the member's 512-byte header from the start of the archive. The contents begin at
  // header + 512, which is why the damage cases below add 512 before they count into a member.
  int64_t header = 0;
  int64_t size = 0;
};
// Walks the archive from header to header without reading the contents. The walk ends at a block
// whose first byte is zero, as in the zero blocks that close a tar archive, or when no full header
// can be read.
std::map<std::string, TarEntry> TarMembers(const std::string& archive) {
  std::map<std::string, TarEntry> members;
  std::ifstream in(archive, std::ios::binary);
  std::array<char, 512> h{};
  for (int64_t at = 0; in.seekg(at) && in.read(h.data(), 512) && h[0] != 0;) {
    // A tar name that fills its 100 bytes has no terminating zero, so the length is bounded by
    // strnlen. Longer paths are split, with their leading part in the 155-byte prefix field at
    // 345.
    std::string name(h.data(), strnlen(h.data(), 100));
    const std::string prefix(h.data() + 345, strnlen(h.data() + 345, 155));
    if (!prefix.empty()) name = prefix + "/" + name;
    // The size is stored as octal digits, hence base 8.
    const int64_t size = std::stoll(std::string(h.data() + 124, 11), nullptr, 8);
    members[name] = {at, size};
    // Contents are padded to whole 512-byte blocks. A member of 100 bytes advances 512 + 512 =
    // 1024, one of 512 bytes also 1024, and an empty one just the 512 of its header.
    at += 512 + (size + 511) / 512 * 512;
  }
  return members;
}

// Changes the byte at `offset` of `file` (it must differ afterwards).
void FlipByte(const std::string& file, int64_t offset) {
  // Opened for reading and writing together, because output mode alone would truncate the archive.
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(offset);
  char c = 0;
  ASSERT_TRUE(f.get(c)) << file << " at " << offset;
  // Reading the byte moved the file position past it, so the position is set back. A file stream
  // also needs a seek between a read and a write.
  f.seekp(offset);
  // XOR with 1 turns the lowest bit over, so the new byte differs whatever the old one was.
  f.put(static_cast<char>(c ^ 0x01));
}

// Writes `text` into the header field at `offset` and gives the header its right checksum again.
void RewriteHeaderField(const std::string& file, int64_t header, int64_t field, const std::string& text) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  std::array<char, 512> h{};
  f.seekg(header);
  f.read(h.data(), 512);
  std::memcpy(h.data() + field, text.data(), text.size());
  // The tar checksum is the sum of the header's bytes with the checksum field itself counted as
  // eight spaces, so the field is blanked before the sum is taken.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  // Six octal digits are enough: 512 bytes of at most 255 sum to 130560, which is 377000 in octal.
  // snprintf adds the zero byte at 154, and the space at 155 completes the field.
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  f.seekp(header);
  f.write(h.data(), 512);
}

// Lists the folder's direct entries, unfinished or temporary files included. Comparing the result
// with an exact set therefore also proves that nothing else was left behind. A folder that does
// not exist makes it throw.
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

// Exceptions are switched on so that a failed statement ends the test instead of passing for a
// value. Callers cast count(*) to int because PostgreSQL returns it as a bigint.
int32_t Scalar(TAsaSession& session, const std::string& sql) {
  TAsaSQL q(nullptr);
  q.SetSession(&session);
  q.SetWantExceptions(true);
  q.Execute(sql, {});
  return q.GetOutVar(host::Variant(0)).AsInteger();
}

// The parameter is the file name of a client library, so each TEST_P runs once per library against
// the same engine. Rows in orders outlive a test, and a test that inserts fixed ids must first
// clear them or use a range of its own.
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
  // Starting from an empty table makes the ids run from 1 without a hole, which the last check on
  // the copy relies on: max(id) - count(*) is 0 then, and would be 1 if a single row in the middle
  // were lost.
  qdbtest::executeOn(backup, "TRUNCATE orders");
  qdbtest::executeOn(backup, "INSERT INTO orders SELECT g, md5(g::text) FROM generate_series(1, 20000) g");

  std::unique_ptr<TAsaSession> writer = Env().makeSession(GetParam());
  writer->Open();
  // Highest id known to be committed. It starts at the 20000 rows just inserted, so the writer
  // goes on with 20001.
  std::atomic<int> committed{20000};
  std::atomic<bool> stop{false};
  std::atomic<bool> writerEnded{false};
  std::string writerError;
  std::thread writing([&] {
    // An exception that left the thread function would terminate the whole test program. Its text
    // is kept instead, and the main thread reads it after the join.
    try {
      for (int id = committed + 1; !stop; ++id) {
        qdbtest::executeOn(*writer, "INSERT INTO orders VALUES (" + std::to_string(id) + ", md5('" +
                                        std::to_string(id) + "'))");
        // Raised only after the insert has returned, so that the number never runs ahead of the
        // rows the server has accepted.
        committed = id;
      }
    } catch (const std::exception& e) {
      writerError = e.what();
    }
    // Set on failure as well, otherwise the wait for 50 concurrent rows below would spin forever
    // after an early error in the writer.
    writerEnded = true;
  });
  while (committed < 20050 && !writerEnded) std::this_thread::yield();

  qdbtest::TempDir folder("qdbtest-bkfull");
  // Taken before the backup starts: rows up to this id must be in the copy, while later ones may
  // or may not be.
  const int before = committed;
  std::vector<std::string> files;
  int events = 0;
  backup.OnBackup = [&](host::TObject* sender, const std::string& file, int32_t pages, int32_t page) {
    EXPECT_EQ(sender, &backup);
    EXPECT_GE(page, 1);
    EXPECT_LE(page, pages);
    // Page numbers start again at 1 for each archive, so page 1 marks the start of a file and the
    // list records the order in which the archives are written.
    if (page == 1) files.push_back(fs::path(file).filename().string());
    ++events;
  };
  const bool done = backup.Backup(folder.path(), btFull);
  // The handler refers to locals of this test while the session lives on in the shared
  // environment, so it has to be detached before the test returns.
  backup.OnBackup = nullptr;
  stop = true;
  // The writer is stopped and joined before the first ASSERT, because a failing ASSERT returns
  // from the test and destroying a thread that is still joinable terminates the program.
  writing.join();
  writer->Close();
  ASSERT_TRUE(done) << backup.LastError();
  ASSERT_EQ(writerError, "");
  EXPECT_EQ(files, (std::vector<std::string>{"data.tar", "wal.tar", "log.tar"}));
  EXPECT_GT(events, 100);
  EXPECT_EQ(Names(folder.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));

  // The restored database goes inside the backup folder, which is possible only because the
  // folder's names have already been compared.
  const std::string restored = folder.path() + "/restored.db";
  ASSERT_EQ(std::system((Qdbinit() + " --restore " + folder.path() + " " + restored + " >/dev/null").c_str()), 0);
  std::unique_ptr<TAsaSession> copy = Env().makeSession(GetParam());
  copy->SetLoginDatabase(restored);
  // An engine name of its own makes the copy run on a second server beside the one that was backed
  // up. That server is stopped by this name at the end.
  copy->SetLoginEngineName(Env().engine() + "_r");
  copy->Open();
  // Recovered from the backup's checkpoint and out of recovery: a consistent database.
  EXPECT_EQ(Scalar(*copy, "SELECT CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END"), 0);
  // PostgreSQL renames backup_label to backup_label.old once it has begun recovery from it, so the
  // file shows that the copy started from the backup's own checkpoint.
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
  // WAL segment names have 24 hexadecimal digits. The length test keeps out the folder's other
  // files, such as querndb_backups with its 15 characters or the longer names of backup history
  // files.
  auto segments = [&] {
    std::set<std::string> names;
    if (fs::exists(logFolder))
      for (const auto& entry : fs::directory_iterator(logFolder))
        if (entry.path().filename().string().size() == 24) names.insert(entry.path().filename().string());
    return names;
  };
  // The test runs once per client library on the same table. Without this delete the second run
  // would hit the primary key on 900001.
  qdbtest::executeOn(s, "DELETE FROM orders WHERE id > 900000");
  qdbtest::executeOn(s, "INSERT INTO orders SELECT g, md5(g::text) FROM generate_series(900001, 900100) g");
  ASSERT_TRUE(s.Backup(full.path(), btFullRenameLog)) << s.LastError();
  EXPECT_EQ(Names(full.path()), (std::set<std::string>{"data.tar", "wal.tar"}));
  const std::set<std::string> afterFull = segments();
  ASSERT_FALSE(afterFull.empty());

  // These hundred rows are written after the full backup has ended, so the restored copy can get
  // them only from the log folder.
  qdbtest::executeOn(s, "INSERT INTO orders SELECT g, md5(g::text) FROM generate_series(900101, 900200) g");
  qdbtest::TempDir renameOnly("qdbtest-bkrenameonly");
  // A set, because the handler is called per page. The rename still reports the three targets by
  // full path although it creates none of them.
  std::set<std::string> reported;
  s.OnBackup = [&](host::TObject*, const std::string& file, int32_t, int32_t) { reported.insert(file); };
  ASSERT_TRUE(s.Backup(renameOnly.path(), btRenameLog)) << s.LastError();
  s.OnBackup = nullptr;
  EXPECT_TRUE(Names(renameOnly.path()).empty());
  EXPECT_EQ(reported, (std::set<std::string>{renameOnly.path() + "/data.tar", renameOnly.path() + "/wal.tar",
                                             renameOnly.path() + "/log.tar"}));
  const std::set<std::string> afterRename = segments();
  EXPECT_GT(afterRename.size(), afterFull.size());
  // std::includes needs both ranges sorted, which std::set guarantees. It shows that the rename
  // added segments without dropping an earlier one.
  EXPECT_TRUE(std::includes(afterRename.begin(), afterRename.end(), afterFull.begin(), afterFull.end()));
  // Consecutive: the log folder has no hole from its first segment to its last.
  const auto number = [](const std::string& name) { return std::stoull(name.substr(8), nullptr, 16); };
  uint64_t expected = number(*afterRename.begin());
  for (const std::string& name : afterRename) {
    const uint64_t n = number(name);
    // After segment FF comes segment 00 of the next log number. From 0x00000000000000FF the
    // expected value is 0x100, while the real next name reads 0x100000000, which is 0x100 +
    // 0xFFFFFF00.
    EXPECT_TRUE(n == expected || n == expected + 0xFFFFFF00ULL) << name;  // the log number steps every 256
    expected = n + 1;
  }

  // Point-in-time recovery: the full backup, then the log folder's segments.
  const std::string restored = full.path() + "/replayed.db";
  ASSERT_EQ(std::system((Qdbinit() + " --restore " + full.path() + " " + restored + " >/dev/null").c_str()), 0);
  // An empty recovery.signal makes PostgreSQL start in archive recovery and use restore_command.
  // Without it the copy would stop at the log inside the backup and lack the second hundred rows.
  std::ofstream(restored + "/recovery.signal").flush();
  // Appended, so that settings already in the file stay. PostgreSQL puts the wanted segment's name
  // in place of %f and the path to copy it to in place of %p.
  std::ofstream(restored + "/postgresql.auto.conf", std::ios::app)
      << "restore_command = 'cp \"" << logFolder.string() << "/%f\" \"%p\"'\n";
  std::unique_ptr<TAsaSession> copy = Env().makeSession(GetParam());
  copy->SetLoginDatabase(restored);
  copy->SetLoginEngineName(Env().engine() + "_p");
  copy->Open();
  // It takes read-only connections while it replays; the replay ends with a new timeline.
  const std::string recovering = "SELECT CASE WHEN pg_is_in_recovery() THEN 1 ELSE 0 END";
  // Waits up to 600 times 100 ms, one minute, for the replay to end. Counting the rows earlier
  // could see a state in the middle of it.
  for (int i = 0; i < 600 && Scalar(*copy, recovering) == 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(Scalar(*copy, recovering), 0) << EngineLog(Env().engine() + "_p");
  // 100 rows from before the full backup and 100 from after it: a result of 100 would mean that
  // the log folder's segments were not replayed.
  EXPECT_EQ(Scalar(*copy, "SELECT count(*)::int FROM orders WHERE id BETWEEN 900001 AND 900200"), 200)
      << EngineLog(Env().engine() + "_p") << "log folder: " << ::testing::PrintToString(segments());
  copy->Close();
  AsaLibrary().Procs.db_stop_engine(s.CurrentSqlca(), ("eng=" + Env().engine() + "_p").c_str());
}

// Faults: each ends in a clear error with no file under a final name, and the next
// backup runs in full.
TEST_P(Backup, FaultsLeaveNoFileAndTheNextBackupWorks) {
  TAsaSession& s = Session();
  // The cases compare exact exception texts, so failures must throw here instead of returning
  // false. The session is shared, hence the switch back at the end of the test.
  s.SetWantExceptions(true);
  const int rows = Scalar(s, "SELECT count(*)::int FROM orders");
  qdbtest::TempDir base("qdbtest-bkfaults");
  const std::string notAFolder = base.path() + "/plain-file";
  std::ofstream(notAFolder) << "x";

  struct Case {
    const char* name;
    std::string folder;
    // Empty for the cases whose folder alone makes the backup fail. Otherwise it is called with
    // each reported page and may throw.
    std::function<void(int32_t page)> onPage;
    std::string message;
  };
  const std::string media = "Not able to backup to the selected media.";
  const std::vector<Case> cases = {
      {"missing folder", base.path() + "/missing/deeper", {},
       media + " (" + base.path() + "/missing/deeper: No such file or directory)"},
      {"a file as folder", notAFolder, {}, media + " (" + notAFolder + ": Not a directory)"},
      {"handler raises", base.path(),
       [](int32_t page) {
         // By page 3 the copy is under way, so this exercises the cleanup of a started archive.
         // The handler's exception must come out of Backup with its text unchanged.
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
    // Besides partial files this would also reveal the folder "missing": a backup must not create
    // the folder it was told to write to.
    EXPECT_EQ(Names(base.path()), (std::set<std::string>{"plain-file"}));
  }

  // A folder that cannot be written: read-only for root too.
  const std::string readOnly = base.path() + "/read-only";
  fs::create_directory(readOnly);
  // Root is not held back by permission bits, so as root a read-only tmpfs is mounted, and
  // otherwise the write permission is taken away. The system's error text differs accordingly.
  const bool root = geteuid() == 0;
  if (root)
    ASSERT_EQ(mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1m"), 0) << std::strerror(errno);
  else
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  try {
    s.Backup(readOnly, btFull);
    ADD_FAILURE() << "no exception";
  } catch (const EQuernException& e) {
    EXPECT_EQ(std::string(e.what()),
              media + " (" + readOnly + "/data.tar: " + (root ? "Read-only file system" : "Permission denied") + ")");
  }
  EXPECT_TRUE(Names(readOnly).empty());
  // Unmounted before the folder is removed, since a mount point cannot be deleted.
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
      const std::string message = e.what();
      // The name of the partial file ends in a part that changes from run to run, so only the
      // beginning and the end of the message are compared. rfind with position 0 tests for a
      // prefix.
      EXPECT_EQ(message.rfind(media + " (" + small + "/data.tar.partial-", 0), 0) << message;
      EXPECT_TRUE(message.ends_with(": No space left on device)")) << message;
      EXPECT_EQ(s.LastError(), message);
      // The failure lies on the client's side, in writing the file, so there is a message but no
      // server error code. A lost server gives a negative code instead, as the test after this one
      // checks.
      EXPECT_EQ(s.LastErrorCode(), 0);
    }
    EXPECT_TRUE(Names(small).empty());
    umount(small.c_str());
  } else {
    std::cout << "[ SKIPPED  ] the full-disk case needs root to mount a small tmpfs\n";
  }

  EXPECT_EQ(Scalar(s, "SELECT count(*)::int FROM orders"), rows);
  // What a killed backup left goes with the next one; other files stay.
  qdbtest::TempDir again("qdbtest-bkagain");
  // Carries an archive's name followed by .partial-, the form of the backup's own unfinished
  // files. The second file shares just the word partial and belongs to the user.
  std::ofstream(again.path() + "/data.tar.partial-4194999-Ab3dE9") << "left by a killed backup";
  std::ofstream(again.path() + "/notes.partial-keep") << "the user's";
  EXPECT_TRUE(s.Backup(again.path(), btFull)) << s.LastError();
  fs::remove(again.path() + "/notes.partial-keep");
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
    // The archives come in the order data, wal, log, so when wal.tar is first reported the new
    // data archive has been written but the backup as a whole has not succeeded.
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
    // PostgreSQL keeps the process id of its main process in the first line of postmaster.pid.
    std::ifstream pidFile(dbf + "/postmaster.pid");
    long pid = 0;
    pidFile >> pid;
    // Guards the kill below: with a process id of 0 the signal would go to the test's own process
    // group. An ASSERT inside this lambda leaves only the lambda, not the test.
    ASSERT_GT(pid, 0);
    // SIGINT asks PostgreSQL for a fast shutdown, which drops the open connections instead of
    // waiting for the backup's session to end.
    kill(static_cast<pid_t>(pid), SIGINT);
    // Gone, or a zombie its parent has not reaped yet.
    auto gone = [&] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return true;
      // The program name stands in parentheses and may itself hold spaces or a parenthesis, so the
      // last one is searched for. The state letter follows two places on: in "812 (a b) Z 1" the
      // parenthesis is at 8 and Z at 10.
      const size_t close = line.rfind(')');
      return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    };
    // Blocking here until the server is gone, for at most a minute, makes sure that the backup's
    // next read meets a stopped server.
    for (int i = 0; i < 600 && !gone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(gone());
  };
  EXPECT_FALSE(s.Backup(target.path(), btFull));
  s.OnBackup = nullptr;
  EXPECT_LT(s.LastErrorCode(), 0);
  EXPECT_NE(s.LastError().find("Online backup"), std::string::npos) << s.LastError();
  EXPECT_TRUE(Names(target.path()).empty());

  // The session is asked for anew after the engine has been stopped, so the second backup runs on
  // a connection to a restarted engine. It uses the same folder, which must have been left usable.
  Env().stopEngine();
  TAsaSession& again = Session();
  EXPECT_TRUE(again.Backup(target.path(), btFull)) << again.LastError();
  EXPECT_EQ(Names(target.path()), (std::set<std::string>{"data.tar", "wal.tar", "log.tar"}));
}

// A network server: a role without the privileges hears what it lacks and gets no file;
// the superuser's backup restores into a data folder.
TEST_P(Backup, NetworkServerNamesMissingPrivilegesAndCopiesForTheSuperuser) {
  const qdbtest::PgServer& pg = qdbtest::server();
  // Roles belong to the server and survive the test, so the run for the second client library has
  // to drop the one left by the first. The new role can log in but gets no further privileges.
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
    // Both missing privileges must be named in the one message, so that an administrator can grant
    // them together.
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

// A backup damaged anywhere that matters (a tar header, a heap page, the commit log, a
// WAL segment, its manifest, a size field, a cut), or files of two backups side by
// side: restore refuses it naming the file and member before it writes anything, and
// qdbbackup --verify refuses it too.
TEST(BackupChecks, DamagedOrMixedBackupsAreRefusedByRestoreAndVerify) {
  TAsaSession& s = Env().session("libdblib7.so");
  s.SetWantExceptions(true);
  // This test does not use the fixture whose SetUp creates the table, so it makes sure of it here.
  // ON CONFLICT DO NOTHING lets the insert pass over rows that are already there.
  qdbtest::executeOn(s, "CREATE TABLE IF NOT EXISTS orders (id int PRIMARY KEY, payload text NOT NULL)");
  qdbtest::executeOn(s, "INSERT INTO orders SELECT g, md5(g::text) FROM generate_series(700001, 705000) g "
                        "ON CONFLICT DO NOTHING");
  TAsaSQL q(nullptr);
  q.SetSession(&s);
  q.SetWantExceptions(true);
  // The path is relative to the data folder, the same form as the member names in data.tar, so it
  // serves directly as a key into the map.
  q.Execute("SELECT pg_relation_filepath('orders')", {});
  const std::string heap = q.GetOutVar(host::Variant(0)).AsString();
  qdbtest::TempDir base("qdbtest-bkdamage");
  const std::string first = base.path() + "/first";
  const std::string second = base.path() + "/second";
  fs::create_directory(first);
  fs::create_directory(second);
  ASSERT_TRUE(s.Backup(first, btFull)) << s.LastError();
  qdbtest::executeOn(s, "INSERT INTO orders VALUES (705001, 'between the two backups')");
  ASSERT_TRUE(s.Backup(second, btFull)) << s.LastError();
  s.SetWantExceptions(false);

  // The offsets are read from the first backup once. They hold for each case, because a case
  // damages a fresh copy of exactly these archives.
  const std::map<std::string, TarEntry> data = TarMembers(first + "/data.tar");
  const std::map<std::string, TarEntry> wal = TarMembers(first + "/wal.tar");
  ASSERT_TRUE(data.count(heap) && data.count("pg_xact/0000") && data.count("querndb_backup_manifest")) << heap;
  // The heap case flips byte 8192 + 4000 = 12192 of the table's file, in its second page. One page
  // alone would put that offset outside the member.
  ASSERT_GT(data.at(heap).size, 8192);
  const auto segment = std::find_if(wal.begin(), wal.end(), [](const auto& m) { return m.first.rfind("pg_wal/", 0) == 0; });
  ASSERT_NE(segment, wal.end());
  const std::string dataTar = "data.tar";
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> damage;
    std::vector<std::string> words;
  };
  // Each case pairs one kind of damage with the words both tools must print. The flips aim at a
  // chosen spot: header + 3 lies in the name field and breaks the header's checksum, header + 512
  // + n is byte n of the contents, and the cut leaves 100 bytes of the table.
  const std::vector<Case> cases = {
      {"a tar header", [&](const std::string& f) { FlipByte(f + "/data.tar", data.begin()->second.header + 3); },
       {"data.tar has a damaged header", "its checksum does not match"}},
      {"a heap page", [&](const std::string& f) { FlipByte(f + "/data.tar", data.at(heap).header + 512 + 8192 + 4000); },
       {"data.tar is damaged: the member " + heap + " does not match its checksum"}},
      {"the commit log", [&](const std::string& f) { FlipByte(f + "/data.tar", data.at("pg_xact/0000").header + 512 + 1); },
       {"data.tar is damaged: the member pg_xact/0000 does not match its checksum"}},
      {"a WAL segment", [&](const std::string& f) { FlipByte(f + "/wal.tar", segment->second.header + 512 + 20000); },
       {"wal.tar is damaged: the member " + segment->first + " does not match its checksum"}},
      {"the manifest", [&](const std::string& f) {
         FlipByte(f + "/data.tar", data.at("querndb_backup_manifest").header + 512 + 200); },
       {"data.tar"}},
      {"the padding", [&](const std::string& f) {
         const TarEntry& m = data.at("PG_VERSION");
         // Hits the second padding byte. With a size of 3 the contents are bytes 0 to 2, the
         // padding runs from 3 to 511, and byte 4 is changed, so no member's contents differ.
         FlipByte(f + "/data.tar", m.header + 512 + m.size + 1); },
       {"data.tar is damaged in the padding after PG_VERSION"}},
      {"a size field that is no number",
       [&](const std::string& f) { RewriteHeaderField(f + "/data.tar", data.at("pg_xact/0000").header, 124, "00000x00000"); },
       {"data.tar has a damaged size field in the header of pg_xact/0000"}},
      {"a cut archive", [&](const std::string& f) { fs::resize_file(f + "/data.tar", data.at(heap).header + 512 + 100); },
       {"data.tar ends inside " + heap}},
      {"files of two backups", [&](const std::string& f) { fs::copy_file(second + "/wal.tar", f + "/wal.tar", fs::copy_options::overwrite_existing); },
       {"mixes two backups: wal.tar is of backup"}},
      {"a log of another backup", [&](const std::string& f) { fs::copy_file(second + "/log.tar", f + "/log.tar", fs::copy_options::overwrite_existing); },
       {"mixes two backups: log.tar is of backup"}},
      {"one archive in place of another", [&](const std::string& f) { fs::copy_file(f + "/log.tar", f + "/wal.tar", fs::copy_options::overwrite_existing); },
       {"wal.tar is the log.tar of a backup"}},
  };
  // The undamaged copy restores, and verifies.
  const Ran clean = RunCommand(Qdbinit() + " --restore " + first + " " + base.path() + "/clean.db", base.path());
  EXPECT_EQ(clean.code, 0) << clean.err;
  const Ran verified = RunCommand(Qdbbackup() + " --verify " + first, base.path());
  EXPECT_EQ(verified.code, 0) << verified.err;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = base.path() + "/case";
    // A fresh copy for each case, so that damage does not add up. The backup folder is flat, which
    // is why a copy without the recursive option is enough.
    fs::remove_all(folder);
    fs::copy(first, folder);
    c.damage(folder);
    const std::string restored = base.path() + "/restored.db";
    const Ran restore = RunCommand(Qdbinit() + " --restore " + folder + " " + restored, base.path());
    EXPECT_EQ(restore.code, 1) << restore.err;
    for (const std::string& words : c.words) EXPECT_NE(restore.err.find(words), std::string::npos) << restore.err;
    // With the GNU library a std::stoll failure carries just the text "stoll". Finding it would
    // mean that a raw conversion error had reached the user instead of a proper message.
    EXPECT_EQ(restore.err.find("stoll"), std::string::npos) << restore.err;
    EXPECT_FALSE(fs::exists(restored));
    // Neither the target nor a temporary folder marked .restoring- beside it may remain after a
    // refusal.
    for (const auto& entry : fs::directory_iterator(base.path()))
      EXPECT_EQ(entry.path().filename().string().find(".restoring-"), std::string::npos) << entry.path();
    const Ran verify = RunCommand(Qdbbackup() + " --verify " + folder, base.path());
    // A refused verification exits with 3, while a refused restore exits with 1.
    EXPECT_EQ(verify.code, 3) << verify.err;
    for (const std::string& words : c.words) EXPECT_NE(verify.err.find(words), std::string::npos) << verify.err;
  }
}

// A page damaged in the database itself is copied as it is (the checksums of the
// backup match), but the database file has data checksums and --verify reads every
// table of the restored copy: the damaged page is found.
TEST(BackupChecks, VerifyReadsEveryTableAndFindsADamagedPage) {
  qdbtest::TempDir base("qdbtest-bkpage");
  // A database file of its own, because this test destroys a page and the shared engine's database
  // has to stay intact for the others.
  const std::string dbf = base.path() + "/paged.db";
  std::string output;
  ASSERT_TRUE(qdbtest::createDatabaseFile(dbf, kEngine.user, kEngine.password, &output)) << output;
  const std::string engine = Env().engine() + "_pg";
  auto open = [&] {
    std::unique_ptr<TAsaSession> s = Env().makeSession("libdblib7.so");
    s->SetLoginDatabase(dbf);
    s->SetLoginEngineName(engine);
    s->SetWantExceptions(true);
    s->Open();
    return s;
  };
  std::string heap;
  {
    std::unique_ptr<TAsaSession> s = open();
    TAsaSQL q(nullptr);
    q.SetSession(s.get());
    q.SetWantExceptions(true);
    q.Execute("SELECT current_setting('data_checksums')", {});
    EXPECT_EQ(q.GetOutVar(host::Variant(0)).AsString(), "on");
    qdbtest::executeOn(*s, "CREATE TABLE notes (id int, body text)");
    // 2000 rows of more than 50 bytes need over 100000 bytes, so the table certainly has the
    // second page that is damaged later.
    qdbtest::executeOn(*s, "INSERT INTO notes SELECT g, repeat('n', 50) FROM generate_series(1, 2000) g");
    qdbtest::executeOn(*s, "CHECKPOINT");
    q.Execute("SELECT pg_relation_filepath('notes')", {});
    heap = q.GetOutVar(host::Variant(0)).AsString();
    // The server must be down before its file is changed. A running one could still hold the page
    // in memory and write the good copy back over the damage.
    AsaLibrary().Procs.db_stop_engine(s->CurrentSqlca(), ("eng=" + engine).c_str());
  }
  // Byte 13192 of the file: divided by 8192 this is block 1, the number expected in the message at
  // the end.
  FlipByte(dbf + "/" + heap, 8192 + 5000);
  const std::string folder = base.path() + "/backup";
  fs::create_directory(folder);
  {
    std::unique_ptr<TAsaSession> s = open();
    ASSERT_TRUE(s->Backup(folder, btFull)) << s->LastError();
    AsaLibrary().Procs.db_stop_engine(s->CurrentSqlca(), ("eng=" + engine).c_str());
  }
  const Ran verify = RunCommand(Qdbbackup() + " --verify " + folder, base.path());
  EXPECT_EQ(verify.code, 3) << verify.err;
  EXPECT_NE(verify.err.find("the table notes of database paged cannot be read"), std::string::npos) << verify.err;
  EXPECT_NE(verify.err.find("invalid page in block 1"), std::string::npos) << verify.err;
}

// The log folder keeps what the last full backups need: the database file's setting
// querndb.log_keep_backups says how many, every full backup prunes what is older,
// qdbbackup --prune-log prunes by hand, and archive_mode (a setting of the file too)
// switches the archiving off.
TEST(BackupChecks, LogFolderKeepsWhatTheLastFullBackupsNeed) {
  qdbtest::TempDir base("qdbtest-bklog");
  const std::string dbf = base.path() + "/logged.db";
  std::string output;
  ASSERT_TRUE(qdbtest::createDatabaseFile(dbf, kEngine.user, kEngine.password, &output)) << output;
  const std::string engine = Env().engine() + "_lg";
  auto open = [&] {
    std::unique_ptr<TAsaSession> s = Env().makeSession("libdblib7.so");
    s->SetLoginDatabase(dbf);
    s->SetLoginEngineName(engine);
    s->SetWantExceptions(true);
    s->Open();
    return s;
  };
  std::unique_ptr<TAsaSession> s = open();
  // Refers to the variable s and not to the session in it, so it goes on working after s is
  // replaced by a newly opened session further down.
  auto text = [&](const std::string& sql) {
    TAsaSQL q(nullptr);
    q.SetSession(s.get());
    q.SetWantExceptions(true);
    q.Execute(sql, {});
    return q.GetOutVar(host::Variant(0)).AsString();
  };
  EXPECT_EQ(text("SELECT current_setting('archive_mode')"), "on");
  EXPECT_EQ(text("SELECT current_setting('querndb.log_keep_backups')"), "2");
  const fs::path log = fs::path(dbf) / "querndb_log";
  auto segments = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(log))
      if (entry.path().filename().string().size() == 24) names.insert(entry.path().filename().string());
    return names;
  };
  // Three more segments, each archived.
  qdbtest::executeOn(*s, "CREATE TABLE filler (n int)");
  // Each round writes something first, because PostgreSQL does not switch to a new segment if
  // nothing was logged since the last switch. Archiving runs in the background, so the file is
  // awaited for up to 300 times 20 ms, 6 seconds.
  auto produce = [&] {
    for (int i = 0; i < 3; ++i) {
      qdbtest::executeOn(*s, "INSERT INTO filler SELECT generate_series(1, 1000)");
      const std::string switched = text("SELECT pg_walfile_name(pg_switch_wal())");
      for (int wait = 0; wait < 300 && !fs::exists(log / switched); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_TRUE(fs::exists(log / switched)) << switched;
    }
  };
  // The first 24 characters of the last line in querndb_backups are a segment name, the oldest one
  // the latest full backup needs. If the file is missing or empty the result is empty.
  auto lastRecorded = [&] {
    std::ifstream in(log / "querndb_backups");
    std::string line, last;
    while (std::getline(in, line)) last = line;
    return last.substr(0, 24);
  };
  qdbtest::executeOn(*s, "ALTER SYSTEM SET querndb.log_keep_backups = 1");
  // ALTER SYSTEM only writes the setting to a file. The running server takes it over with this
  // reload.
  text("SELECT pg_reload_conf()::text");
  qdbtest::TempDir folder("qdbtest-bklogs");
  produce();
  ASSERT_TRUE(s->Backup(folder.path(), btFull)) << s->LastError();
  produce();
  // Taken before the second backup, so that the check below can show there really were older
  // segments to prune.
  const std::set<std::string> beforeSecond = segments();
  ASSERT_TRUE(s->Backup(folder.path(), btFullRenameLog)) << s->LastError();
  const std::string second = lastRecorded();
  ASSERT_FALSE(beforeSecond.empty());
  EXPECT_LT(*beforeSecond.begin(), second) << "there was something to prune";
  // The names have a fixed width and uppercase hexadecimal digits, so on one timeline their order
  // as text is the order of the log, and the set's first element is the oldest segment.
  EXPECT_GE(*segments().begin(), second) << ::testing::PrintToString(segments());
  EXPECT_TRUE(segments().count(second)) << second;

  // 0 keeps everything.
  qdbtest::executeOn(*s, "ALTER SYSTEM SET querndb.log_keep_backups = 0");
  text("SELECT pg_reload_conf()::text");
  produce();
  const std::set<std::string> beforeThird = segments();
  ASSERT_TRUE(s->Backup(folder.path(), btFull)) << s->LastError();
  const std::set<std::string> afterThird = segments();
  // Tests for inclusion and not for equality, since the backup itself may add segments to the
  // folder.
  EXPECT_TRUE(std::includes(afterThird.begin(), afterThird.end(), beforeThird.begin(), beforeThird.end()));

  // By hand: what the last full backup needs stays.
  const Ran pruned = RunCommand(Qdbbackup() + " --prune-log 1 " + dbf, base.path());
  EXPECT_EQ(pruned.code, 0) << pruned.err;
  EXPECT_GE(*segments().begin(), lastRecorded()) << ::testing::PrintToString(segments());
  EXPECT_LT(segments().size(), afterThird.size());

  // Switched off, the server archives nothing more.
  qdbtest::executeOn(*s, "ALTER SYSTEM SET archive_mode = off");
  // PostgreSQL reads archive_mode only at server start, so here a reload would not do and the
  // engine is stopped and opened again.
  AsaLibrary().Procs.db_stop_engine(s->CurrentSqlca(), ("eng=" + engine).c_str());
  s = open();
  EXPECT_EQ(text("SELECT current_setting('archive_mode')"), "off");
  const std::set<std::string> before = segments();
  qdbtest::executeOn(*s, "INSERT INTO filler SELECT generate_series(1, 1000)");
  text("SELECT pg_walfile_name(pg_switch_wal())");
  // The absence of a file cannot be awaited, so the archiver is given half a second in which it
  // could have copied the switched segment.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(segments(), before);
  AsaLibrary().Procs.db_stop_engine(s->CurrentSqlca(), ("eng=" + engine).c_str());
}

// Whatever the server names a file, the target stays a plain name inside the folder.
TEST(BackupTargetName, IsAPlainNameInsideTheFolder) {
  // The last part after a slash, backslash or drive colon counts, with surrounding blanks removed:
  // "../../etc/passwd" gives "passwd". Where that part is empty, "." or "..", the result is empty
  // and not a name that points at a folder.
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

// Runs the Backup tests once for each library file. The BackupChecks and BackupTargetName tests
// take no parameter and run once.
INSTANTIATE_TEST_SUITE_P(Generations, Backup, ::testing::Values("libdblib7.so", "libdblib6.so"));

}  // namespace
