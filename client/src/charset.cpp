/*
 * Converts text between Windows-1252 and UTF-8 where it crosses between the caller and libpq, and
 * picks the client encoding that goes with the caller's character set. The choice comes from a
 * given name or, failing that, from the environment's locale. Outgoing bytes are looked up in a
 * table built at compile time; incoming UTF-8 is decoded one sequence at a time and mapped back
 * through the same 32 entries that table was built from. Both directions ask converts() first and
 * copy pure ASCII unchanged. Text that cannot be converted throws in toCaller, while
 * messageToCaller substitutes or copies it.
 */
#include "client/src/charset.h"

#include "client/src/errors.h"

#include <langinfo.h>
#include <libpq-fe.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace qdbclient {

namespace {

// Windows-1252 bytes 0x80-0x9F; the five the code page leaves undefined stand for the C1
// control of the same number, as the host's own conversion has them.
constexpr char32_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

constexpr char32_t characterOf(unsigned char b)
{
    return b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : b;
}

// Three bytes are enough because the largest character in kHighControls is U+2122, far below
// U+10000 where four-byte sequences begin.
struct Utf8 {
    unsigned char length;
    char bytes[3];
};

// Encodes each byte's character by its size. Byte 0xE9 stays U+00E9 and becomes C3 A9; byte 0x80
// is U+20AC and becomes E2 82 AC.
constexpr std::array<Utf8, 256> makeEncoding()
{
    std::array<Utf8, 256> t{};
    for (int b = 0; b < 256; ++b) {
        const char32_t c = characterOf(static_cast<unsigned char>(b));
        if (c < 0x80)
            t[b] = {1, {static_cast<char>(c), 0, 0}};
        else if (c < 0x800)
            t[b] = {2, {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F)), 0}};
        else
            t[b] = {3,
                    {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (c & 0x3F))}};
    }
    return t;
}
constexpr std::array<Utf8, 256> kEncoding = makeEncoding();

// The Windows-1252 byte of character `c`, or -1 when it has none.
int byteOf(char32_t c) noexcept
{
    // U+0080 to U+009F must not pass here: bytes of those numbers mostly stand for other
    // characters. U+0081 is still found in the table below, while U+0080 is not and gives -1.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == c)
            return 0x80 + i;
    return -1;
}

// Reads the UTF-8 sequence at `text[at]`: its length, and its character (or -1 when the
// bytes are no well-formed sequence).
struct Sequence {
    std::size_t length;
    long character;
};

Sequence sequenceAt(std::string_view text, std::size_t at) noexcept
{
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length;
    char32_t c;
    // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only characters
    // past U+10FFFF. ASCII also ends in the last branch with character -1, so callers must handle
    // it themselves.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return {1, -1};
    }
    // A sequence cut off by the end of the text counts as one bad byte, and nothing past the view
    // is read.
    if (at + length > text.size())
        return {1, -1};
    for (std::size_t k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[at + k]);
        if ((b & 0xC0) != 0x80)
            return {1, -1};
        c = (c << 6) | (b & 0x3F);
    }
    // Refuses overlong forms: E0 9F BF decodes to 0x7FF, which belongs in two bytes. Surrogates
    // are refused below for the same strictness.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return {1, -1};
    return {length, static_cast<long>(c)};
}

std::string byteList(std::string_view bytes)
{
    std::string out;
    char hex[8];
    for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, out.empty() ? "0x%02x" : " 0x%02x", b);
        out += hex;
    }
    return out;
}

// A character set name without case, blanks, '-' and '_': "UTF-8" and "utf8" are one.
std::string charsetKey(std::string_view name)
{
    std::string key;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ')
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return key;
}

// The character set of the environment's locale, read through a locale of its own so
// that the process locale stays as the program set it.
std::string readLocaleCharset()
{
    locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return "UTF-8";
    // The name is copied into a string before freelocale, since the returned pointer may not
    // outlive the locale.
    std::string name = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return name;
}

// Read once, at the first connect: connects in many threads would otherwise load the
// locale's data at once, which glibc guards with a lock the thread checker cannot see.
const std::string &localeCharset()
{
    static const std::string name = readLocaleCharset();
    return name;
}

} // namespace

CharsetChoice chooseCharset(const std::optional<std::string> &cs)
{
    const bool named = cs && !cs->empty();
    const std::string key = charsetKey(named ? *cs : localeCharset());
    // ISO-8859-1 means Windows-1252 only when it comes from the locale; a caller who names it gets
    // LATIN1 below.
    if (key == "windows1252" || key == "cp1252" || key == "win1252" || (!named && key == "iso88591"))
        return {"UTF8", true};
    if (key == "utf8" || !named)
        return {"UTF8", false};
    if (key == "iso88591" || key == "latin1")
        return {"LATIN1", false};
    if (key == "iso885915" || key == "latin9")
        return {"LATIN9", false};
    // Passes the caller's own spelling, not the normalised key. Only a named set gets here, so cs
    // holds a value.
    return {*cs, false};
}

bool Charset::converts() const noexcept
{
    // The encoding's number is looked up once, but the connection's encoding is compared at each
    // call, so a change made during the session takes effect at once.
    static const int utf8 = pg_char_to_encoding("UTF8");
    return windows1252_ && connection_ && PQclientEncoding(connection_) == utf8;
}

int Charset::maxCharacterBytes() const noexcept
{
    if (converts())
        return 1;
    if (!connection_)
        return 4;
    // libpq tells the length of a character by its first byte.
    const int encoding = PQclientEncoding(connection_);
    int longest = 1;
    // ASCII leads take one byte, so only the high ones are tried. On a UTF8 connection lead 0xF0
    // raises the result to 4.
    for (int lead = 0x80; lead < 0x100; ++lead) {
        const char first[4] = {static_cast<char>(lead), 0, 0, 0};
        longest = std::max(longest, PQmblen(first, encoding));
    }
    return std::min(longest, 4);
}

bool Charset::ascii(std::string_view text) noexcept
{
    std::size_t i = 0;
    // Tests the top bit of eight bytes at once, whatever the byte order. memcpy allows any
    // alignment, and the loop after it covers the last 0 to 7 bytes.
    constexpr uint64_t kHighBits = 0x8080808080808080ULL;
    for (; i + 8 <= text.size(); i += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        if (word & kHighBits)
            return false;
    }
    for (; i < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) >= 0x80)
            return false;
    return true;
}

std::string Charset::toServer(std::string_view text) const
{
    if (!converts() || ascii(text))
        return std::string(text);
    std::string out;
    // Only a guess: a byte can grow to three, and the string then reallocates.
    out.reserve(text.size() + text.size() / 2);
    for (unsigned char b : text) {
        const Utf8 &u = kEncoding[b];
        out.append(u.bytes, u.length);
    }
    return out;
}

// `text` must not view into `out`, which is cleared before `text` is read. After a throw `out`
// holds the part converted so far.
void Charset::toCaller(std::string_view text, std::string &out) const
{
    out.clear();
    if (!converts() || ascii(text)) {
        out.assign(text);
        return;
    }
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Needed for correctness as well as speed, because sequenceAt reports ASCII as malformed.
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        const Sequence s = sequenceAt(text, i);
        if (s.character < 0)
            throw Error(code::ConversionError,
                        "invalid byte sequence for encoding \"UTF8\": " + byteList(text.substr(i, 1)), "22021");
        const int mapped = byteOf(static_cast<char32_t>(s.character));
        if (mapped < 0)
            throw Error(code::ConversionError,
                        "character with byte sequence " + byteList(text.substr(i, s.length)) +
                            " in encoding \"UTF8\" has no equivalent in encoding \"WIN1252\"",
                        "22P05");
        out += static_cast<char>(mapped);
        i += s.length;
    }
}

std::string Charset::messageToCaller(std::string_view text) const
{
    if (!converts() || ascii(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Sequence s = sequenceAt(text, i);
        // ASCII takes this branch too and is copied unchanged. A malformed sequence advances by
        // one byte, so in C3 28 both bytes are kept.
        if (s.character < 0)
            out += text[i];
        else if (const int mapped = byteOf(static_cast<char32_t>(s.character)); mapped >= 0)
            out += static_cast<char>(mapped);
        else
            out += '?';
        i += s.length;
    }
    return out;
}

} // namespace qdbclient
