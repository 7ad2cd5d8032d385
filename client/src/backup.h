#pragma once
// Online backup: db_backup's file and page protocol over PostgreSQL's non-exclusive
// base backup (pg_backup_start / pg_backup_stop), read through a server session of its
// own. docs/backup.md describes the files, the operations and restore.
#include "client/include/qdb_esql.h"
#include "client/src/connection.h"

#include <array>
#include <cstdint>
#include <istream>
#include <string>

namespace qdbclient::backup {

// Operation codes of db_backup.
enum Operation : int32_t {
    Start = 1,
    OpenFile = 2,
    ReadPage = 3,
    CloseFile = 4,
    End = 5,
    ReadPageRenameLog = 6,
    // The caller kept the backup (wrote and published every file): a full backup then
    // counts for the log folder's retention. Answers nothing; without files 0 and 1 read
    // through it does nothing.
    Kept = 7,
};

// File numbers.
inline constexpr int32_t kDataFile = 0;    // the data folder, as one tar archive
inline constexpr int32_t kConsistency = 1; // backup_label and the WAL the copy needs
inline constexpr int32_t kWriteFile = -1;  // not kept by this library: never opens
inline constexpr int32_t kLogFile = -2;    // the WAL since the backup started

// Bytes of data in a page; a page read answers a 16-bit length and that many bytes, so
// the caller's variable holds kPageSize + 2 bytes.
inline constexpr uint32_t kPageSize = 16384;

// Runs one operation for `conn` (its SQLCA), filling the SQLCA as db_backup answers.
// Throws Error on failure.
void run(Connection &conn, int32_t operation, int32_t fileNumber, uint32_t page, SQLDA *sqlda);

// File names of the backup in the target folder.
inline constexpr const char *kDataArchive = "data.tar";
inline constexpr const char *kConsistencyArchive = "wal.tar";
inline constexpr const char *kLogArchive = "log.tar";

// Every archive ends with a member of this name: the manifest, a text of lines
//   QuernDB backup manifest 1
//   id <the backup's id, 32 hex digits, the same in every archive of one backup>
//   file <the archive's own name: data.tar, wal.tar or log.tar>
//   members <count of the members before the manifest>
// then per member, in archive order: SHA-256 of its header and bytes (hex), its size and name.
inline constexpr const char *kManifestMember = "querndb_backup_manifest";
inline constexpr const char *kManifestFirstLine = "QuernDB backup manifest 1";

using Digest = std::array<unsigned char, 32>;
std::string hex(const Digest &digest);

// What an archive's manifest says it belongs to.
struct ManifestHead {
    std::string backupId;
    std::string file;
};

// Reads a backup archive from `in` to its end and checks all of it: every tar header
// (its checksum, size, type and a safe relative name), the zeros of the padding and the
// end blocks, and each member's SHA-256 against the manifest that ends it. `label` names
// the archive in messages. Throws Error naming the member for anything malformed or
// damaged; it reads bytes only, so it takes any input.
ManifestHead checkArchive(std::istream &in, const std::string &label);

// A restore is made in "<database file><kRestoringTag><pid>-XXXXXX" beside its target.
inline constexpr const char *kRestoringTag = ".restoring-";

// Makes the database file `databaseFile` (which must not exist) from the backup in
// `folder`: the data folder archive, then the WAL the copy needs, then the log archive
// when there is one. Every archive is checked first (checkArchive, and one backup id for
// all): nothing is written for a damaged or mixed backup. A personal engine started on
// it recovers to the end of the copied WAL. Nothing is left under `databaseFile` when
// it fails; what a killed restore of it left is removed first. Throws Error.
void restore(const std::string &folder, const std::string &databaseFile);

// The log folder (kLogFolder) of a personal engine's database file keeps every WAL
// segment the server completes. A full backup read through is recorded there, in
// kBackupRecord (a line per backup: the segment it starts in and its id), and the
// segments older than the first one the last `keep` recorded backups need are removed.
inline constexpr const char *kBackupRecord = "querndb_backups";
// The server setting that says how many full backups the log serves (postgresql.conf
// of a new database file; ALTER SYSTEM changes it): 0 keeps every segment.
inline constexpr const char *kKeepSetting = "querndb.log_keep_backups";
inline constexpr int kKeepDefault = 2;

struct LogPruning {
    std::size_t removed = 0; // files removed
    std::string keptFrom;    // the first segment kept; empty when nothing was pruned
};

// Records a full backup of `databaseFile` that starts in `startSegment`, then prunes.
LogPruning recordBackup(const std::string &databaseFile, const std::string &startSegment, const std::string &id,
                        int keep);
// Removes what the last `keep` recorded backups do not need (none when keep is 0 or
// none is recorded). Throws Error when the record cannot be written.
LogPruning pruneLog(const std::string &databaseFile, int keep);

} // namespace qdbclient::backup
