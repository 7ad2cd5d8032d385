/* The product-version note of QuernDB shared objects (works in C and C++).
 *
 * An ELF note in the section ".note.querndb.version":
 *   namesz = 8, descsz = 8 + length of the text + 1, type = QDB_VERSION_NOTE_TYPE,
 *   name   = "QuernDB\0",
 *   desc   = four 16-bit numbers in the file's byte order (major, minor, release,
 *            build: the fixed product version), then the zero-terminated
 *            ProductVersion text; padded to a multiple of 4 bytes.
 *
 * A shared object carries one by using, once, at file scope of one source:
 *   QDB_VERSION_NOTE(7, 0, 0, 313, "7.0.0.313");
 * The text must be a string literal. host::ReadProductVersion reads it back.
 */
#ifndef QDB_VERSION_NOTE_H
#define QDB_VERSION_NOTE_H

#include <stdint.h>

#define QDB_VERSION_NOTE_SECTION ".note.querndb.version"
#define QDB_VERSION_NOTE_NAME "QuernDB"
#define QDB_VERSION_NOTE_TYPE 0x5156u /* "QV" */

#define QDB_VERSION_NOTE_PADDED(n) (((n) + 3u) & ~3u)

#define QDB_VERSION_NOTE(major_, minor_, release_, build_, text_)                                 \
  __attribute__((section(QDB_VERSION_NOTE_SECTION), aligned(4), used)) static const struct { \
    uint32_t namesz;                                                                          \
    uint32_t descsz;                                                                          \
    uint32_t type;                                                                            \
    char name[8];                                                                             \
    uint16_t fixed[4];                                                                        \
    char text[QDB_VERSION_NOTE_PADDED(sizeof(text_))];                                         \
  } qdb_version_note = {8u,                                                                   \
                        (uint32_t)(8u + sizeof(text_)),                                        \
                        QDB_VERSION_NOTE_TYPE,                                                \
                        QDB_VERSION_NOTE_NAME,                                                \
                        {(uint16_t)(major_), (uint16_t)(minor_), (uint16_t)(release_),           \
                         (uint16_t)(build_)},                                                  \
                        text_}

#endif
