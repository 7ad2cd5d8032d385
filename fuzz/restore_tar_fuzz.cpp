// Fuzz target: the reader of the backup's tar archives, which a restore unpacks into the
// new database file's folder. Any input either unpacks or fails with the library's
// Error (or a file-system error, which the restore reports as one); nothing may land
// outside the folder it unpacks into, and every plain file it makes has the bytes the
// archive gives for it.
#include "client/src/backup.h"
#include "client/src/errors.h"

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// A folder of this process's own: the archive, and the folder it unpacks into.
const fs::path &sandbox()
{
    static const fs::path path = [] {
        std::string name = (fs::temp_directory_path() / "qdb-restore-fuzz-XXXXXX").string();
        if (!mkdtemp(name.data()))
            std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(sandbox(), ignored);
        });
        return fs::path(name);
    }();
    return path;
}

std::string contents(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The member `name` of the ustar archive in `tar` as a plain file's bytes, if the
// archive holds exactly one member of that name.
bool memberBytes(std::string_view tar, const std::string &name, std::string &bytes)
{
    int found = 0;
    for (std::size_t at = 0; at + 512 <= tar.size();) {
        const std::string_view h = tar.substr(at, 512);
        if (h.find_first_not_of('\0') == std::string_view::npos)
            break;
        std::string member(h.substr(0, h.substr(0, 100).find('\0')));
        const std::string_view prefix = h.substr(345, h.substr(345, 155).find('\0'));
        if (!prefix.empty())
            member = std::string(prefix) + "/" + member;
        std::string_view sizeField = h.substr(124, h.substr(124, 12).find('\0'));
        while (!sizeField.empty() && sizeField.back() == ' ')
            sizeField.remove_suffix(1);
        while (!sizeField.empty() && sizeField.front() == ' ')
            sizeField.remove_prefix(1);
        if (sizeField.empty() || sizeField.size() > 11 || sizeField.find_first_not_of("01234567") != sizeField.npos)
            return false;
        std::size_t size = 0;
        for (char c : sizeField)
            size = size * 8 + static_cast<std::size_t>(c - '0');
        if (fs::path(member).lexically_normal() == fs::path(name)) {
            ++found;
            bytes = std::string(tar.substr(at + 512, size));
        }
        at += 512 + (size + 511) / 512 * 512;
    }
    return found == 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fs::path archive = sandbox() / "in.tar";
    const fs::path root = sandbox() / "db";
    fs::remove_all(root);
    fs::create_directory(root);
    {
        std::ofstream out(archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
    }
    bool unpacked = false;
    try {
        qdbclient::backup::extract(archive, root);
        unpacked = true;
    } catch (const qdbclient::Error &) {
    } catch (const fs::filesystem_error &) {
    }
    for (const auto &entry : fs::directory_iterator(sandbox()))
        if (entry.path() != archive && entry.path() != root)
            std::abort();
    if (!unpacked)
        return 0;
    const std::string_view tar(reinterpret_cast<const char *>(data), size);
    for (const auto &entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_symlink() || !(entry.is_directory() || entry.is_regular_file()))
            std::abort();
        std::string bytes;
        if (entry.is_regular_file() && memberBytes(tar, entry.path().lexically_relative(root).string(), bytes) &&
            contents(entry.path()) != bytes)
            std::abort();
    }
    return 0;
}
