// The log folder's retention: which WAL segments the last full backups need, and
// removing the older ones. Apart from backup.cpp, so that the tools prune without a
// server session.
#include "client/src/backup.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace qdbclient::backup {

namespace {

bool hexDigits(const std::string &s, std::size_t from, std::size_t count)
{
    return s.size() >= from + count && std::all_of(s.begin() + static_cast<std::ptrdiff_t>(from),
                                                   s.begin() + static_cast<std::ptrdiff_t>(from + count), [](char c) {
                                                       return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                                                   });
}

// The segment a file of the log folder belongs to: a segment ("<24 hex>"), one being
// copied ("<24 hex>.part"), a partial one ("<24 hex>.partial") or a backup's history
// file ("<24 hex>.<8 hex>.backup"). Timeline history files ("<8 hex>.history") and
// anything else belong to none: they stay.
bool segmentOf(const std::string &name, std::string &segment)
{
    if (!hexDigits(name, 0, 24))
        return false;
    const std::string rest = name.substr(24);
    if (rest.empty() || rest == ".part" || rest == ".partial" ||
        (rest.size() == 16 && rest[0] == '.' && hexDigits(rest, 1, 8) && rest.substr(9) == ".backup")) {
        segment = name.substr(0, 24);
        return true;
    }
    return false;
}

std::vector<std::string> records(const fs::path &file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (hexDigits(line, 0, 24))
            lines.push_back(line);
    return lines;
}

} // namespace

LogPruning pruneLog(const std::string &databaseFile, int keep)
{
    const fs::path folder = fs::path(databaseFile) / kLogFolder;
    LogPruning result;
    std::vector<std::string> backups = records(folder / kBackupRecord);
    if (keep <= 0 || backups.empty())
        return result;
    if (backups.size() > static_cast<std::size_t>(keep))
        backups.erase(backups.begin(), backups.end() - keep);
    result.keptFrom = backups.front().substr(0, 24);
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        std::string segment;
        // Segment names of one timeline sort by their position in the WAL; an older
        // timeline's sort before a newer one's.
        if (!segmentOf(entry.path().filename().string(), segment) || segment >= result.keptFrom)
            continue;
        std::error_code removed;
        if (fs::remove(entry.path(), removed))
            ++result.removed;
    }
    // The record keeps the backups it counts.
    const fs::path record = folder / kBackupRecord;
    const fs::path temporary = folder / (std::string(kBackupRecord) + ".new");
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const std::string &line : backups)
            out << line << "\n";
        if (!out)
            throw Error(code::RuntimeError, "Cannot write " + temporary.string());
    }
    fs::rename(temporary, record);
    return result;
}

LogPruning recordBackup(const std::string &databaseFile, const std::string &startSegment, const std::string &id,
                        int keep)
{
    const fs::path folder = fs::path(databaseFile) / kLogFolder;
    {
        std::ofstream out(folder / kBackupRecord, std::ios::app);
        out << startSegment << " " << id << "\n";
        if (!out)
            throw Error(code::RuntimeError, "Cannot write " + (folder / kBackupRecord).string());
    }
    return pruneLog(databaseFile, keep);
}

} // namespace qdbclient::backup
