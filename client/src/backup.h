#pragma once
// Online backup: db_backup's file and page protocol over PostgreSQL's non-exclusive
// base backup (pg_backup_start / pg_backup_stop), read through a server session of its
// own. docs/backup.md describes the files, the operations and restore.
#include "client/include/qdb_esql.h"
#include "client/src/connection.h"

#include <cstdint>
#include <filesystem>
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

// Reads a ustar archive made by the backup into the folder `root`: folders and plain
// files only, names relative and without "..". Throws Error (std::filesystem_error when
// the folder cannot be written).
void extract(const std::filesystem::path &archive, const std::filesystem::path &root);

// Makes the database file `databaseFile` (which must not exist) from the backup in
// `folder`: the data folder archive, then the log archive when there is one, then the
// WAL the copy needs. A personal engine started on it recovers to the end of the copied
// WAL. Nothing is left under `databaseFile` when it fails. Throws Error.
void restore(const std::string &folder, const std::string &databaseFile);

} // namespace qdbclient::backup
