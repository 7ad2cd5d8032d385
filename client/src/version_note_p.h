#pragma once
// PRIVATE: the product-version note every client library build carries, so a reader of
// the file finds the version the way file version information works elsewhere.
// Section ".note.querndb.version", note name "QuernDB", type 0x5156; the descriptor holds the
// fixed version (four 16-bit numbers: major, minor, release, build) followed by the
// zero-terminated ProductVersion text.
#include <cstdint>

namespace qdbclient {

inline constexpr uint32_t kVersionNoteType = 0x5156; // "QV"

template <unsigned TextSize>
struct VersionNote {
    uint32_t namesz;
    uint32_t descsz;
    uint32_t type;
    char name[8]; // "QuernDB" and its zero: already a multiple of 4
    uint16_t version[4];
    char text[(TextSize + 3) / 4 * 4];
};

} // namespace qdbclient
