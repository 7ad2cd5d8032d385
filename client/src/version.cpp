#include "client/src/version_note_p.h"

// QDB_VERSION_TEXT is "major.minor.release.build" and QDB_VERSION_{MAJOR,MINOR,RELEASE,BUILD}
// its numbers; client/CMakeLists.txt sets them per build.
namespace qdbclient {
namespace {

constexpr char kText[] = QDB_VERSION_TEXT;

[[gnu::section(".note.querndb.version"), gnu::used, gnu::aligned(4)]] const VersionNote<sizeof kText> kVersionNote = {
    8,
    static_cast<uint32_t>(sizeof(uint16_t) * 4 + sizeof kText),
    kVersionNoteType,
    "QuernDB",
    {QDB_VERSION_MAJOR, QDB_VERSION_MINOR, QDB_VERSION_RELEASE, QDB_VERSION_BUILD},
    QDB_VERSION_TEXT,
};

} // namespace
} // namespace qdbclient
