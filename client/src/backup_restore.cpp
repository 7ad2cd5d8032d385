// Restore: a database file from the archives of an online backup. Apart from backup.cpp,
// so that qdbinit links it without the client's connection machinery.
#include "client/src/backup.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <stdlib.h>
#include <string.h>

#include <cstring>

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace qdbclient::backup {

namespace {

constexpr int64_t kBlock = 512;
constexpr int64_t kChunk = 1024 * 1024;

int64_t padded(int64_t size)
{
    return (size + kBlock - 1) / kBlock * kBlock;
}

// A header's size field: octal digits, with blanks or NULs around them; -1 when it is
// none.
int64_t memberSize(const char *field)
{
    std::string_view digits(field, strnlen(field, 12));
    while (!digits.empty() && digits.back() == ' ')
        digits.remove_suffix(1);
    while (!digits.empty() && digits.front() == ' ')
        digits.remove_prefix(1);
    int64_t size = -1;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 8);
    if (digits.empty() || digits.front() == '-' || ec != std::errc() || end != digits.data() + digits.size())
        return -1;
    return size;
}

} // namespace

void extract(const fs::path &archive, const fs::path &root)
{
    std::ifstream in(archive, std::ios::binary);
    if (!in)
        throw Error(code::DatabaseNotFound, "Cannot read the backup file " + archive.string());
    std::array<char, kBlock> h{};
    std::vector<char> buffer(kChunk);
    while (in.read(h.data(), kBlock)) {
        if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; }))
            return;
        if (std::memcmp(h.data() + 257, "ustar", 5) != 0)
            throw Error(code::RuntimeError, archive.string() + " is not a backup archive");
        const std::string prefix(h.data() + 345, strnlen(h.data() + 345, 155));
        std::string name(h.data(), strnlen(h.data(), 100));
        if (!prefix.empty())
            name = prefix + "/" + name;
        const int64_t size = memberSize(h.data() + 124);
        if (size < 0)
            throw Error(code::RuntimeError, archive.string() + " gives " + name + " no valid size");
        const fs::path relative = fs::path(name).lexically_normal();
        if (relative.is_absolute() || relative.empty() || *relative.begin() == "..")
            throw Error(code::RuntimeError, archive.string() + " holds the unsafe name " + name);
        const fs::path target = root / relative;
        if (h[156] == '5') {
            fs::create_directories(target);
            fs::permissions(target, fs::perms::owner_all);
            continue;
        }
        if (h[156] != '0' && h[156] != '\0')
            throw Error(code::RuntimeError, archive.string() + " holds " + name + ", which is no plain file");
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        int64_t left = size;
        while (left > 0 && out) {
            const std::streamsize n = static_cast<std::streamsize>(std::min<int64_t>(left, kChunk));
            if (!in.read(buffer.data(), n))
                throw Error(code::RuntimeError, archive.string() + " ends inside " + name);
            out.write(buffer.data(), n);
            left -= n;
        }
        out.close();
        if (!out)
            throw Error(code::RuntimeError, "Cannot write " + target.string());
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        in.ignore(padded(size) - size);
    }
    throw Error(code::RuntimeError, archive.string() + " ends before its end blocks: the backup is incomplete");
}

namespace {

void handOverAll(const fs::path &root, const Account &account)
{
    handOver(root.string(), account);
    for (const auto &entry : fs::recursive_directory_iterator(root))
        handOver(entry.path().string(), account);
}

} // namespace

void restore(const std::string &folder, const std::string &databaseFile)
{
    const fs::path source(folder);
    const fs::path target = fs::absolute(databaseFile).lexically_normal();
    std::error_code ec;
    if (fs::exists(target, ec))
        throw Error(code::DatabaseFileInUse, target.string() + " already exists");
    for (const char *name : {kDataArchive, kConsistencyArchive})
        if (!fs::is_regular_file(source / name, ec))
            throw Error(code::DatabaseNotFound, "The backup folder " + folder + " holds no " + name);
    // Made under a name of its own, so an interrupted restore never looks like a database file.
    std::string work = target.string() + ".restoring-XXXXXX";
    if (!mkdtemp(work.data()))
        throw Error(code::DatabaseStartFailed, "Cannot create a folder beside " + target.string());
    struct Remove {
        fs::path path;
        ~Remove()
        {
            std::error_code ignored;
            if (!path.empty())
                fs::remove_all(path, ignored);
        }
    } cleanup{work};
    try {
        extract(source / kDataArchive, work);
        if (fs::is_regular_file(source / kLogArchive, ec))
            extract(source / kLogArchive, work);
        extract(source / kConsistencyArchive, work);
        fs::create_directories(fs::path(work) / "pg_wal" / "archive_status");
        fs::create_directories(fs::path(work) / kLogFolder);
        if (!fs::exists(fs::path(work) / "PG_VERSION") || !fs::exists(fs::path(work) / "backup_label"))
            throw Error(code::DatabaseNotFound, "The backup in " + folder + " is not of a database");
        handOverAll(work, serverAccount());
    } catch (const fs::filesystem_error &e) {
        throw Error(code::DatabaseStartFailed, std::string("Cannot restore: ") + e.what());
    }
    fs::rename(work, target, ec);
    if (ec)
        throw Error(code::DatabaseStartFailed,
                    "Cannot rename " + work + " to " + target.string() + ": " + ec.message());
    cleanup.path.clear();
}

} // namespace qdbclient::backup
