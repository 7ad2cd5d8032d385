// Restore: a database file from the archives of an online backup. Apart from backup.cpp,
// so that qdbinit links it without the client's connection machinery.
#include "client/src/backup.h"
#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"

#include <openssl/evp.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace qdbclient::backup {

namespace {

// Tar works in blocks of 512 bytes: a header fills one, and the bytes of a member are filled up to
// a whole number of them.
constexpr int64_t kBlock = 512;
// Size of the reader's one buffer, so a member of 2.5 MiB reaches its sink in pieces of 1, 1 and
// 0.5 MiB.
constexpr int64_t kChunk = 1024 * 1024;
// A manifest lists each member on a line of about a hundred bytes; this bounds what a
// damaged size field can make the check hold in memory.
constexpr int64_t kLargestManifest = 256 * 1024 * 1024;

// Rounds up to whole blocks: 0 stays 0, 1 and 512 give 512, 513 gives 1024.
int64_t padded(int64_t size)
{
    return (size + kBlock - 1) / kBlock * kBlock;
}

// An octal number field of a tar header: digits, then NULs or blanks to the field's end.
bool octalField(const char *field, std::size_t width, int64_t &value)
{
    // Leading blanks are skipped, then at least one digit must follow, so an empty field is
    // refused rather than read as 0. "0000644" and a NUL gives 420. The widest field read here has
    // 12 digits, 36 bits, so the sum cannot overflow.
    std::size_t i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    const std::size_t first = i;
    value = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i)
        value = value * 8 + (field[i] - '0');
    if (i == first)
        return false;
    for (; i < width; ++i)
        if (field[i] != '\0' && field[i] != ' ')
            return false;
    return true;
}

bool allZero(const char *data, std::size_t n)
{
    return std::all_of(data, data + n, [](char c) { return c == 0; });
}

struct TarMember {
    std::string name; // relative, without a trailing slash
    bool folder = false;
    int64_t size = 0;
    // The raw block is kept because the manifest's SHA-256 covers the header as well as the bytes.
    std::array<char, kBlock> header{};
};

// Reads a ustar archive as the backup writes it: plain files and folders only, every
// header's checksum right, padding and the two end blocks zero, nothing after them.
class TarReader {
public:
    // Only a reference to the stream is kept, so it must outlive the reader.
    TarReader(std::istream &in, std::string label) : in_(in), label_(std::move(label)) {}

    // The next member's header; false at the end of the archive.
    bool next(TarMember &m)
    {
        if (!read(m.header.data(), kBlock))
            fail("ends before its end blocks (" + where() + "): the archive is incomplete");
        const char *h = m.header.data();
        // A block of zeros can't be a header; it is the first of the two end blocks, and the
        // second must follow at once.
        if (allZero(h, kBlock)) {
            std::array<char, kBlock> second{};
            if (!read(second.data(), kBlock) || !allZero(second.data(), kBlock))
                fail("has a damaged end block (" + where() + ")");
            char extra = 0;
            // Trying for one more byte proves that the stream is at its end. An archive filled up
            // with further zero blocks, as tar programs often do to reach a record size, is
            // refused here too.
            if (in_.read(&extra, 1) || in_.gcount() != 0)
                fail("holds data after its end blocks");
            return false;
        }
        int64_t stored = 0;
        if (!octalField(h + 148, 8, stored))
            fail("has a damaged header (" + where() + "): its checksum field is not a number");
        int64_t sum = 0;
        // The checksum is the sum of all header bytes, with its own eight bytes counted as blanks.
        // The cast matters where char is signed: the byte 0xC3 must add 195, not -61.
        for (int i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(h[i]);
        if (sum != stored)
            fail("has a damaged header (" + where() + "): its checksum does not match");
        if (std::memcmp(h + 257, "ustar", 5) != 0)
            fail("is not a backup archive: the header " + where() + " is no ustar header");
        // A name or prefix that fills its field has no closing NUL, hence strnlen. A long path is
        // split over both: prefix "base/1" and name "1259" give "base/1/1259".
        const std::string prefix(h + 345, strnlen(h + 345, 155));
        std::string name(h, strnlen(h, 100));
        if (!prefix.empty())
            name = prefix + "/" + name;
        // Folder names may end in a slash, which the normal form below would keep; without it,
        // files and folders compare alike. A name of slashes alone becomes empty and is refused
        // next.
        while (!name.empty() && name.back() == '/')
            name.pop_back();
        const fs::path relative = fs::path(name).lexically_normal();
        // extract joins this name to its root, where an absolute path would replace the root and a
        // leading ".." would climb out of it. Requiring the normal form also refuses names such as
        // "a/../b", which normalises to "b".
        if (name.empty() || relative.is_absolute() || relative.empty() || *relative.begin() == ".." ||
            relative.string() != name)
            fail("holds the unsafe name \"" + name + "\"");
        if (!octalField(h + 124, 12, m.size))
            fail("has a damaged size field in the header of " + name);
        // '0' and NUL both mark a plain file, '5' a folder. Links, devices and extended headers
        // are refused.
        const char type = h[156];
        if (type != '0' && type != '\0' && type != '5')
            fail("holds " + name + ", which is no plain file or folder");
        m.name = name;
        m.folder = type == '5';
        // extract doesn't read content for a folder, so bytes behind one would be taken for the
        // next header.
        if (m.folder && m.size != 0)
            fail("holds the folder " + name + " with a size");
        // Remembered for where(), so that a later failure can say which member the damage comes
        // after.
        last_ = name;
        return true;
    }

    // Hands the bytes of the member just read to `sink`, in pieces, and checks its padding.
    template <typename Sink>
    void content(const TarMember &m, Sink &&sink)
    {
        // To be called once for each member with a size, before the next call of next(), since it
        // moves the stream on to the following header. With size 0 it reads nothing.
        int64_t left = m.size;
        while (left > 0) {
            const int64_t n = std::min<int64_t>(left, kChunk);
            if (!read(buffer_.data(), n))
                fail("ends inside " + m.name + ": the archive is incomplete");
            sink(buffer_.data(), static_cast<std::size_t>(n));
            left -= n;
        }
        // Less than one block, so it fits the buffer: a member of 700 bytes is followed by 324
        // zeros.
        const int64_t padding = padded(m.size) - m.size;
        if (padding > 0 &&
            (!read(buffer_.data(), padding) || !allZero(buffer_.data(), static_cast<std::size_t>(padding))))
            fail("is damaged in the padding after " + m.name);
    }

    // Each complaint about an archive goes through here, so that its message starts with the
    // label. It does not return, and callers go on as if their check had passed.
    [[noreturn]] void fail(const std::string &what) const { throw Error(code::RuntimeError, label_ + " " + what); }

private:
    bool read(char *out, int64_t n)
    {
        // A short read shows in gcount; the caller decides what an early end means at that place.
        in_.read(out, n);
        return in_.gcount() == n;
    }

    std::string where() const { return last_.empty() ? "at its start" : "after " + last_; }

    std::istream &in_;
    std::string label_;
    std::string last_;
    // Allocated once and used for every piece and its padding, so a sink must use or copy the
    // bytes before it returns.
    std::vector<char> buffer_ = std::vector<char>(kChunk);
};

// One member line of the manifest, to be compared with what the archive really holds.
struct Listed {
    std::string digest;
    int64_t size = 0;
    std::string name;
};

bool isHex(const std::string &s, std::size_t length)
{
    // Lower case only, as hex() writes it, because digests are later compared as strings.
    return s.size() == length && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool decimal(const std::string &s, int64_t &value)
{
    // Eighteen digits always fit an int64_t, so stoll cannot throw; signs and blanks are refused
    // as well.
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoll(s);
    return true;
}

// Parses a manifest; throws through `reader` when it is not one.
std::vector<Listed> parseManifest(const std::string &text, ManifestHead &head, TarReader &reader)
{
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        // Each line must end in a newline, so a text cut off inside its last line is noticed.
        if (end == std::string::npos)
            reader.fail("has a damaged manifest: its last line is not ended");
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Throws through fail, so the code after each check may rely on it, such as the indexes into
    // lines after the size test.
    auto damaged = [&](const std::string &what) { reader.fail("has a damaged manifest: " + what); };
    if (lines.size() < 4 || lines[0] != kManifestFirstLine)
        damaged("it does not start as one");
    if (lines[1].rfind("id ", 0) != 0 || !isHex(lines[1].substr(3), 32))
        damaged("no backup id");
    if (lines[2].rfind("file ", 0) != 0)
        damaged("no file name");
    // The four head lines are not members: a manifest of 7 lines must say "members 3".
    int64_t count = 0;
    if (lines[3].rfind("members ", 0) != 0 || !decimal(lines[3].substr(8), count) ||
        static_cast<std::size_t>(count) != lines.size() - 4)
        damaged("its member count does not match its lines");
    head.backupId = lines[1].substr(3);
    head.file = lines[2].substr(5);
    std::vector<Listed> listed;
    for (std::size_t i = 4; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        const std::size_t space1 = line.find(' ');
        // Without a first blank the second search is skipped, as npos + 1 would wrap to 0 and
        // search from the start.
        const std::size_t space2 = space1 == std::string::npos ? space1 : line.find(' ', space1 + 1);
        Listed l;
        if (space2 == std::string::npos || !isHex(line.substr(0, space1), 64) ||
            !decimal(line.substr(space1 + 1, space2 - space1 - 1), l.size))
            damaged("line " + std::to_string(i + 1) + " is no member");
        // Only the first two blanks divide the line, so a member's name may itself hold blanks.
        l.digest = line.substr(0, space1);
        l.name = line.substr(space2 + 1);
        listed.push_back(std::move(l));
    }
    return listed;
}

} // namespace

std::string hex(const Digest &digest)
{
    // Two lower-case digits for each byte, high half first: 0xA7 becomes "a7".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (unsigned char c : digest) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Works in one pass: each member is hashed while it is read, and the results are compared once the
// manifest at the end is known. Content is not kept, apart from the manifest's text.
ManifestHead checkArchive(std::istream &in, const std::string &label)
{
    TarReader reader(in, label);
    // One context serves all members, started anew for each, and is freed even when the reader
    // throws.
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> hash(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!hash)
        throw Error(code::MemoryExhausted, defaultMessage(code::MemoryExhausted));
    struct Seen {
        std::string name;
        int64_t size;
        std::string digest;
    };
    std::vector<Seen> seen;
    std::optional<std::string> manifest;
    TarMember m;
    while (reader.next(m)) {
        // The manifest must come last, as a member behind it could not be listed in it. This
        // refuses a second manifest too.
        if (manifest)
            reader.fail("holds " + m.name + " after its manifest");
        if (m.name == kManifestMember) {
            // Checked before the content is read, because the whole text is gathered in memory.
            if (m.size > kLargestManifest)
                reader.fail("has a damaged manifest: it is too large");
            std::string text;
            reader.content(m, [&](const char *data, std::size_t n) { text.append(data, n); });
            manifest = std::move(text);
            continue;
        }
        Digest digest{};
        EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr);
        // With the header in the digest, a change to the name, mode or time is found even when its
        // tar checksum was made to fit.
        EVP_DigestUpdate(hash.get(), m.header.data(), m.header.size());
        reader.content(m, [&](const char *data, std::size_t n) { EVP_DigestUpdate(hash.get(), data, n); });
        EVP_DigestFinal_ex(hash.get(), digest.data(), nullptr);
        seen.push_back(Seen{m.name, m.size, hex(digest)});
    }
    if (!manifest)
        reader.fail("holds no manifest: it is incomplete or not made by this version's backup");
    ManifestHead head;
    const std::vector<Listed> listed = parseManifest(*manifest, head, reader);
    // Compared position by position, so order counts too. The loop runs to the longer list: with 3
    // members listed and 2 present, index 2 reports the missing one.
    for (std::size_t i = 0; i < std::max(listed.size(), seen.size()); ++i) {
        if (i >= seen.size())
            reader.fail("lacks " + listed[i].name + ", which its manifest lists");
        if (i >= listed.size())
            reader.fail("holds " + seen[i].name + ", which its manifest does not list");
        if (listed[i].name != seen[i].name || listed[i].size != seen[i].size)
            reader.fail("holds " + seen[i].name + " where its manifest lists " + listed[i].name);
        if (listed[i].digest != seen[i].digest)
            reader.fail("is damaged: the member " + seen[i].name + " does not match its checksum");
    }
    return head;
}

namespace {

// Writes the members of a checked archive into `root`.
void extract(const fs::path &archive, const fs::path &root)
{
    std::ifstream in(archive, std::ios::binary);
    if (!in)
        throw Error(code::DatabaseNotFound, "Cannot read the backup file " + archive.string());
    TarReader reader(in, archive.string());
    TarMember m;
    while (reader.next(m)) {
        if (m.name == kManifestMember) {
            // Not written to the root, but its bytes must be read to bring the stream to the end
            // blocks.
            reader.content(m, [](const char *, std::size_t) {});
            continue;
        }
        const fs::path target = root / m.name;
        if (m.folder) {
            fs::create_directories(target);
            // Modes are set here and not taken from the archive: 0700 for folders, 0600 for files.
            fs::permissions(target, fs::perms::owner_all);
            continue;
        }
        // A file may come without an earlier entry for its folder. An existing file is truncated,
        // which lets a later archive replace a segment from an earlier one.
        fs::create_directories(target.parent_path());
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        reader.content(m, [&](const char *data, std::size_t n) { out.write(data, static_cast<std::streamsize>(n)); });
        // Closed before the test, so that a failure to write the last buffered bytes is seen as
        // well.
        out.close();
        if (!out)
            throw Error(code::RuntimeError, "Cannot write " + target.string() + ": " + std::strerror(errno));
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    }
}

// What restores of `target` that were killed left beside it: "<name>.restoring-<pid>-XXXXXX"
// of a process that no longer runs.
void removeLeftovers(const fs::path &target)
{
    const std::string prefix = target.filename().string() + kRestoringTag;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(target.parent_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) != 0)
            continue;
        const std::string rest = name.substr(prefix.size());
        // The part before the dash must be one to nine digits, which stol can take: in
        // "4711-a1B2c3" the dash is at 4 and the process is 4711. Other names are left alone.
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos || dash > 9 || rest.find_first_not_of("0123456789") != dash)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
        // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH says it is
        // gone; a refusal for lack of rights means it runs under another user, and its folder
        // stays.
        if (kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

void handOverAll(const fs::path &root, const Account &account)
{
    // The iterator yields what is below the root but not the root itself, so that is handed over
    // apart.
    handOver(root.string(), account);
    for (const auto &entry : fs::recursive_directory_iterator(root))
        handOver(entry.path().string(), account);
}

} // namespace

void restore(const std::string &folder, const std::string &databaseFile)
{
    const fs::path source(folder);
    // Made absolute so that a bare file name also has a parent folder, which removeLeftovers
    // searches.
    const fs::path target = fs::absolute(databaseFile).lexically_normal();
    std::error_code ec;
    if (fs::exists(target, ec))
        throw Error(code::DatabaseFileInUse, target.string() + " already exists");
    for (const char *name : {kDataArchive, kConsistencyArchive})
        if (!fs::is_regular_file(source / name, ec))
            throw Error(code::DatabaseNotFound, "The backup folder " + folder + " holds no " + name);
    // The order matters: extract overwrites, so the log's copy of a segment must come after the
    // one in wal.tar.
    std::vector<fs::path> archives{source / kDataArchive, source / kConsistencyArchive};
    if (fs::is_regular_file(source / kLogArchive, ec))
        archives.push_back(source / kLogArchive);
    // All of it is checked before anything is written: one damaged byte, or files of two
    // backups side by side, and nothing is restored.
    std::string id;
    for (const fs::path &archive : archives) {
        std::ifstream in(archive, std::ios::binary);
        if (!in)
            throw Error(code::DatabaseNotFound,
                        "Cannot read the backup file " + archive.string() + ": " + std::strerror(errno));
        const ManifestHead head = checkArchive(in, archive.string());
        // Catches an archive under a wrong name, such as a copy of wal.tar saved as log.tar, whose
        // own checksums would all match.
        if (head.file != archive.filename().string())
            throw Error(code::RuntimeError, archive.string() + " is the " + head.file + " of a backup, not its " +
                                                archive.filename().string());
        // The first archive, data.tar, sets the id that the others must share.
        if (id.empty())
            id = head.backupId;
        else if (head.backupId != id)
            throw Error(code::RuntimeError,
                        "The backup folder " + folder + " mixes two backups: " + archive.filename().string() +
                            " is of backup " + head.backupId + ", " + kDataArchive + " of backup " + id);
    }
    removeLeftovers(target);
    // Made under a name of its own, so an interrupted restore never looks like a database file.
    std::string work = target.string() + kRestoringTag + std::to_string(getpid()) + "-XXXXXX";
    // mkdtemp replaces the X's in the string itself, so work then holds the real name. Being
    // beside the target, the folder can later be renamed to it without copying.
    if (!mkdtemp(work.data()))
        throw Error(code::DatabaseStartFailed,
                    "Cannot create a folder beside " + target.string() + ": " + std::strerror(errno));
    // Removes the work folder on every way out by an exception, until the path is cleared after
    // the rename.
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
        // The log, when there is one, goes on from the last segment of wal.tar in a newer state.
        for (const fs::path &archive : archives)
            extract(archive, work);
        // Both are made if the archives did not bring them, and before the handover, so that they
        // get the account too.
        fs::create_directories(fs::path(work) / "pg_wal" / "archive_status");
        fs::create_directories(fs::path(work) / kLogFolder);
        // PG_VERSION marks a data folder. backup_label tells PostgreSQL where recovery has to
        // start; without it the server would go by the control file, which may have been copied
        // later than other files.
        if (!fs::exists(fs::path(work) / "PG_VERSION") || !fs::exists(fs::path(work) / "backup_label"))
            throw Error(code::DatabaseNotFound, "The backup in " + folder + " is not of a database");
        handOverAll(work, serverAccount());
    } catch (const fs::filesystem_error &e) {
        throw Error(code::DatabaseStartFailed, std::string("Cannot restore: ") + e.what());
    }
    // The target name appears only with this one step, when the folder is complete and handed
    // over. A restore killed earlier leaves just a tagged folder, which a later restore to the
    // same target removes.
    fs::rename(work, target, ec);
    if (ec)
        throw Error(code::DatabaseStartFailed,
                    "Cannot rename " + work + " to " + target.string() + ": " + ec.message());
    cleanup.path.clear();
}

} // namespace qdbclient::backup
