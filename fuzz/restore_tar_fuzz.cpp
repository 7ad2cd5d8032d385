// Fuzz target: the check a restore and --verify make of each backup archive before
// anything is written: every tar header, the padding and end blocks, and each member's
// SHA-256 against the manifest that ends the archive. Any input is either accepted, with
// the manifest's backup id, or refused with the library's Error; nothing else escapes.
#include "client/src/backup.h"
#include "client/src/errors.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char *>(data), size));
    try {
        const qdbclient::backup::ManifestHead head = qdbclient::backup::checkArchive(in, "data.tar");
        if (head.backupId.size() != 32 || head.backupId.find_first_not_of("0123456789abcdef") != std::string::npos)
            std::abort();
    } catch (const qdbclient::Error &) {
        // refused, with a message naming what is wrong
    }
    return 0;
}
