/*
 * Pins down how values turn into text and back: Format and its specifiers, float, integer,
 * currency and boolean conversions, case mapping, string comparison and file name parts. Much of
 * it is tables run through a loop, with the input streamed into the failure message so that a
 * broken row can be found. Refused input is checked both ways, as false from the Try functions and
 * as an exception from the others, sometimes with its exact text. Tests of the Ansi functions
 * first set up a code page scope, because the same bytes mean different characters in Windows-1252
 * and UTF-8. Separators come from a TFormatSettings passed to the call where a test needs other
 * ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "host/Exceptions.h"
#include "host/SysUtils.h"
#include "host/Variant.h"
#include "tests/host/code_page_scope.h"

using namespace host;

namespace {

// One call of Format. The C++ type of an argument matters as well as its value: -1 as an int
// prints as 8 hex digits with %x, but as an int64_t it prints as 16.
struct FormatCase {
  const char* format;
  std::vector<FormatArg> args;
  std::string expected;
};

TEST(Format, Specifiers) {
  // Stars take width and precision from the arguments in order, so {5, 2, 7} prints 7 with two
  // digits in five columns. An index also moves the position for what follows: "%1:s %s" prints
  // arguments 1 and 2. For %e the precision counts significant digits, so 3 gives 1.23E+003.
  // Currency holds ten-thousandths: 12345 is 1.2345 and rounds to 1.235.
  const FormatCase cases[] = {
      {"%d", {42}, "42"},
      {"%5d|", {42}, "   42|"},
      {"%-5d|", {42}, "42   |"},
      {"%.5d", {-42}, "-00042"},
      {"%d", {int64_t{-9000000000}}, "-9000000000"},
      {"%u", {-1}, "4294967295"},
      {"%x", {255}, "FF"},
      {"%.4x", {255}, "00FF"},
      {"%x", {-1}, "FFFFFFFF"},
      {"%x", {int64_t{-1}}, "FFFFFFFFFFFFFFFF"},
      {"%s", {"abc"}, "abc"},
      {"%.2s", {"abc"}, "ab"},
      {"%-4s|", {'c'}, "c   |"},
      {"%*d", {4, 7}, "   7"},
      {"%-*.*d|", {5, 2, 7}, "07   |"},
      {"%1:s %0:s", {"a", "b"}, "b a"},
      {"%1:s %s", {"a", "b", "c"}, "b c"},
      {"%f", {3.14159}, "3.14"},
      {"%.1f", {0.25}, "0.3"},  // halves round away from zero
      {"%.0f", {2.5}, "3"},
      {"%.3f", {-0.0004}, "0.000"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {1234.5}, "1.23E+003"},
      {"%.2e", {-0.000123}, "-1.2E-004"},
      {"%g", {0.1}, "0.1"},
      {"%g", {1e20}, "1E20"},
      {"%n", {1234567.891}, "1,234,567.89"},
      {"%.0n", {999.5}, "1,000"},
      {"%m", {12.5}, "$12.50"},
      {"%m", {-12.5}, "-$12.50"},
      {"%.3f", {Currency::FromScaled(12345)}, "1.235"},
      {"%f", {Currency::FromScaled(9223372036854775807)}, "922337203685477.58"},
      {"100%%", {}, "100%"},
      {"%s|%d|%s", {Variant(), Variant(7), Variant(true)}, "|7|True"},
      {"%s", {Null()}, ""},
      {"%.1f", {Variant("2.25")}, "2.3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.format, c.args), c.expected) << c.format;
}

TEST(Format, MessageTemplatesReadNaturally) {
  const std::string name = "ID";
  EXPECT_EQ(Format("Field \"%s\" not found", {name}), "Field \"ID\" not found");
  EXPECT_EQ(Format("Error %d: %s (%s)", {-101, "Not connected", "003"}), "Error -101: Not connected (003)");
  EXPECT_EQ(Format("blobparam%d", {3}), "blobparam3");
}

TEST(Format, PointerIsHexOfFullWidth) {
  const void* p = reinterpret_cast<const void*>(uintptr_t{0x1234});
  // Two hex digits per byte, less the four of 1234, are leading zeros: twelve of them with 8-byte
  // pointers.
  EXPECT_EQ(Format("%p", {p}), std::string(2 * sizeof(void*) - 4, '0') + "1234");
}

TEST(Format, FollowsTheDecimalSeparatorSetting) {
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  fs.ThousandSeparator = '.';
  // The dot inside the specifier still introduces the precision; the settings change just the
  // output.
  EXPECT_EQ(Format("%.2f", {1.5}, fs), "1,50");
  EXPECT_EQ(Format("%n", {1234.5}, fs), "1.234,50");
}

// A format that must fail, with the exact text of the exception.
struct BadFormat {
  const char* format;
  std::vector<FormatArg> args;
  const char* message;
};

// Plain arguments are not converted between kinds: %f refuses the integer 5 and %s refuses it too.
// A Variant is converted instead, so a failure there raises EVariantTypeCastError with its own
// message, which is why there are two handlers.
TEST(Format, BadFormatsRaiseConvertErrors) {
  const BadFormat cases[] = {
      {"%d", {"abc"}, "Format '%d' invalid or incompatible with argument"},
      {"%s", {5}, "Format '%s' invalid or incompatible with argument"},
      {"%f", {5}, "Format '%f' invalid or incompatible with argument"},
      {"%x", {1.5}, "Format '%x' invalid or incompatible with argument"},
      {"%p", {5}, "Format '%p' invalid or incompatible with argument"},
      {"%k", {5}, "Format '%k' invalid or incompatible with argument"},
      {"abc %", {5}, "Format 'abc %' invalid or incompatible with argument"},
      {"%*d", {"x", 5}, "Format '%*d' invalid or incompatible with argument"},
      {"%d", {}, "No argument for format '%d'"},
      {"%s %s", {"a"}, "No argument for format '%s %s'"},
      {"%3:s", {"a"}, "No argument for format '%3:s'"},
      {"%d", {Variant("x")}, "Could not convert variant of type (String) into type (Integer)"},
  };
  for (const auto& c : cases) {
    try {
      Format(c.format, c.args);
      // Reached when Format returned normally; without it a format that stopped failing would pass
      // unnoticed.
      ADD_FAILURE() << c.format;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    } catch (const EVariantTypeCastError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3. The exponent form
// starts where the digits run out, at 1E15, and on the small side below 0.0001.
TEST(FloatText, FifteenDigitGeneralFormat) {
  const std::pair<double, const char*> cases[] = {
      {0, "0"},
      {1.5, "1.5"},
      {-0.1, "-0.1"},
      {100, "100"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1e15, "1E15"},
      {1e100, "1E100"},
      {0.0001, "0.0001"},
      {0.00001, "1E-5"},
      {1.5e-10, "1.5E-10"},
      {0.1 + 0.2, "0.3"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatToStr(value), text) << text;
  EXPECT_EQ(FloatToStrF(1234.5678, TFloatFormat::ffFixed, 15, 2), "1234.57");
  // The whole part needs more than the 15 digits asked for, so the fixed format gives way to the
  // exponent form.
  EXPECT_EQ(FloatToStrF(1e20, TFloatFormat::ffFixed, 15, 2), "1E20");
}

TEST(FloatText, Parsing) {
  EXPECT_DOUBLE_EQ(StrToFloat(" 1.5 "), 1.5);
  EXPECT_DOUBLE_EQ(StrToFloat("-1e3"), -1000);
  EXPECT_DOUBLE_EQ(StrToFloat(".5"), 0.5);
  EXPECT_DOUBLE_EQ(StrToFloat("5."), 5);
  EXPECT_DOUBLE_EQ(StrToFloat("0.1"), 0.1);
  // An exponent mark needs digits after it, and a comma is refused while the decimal separator is
  // a dot.
  for (const char* bad : {"", "abc", "1.2.3", "1e", "1,5", "--1", "1 2"}) {
    double v = 0;
    EXPECT_FALSE(TryStrToFloat(bad, v)) << bad;
  }
  try {
    StrToFloat("abc");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid floating point value");
  }
  TFormatSettings fs;
  fs.DecimalSeparator = ',';
  EXPECT_DOUBLE_EQ(StrToFloat("1,5", fs), 1.5);
  EXPECT_EQ(FloatToStr(1.5, fs), "1,5");
  // The separator is replaced, not added: with a comma set, the dot is no longer accepted.
  EXPECT_THROW(StrToFloat("1.5", fs), EConvertError);
}

TEST(IntegerText, ParsingAndPrinting) {
  EXPECT_EQ(StrToInt("42"), 42);
  EXPECT_EQ(StrToInt(" -7"), -7);
  EXPECT_EQ(StrToInt("$FF"), 255);
  EXPECT_EQ(StrToInt("0x10"), 16);
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  EXPECT_EQ(StrToInt64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(StrToIntDef("x", 9), 9);
  // 2147483648 is one above the int32_t maximum. Unlike StrToFloat, the integer parser accepts
  // blanks in front but not behind, and a bare "$" or "-" has no digits to read.
  for (const char* bad : {"", "12a", "2147483648", "1.5", "42 ", "$", "-"}) {
    int32_t v = 0;
    EXPECT_FALSE(TryStrToInt(bad, v)) << bad;
  }
  try {
    StrToInt("12a");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'12a' is not a valid integer value");
  }
  EXPECT_EQ(IntToStr(-12), "-12");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The second argument is a minimum number of digits and does not cut. A negative value prints at
  // the full width of its type.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(int64_t{-1}, 2), "FFFFFFFFFFFFFFFF");
}

// Works in ten-thousandths held in an int64_t. Text with more decimals rounds halves to even:
// 1.00005 is 10000.5 units and becomes 10000, while 1.00015 is 10001.5 and becomes 10002.
TEST(CurrencyText, ExactDecimals) {
  EXPECT_EQ(StrToCurr("12.3456"), Currency::FromScaled(123456));
  EXPECT_EQ(StrToCurr("1.00005"), Currency::FromScaled(10000));  // halves to even
  EXPECT_EQ(StrToCurr("1.00015"), Currency::FromScaled(10002));
  EXPECT_EQ(StrToCurr("-922337203685477.5808"), Currency::FromScaled(INT64_MIN));
  // The range is lopsided like int64_t itself: this amount is one unit above the maximum, though
  // its negative is the valid minimum just above.
  EXPECT_THROW(StrToCurr("922337203685477.5808"), EConvertError);
  EXPECT_THROW(StrToCurr("x"), EConvertError);
  EXPECT_EQ(CurrToStr(Currency::FromScaled(125000)), "12.5");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(-1)), "-0.0001");
  EXPECT_EQ(CurrToStr(Currency()), "0");
  EXPECT_EQ(CurrToStr(Currency::FromScaled(INT64_MIN)), "-922337203685477.5808");
  // 1.23456 is 12345.6 units, which rounds to 12346. The next line is far beyond the range and
  // must raise rather than wrap.
  EXPECT_EQ(Currency::FromDouble(1.23456), Currency::FromScaled(12346));
  EXPECT_THROW(Currency::FromDouble(1e20), EConvertError);
}

// Without the second argument true is written as the number -1, not as a word. Reading ignores
// case and accepts numbers, but not other words such as "yes".
TEST(BoolText, BothSpellings) {
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_TRUE(StrToBool("TRUE"));
  EXPECT_FALSE(StrToBool("0"));
  EXPECT_THROW(StrToBool("yes"), EConvertError);
}

TEST(Strings, TrimAndAsciiCase) {
  EXPECT_EQ(Trim("\t a b \n"), "a b");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  // Trimming removes control characters as well as blanks, here the byte 0x01 and below 0x1F.
  EXPECT_EQ(TrimRight("  a \x01"), "  a");
  EXPECT_EQ(Trim(" \x1f "), "");
  // These functions change ASCII letters alone. A byte above 0x7F passes through as it is, which
  // is why SameText below finds 0xE9 and 0xC9 different.
  EXPECT_EQ(UpperCase("abc\xe9"), "ABC\xe9");
  EXPECT_EQ(LowerCase("ABC\xc9"), "abc\xc9");
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_TRUE(SameText("Name", "NAME"));
  EXPECT_FALSE(SameText("\xe9", "\xc9"));
  // An inner quote is doubled, and the whole text is then put in quotes.
  EXPECT_EQ(QuotedStr("It's"), "'It''s'");
}

TEST(AnsiStrings, CaseMappingKnowsTheCp1252Letters) {
  hosttest::CodePageScope windows1252(TCodePage::cpWindows1252);
  // The distance between the two cases is not constant: 0xE9 maps to 0xC9, 0x20 lower, but 0x9A
  // maps to 0x8A, 0x10 lower, and 0xFF to 0x9F.
  EXPECT_EQ(AnsiUpperCase("\x9a\x9c\x9e\xff\xe0\xe9\xfe"), "\x8a\x8c\x8e\x9f\xc0\xc9\xde");
  EXPECT_EQ(AnsiLowerCase("\x8a\x8c\x8e\x9f\xc0\xc9\xde"), "\x9a\x9c\x9e\xff\xe0\xe9\xfe");
  // ß, µ, × and ÷ have no other case in the code page.
  EXPECT_EQ(AnsiUpperCase("\xdf\xb5\xf7"), "\xdf\xb5\xf7");
  // 0xD7 and 0xF7 lie 0x20 apart just like a letter pair, so mapping by offset alone would turn
  // one sign into the other.
  EXPECT_EQ(AnsiLowerCase("\xd7"), "\xd7");
}

// Two texts and the expected sign of their comparison. The tests also compare them in reverse and
// expect the opposite sign.
struct Ordering {
  const char* a;
  const char* b;
  int sign;  // of AnsiCompareText
};

TEST(AnsiStrings, CaseInsensitiveLinguisticOrder) {
  hosttest::CodePageScope windows1252(TCodePage::cpWindows1252);
  // Literals are split after a hex escape because the escape would swallow following hex digits:
  // "\xc9" directly before "cole" would read the c as part of the number.
  const Ordering cases[] = {
      {"\xc9" "cole", "\xe9" "COLE", 0},                     // École / éCOLE
      {"\x8a" "koda", "\x9a" "KODA", 0},                     // Škoda
      {"\x8c" "uvre", "\x9c" "UVRE", 0},                     // Œuvre
      {"\x8e" "ivot", "\x9e" "IVOT", 0},                     // Život
      {"\x9f", "\xff", 0},                                   // Ÿ / ÿ
      {"Stra\xdf" "e", "STRASSE", 0},                        // ß expands to ss
      {"\xc6" "ther", "aether", 1},                          // Æ: a and e with an accent of their own
      {"\xc6" "ther", "af", -1},
      {"e", "\xe9", -1},                                     // accent after the plain letter
      {"\xe9", "f", -1},                                     // but before the next letter
      {"\xc4" "pfel", "Zebra", -1},                          // Ä sorts with A
      {"abc", "ABD", -1},
      {"ab", "abc", -1},
      {"9", "a", -1},
      {"-", "0", -1},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    const int r = AnsiCompareText(c.a, c.b);
    // Reduces the result to -1, 0 or 1, as the functions promise a sign and not a size: 5 becomes
    // 1 - 0 = 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    const int back = AnsiCompareText(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(AnsiSameText("\xc9" "cole", "\xe9" "cole"));
  // Ignoring case does not mean ignoring accents.
  EXPECT_FALSE(AnsiSameText("ecole", "\xe9" "cole"));
}

// Case decides only between otherwise equal letters: "a" comes before "A", yet "A" still comes
// before "b". The sharp s, equal to "SS" when case is ignored, stays distinct here.
TEST(AnsiStrings, CaseSensitiveOrderPutsLowerCaseFirst) {
  hosttest::CodePageScope windows1252(TCodePage::cpWindows1252);
  EXPECT_LT(AnsiCompareStr("a", "A"), 0);
  EXPECT_LT(AnsiCompareStr("A", "b"), 0);
  EXPECT_LT(AnsiCompareStr("\xe9", "\xc9"), 0);
  EXPECT_NE(AnsiCompareStr("Stra\xdf" "e", "STRASSE"), 0);
  EXPECT_EQ(AnsiCompareStr("same", "same"), 0);
  EXPECT_LT(AnsiStrComp("a", "B"), 0);
}

TEST(AnsiStrings, LengthLimitedAndSearch) {
  hosttest::CodePageScope windows1252(TCodePage::cpWindows1252);
  EXPECT_EQ(AnsiStrLIComp("Smithers", "SMITH", 5), 0);
  // The sixth character is "e" on one side and the end of the text on the other, so the match of
  // the first five no longer holds.
  EXPECT_NE(AnsiStrLIComp("Smithers", "SMITH", 6), 0);
  EXPECT_EQ(AnsiStrLIComp("\xe9t\xe9", "\xc9T\xc9 and more", 3), 0);
  EXPECT_EQ(AnsiStrLIComp("ab", "AB", 100), 0);  // stops at the terminator
  EXPECT_EQ(AnsiStrLComp("abc", "abd", 2), 0);
  const char* text = "Smith";
  EXPECT_EQ(AnsiStrPos(text, "mi"), text + 1);
  EXPECT_EQ(AnsiStrPos(text, "Smith"), text);
  EXPECT_EQ(AnsiStrPos(text, "x"), nullptr);
  // An empty search text finds nothing, unlike strstr, which would return the start.
  EXPECT_EQ(AnsiStrPos(text, ""), nullptr);
  EXPECT_EQ(AnsiStrPos("", "a"), nullptr);
}

// The same rules on UTF-8 host text, in five scripts.
TEST(AnsiStrings, Utf8CaseMappingCoversEveryScript) {
  hosttest::CodePageScope utf8(TCodePage::cpUtf8);
  // Each row is checked in both directions, so the two columns must map onto each other exactly.
  // Texts without case appear the same in both.
  const struct {
    const char* lower;
    const char* upper;
  } cases[] = {
      {"\xC3\xA9" "cole \xC5\x93" "uvre", "\xC3\x89" "COLE \xC5\x92UVRE"},      // école œuvre
      {"\xCE\xB1\xCE\xB2\xCE\xB3", "\xCE\x91\xCE\x92\xCE\x93"},        // αβγ
      {"\xD0\xB6\xD0\xB8\xD0\xB7\xD0\xBD\xD1\x8C", "\xD0\x96\xD0\x98\xD0\x97\xD0\x9D\xD0\xAC"},  // жизнь
      {"\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80", "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},  // no case
      {"e\xCC\x81", "E\xCC\x81"},                                // a combining mark stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AnsiUpperCase(c.lower), c.upper) << c.lower;
    EXPECT_EQ(AnsiLowerCase(c.upper), c.lower) << c.upper;
  }
  // ß has no one-character capital; ı (2 bytes) would become I (1 byte): both stay.
  EXPECT_EQ(AnsiUpperCase("stra\xC3\x9F" "e \xC4\xB1"), "STRA\xC3\x9F" "E \xC4\xB1");
  EXPECT_EQ(AnsiUpperChar('a'), 'A');
  EXPECT_EQ(AnsiUpperChar('\xC3'), '\xC3') << "a lone byte of a sequence is no character";
}

TEST(AnsiStrings, Utf8ComparisonsAreLinguisticInEveryScript) {
  hosttest::CodePageScope utf8(TCodePage::cpUtf8);
  // Same layout as the Windows-1252 table, now with multi-byte characters. A letter followed by a
  // combining accent equals its one-character form here, although AnsiCompareStr below tells them
  // apart.
  const Ordering cases[] = {
      {"\xC3\x89" "cole", "\xC3\xA9" "COLE", 0},                       // École / éCOLE
      {"Stra\xC3\x9F" "e", "STRASSE", 0},                             // ß expands to ss
      {"e", "\xC3\xA9", -1},                                           // accent after the plain letter
      {"\xC3\xA9", "f", -1},
      {"\xCE\x91\xCE\x98\xCE\x97\xCE\x9D\xCE\x91", "\xCE\xB1\xCE\xB8\xCE\xB7\xCE\xBD\xCE\xB1", 0},  // ΑΘΗΝΑ / αθηνα
      {"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", 0},  // МОСКВА / москва
      {"\xD0\xB0", "\xD0\xB1", -1},                                   // а before б
      {"\xE4\xB8\xAD", "\xE6\x96\x87", -1},                           // 中 before 文
      {"\xE4\xB8\xAD", "\xE4\xB8\xAD", 0},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x81", -1},                  // 😀 before 😁
      {"cafe\xCC\x81", "CAF\xC3\x89", 0},                             // decomposed and precomposed é
      {"cafe", "cafe\xCC\x81", -1},
  };
  for (const auto& c : cases) {
    const int r = AnsiCompareText(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
    const int back = AnsiCompareText(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " / " << c.a;
  }
  EXPECT_LT(AnsiCompareStr("\xC3\xA9", "\xC3\x89"), 0) << "lower case first";
  EXPECT_NE(AnsiCompareStr("cafe\xCC\x81", "caf\xC3\xA9"), 0) << "only identical texts are the same";
  // The length limit never cuts a character: 3 bytes of "été" are "é" and "t".
  EXPECT_EQ(AnsiStrLIComp("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89 and more", 3), 0);
  // The limit counts bytes: five cover the two-byte, one-byte and two-byte characters, so the
  // extra X is outside. In the next line X stands in the third place, inside the limit, and the
  // texts differ.
  EXPECT_EQ(AnsiStrLIComp("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89X", 5), 0);
  EXPECT_NE(AnsiStrLIComp("\xC3\xA9t\xC3\xA9", "\xC3\x89TX", 5), 0);
  const char* text = "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80";
  // The result points into the text at a byte offset: two characters of 3 bytes and a blank make
  // 7.
  EXPECT_EQ(AnsiStrPos(text, "\xF0\x9F\x98\x80"), text + 7);
}

// A file name and its expected parts. The path keeps its trailing delimiter and the directory
// drops it, except for the root, where "/" stays in both.
struct FileCase {
  const char* name;
  const char* fileName;
  const char* path;
  const char* dir;
  const char* ext;
};

// The extension starts at the last dot of the file name itself: "c.tar.gz" gives ".gz", and the
// dot in "/a.b/c" belongs to the directory and gives none.
TEST(FileNames, Parts) {
  const FileCase cases[] = {
      {"/a/b/c.txt", "c.txt", "/a/b/", "/a/b", ".txt"},
      {"/a.b/c", "c", "/a.b/", "/a.b", ""},
      {"c.tar.gz", "c.tar.gz", "", "", ".gz"},
      {"/c", "c", "/", "/", ""},
      {"dir/", "", "dir/", "dir", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.name), c.fileName) << c.name;
    EXPECT_EQ(ExtractFilePath(c.name), c.path) << c.name;
    EXPECT_EQ(ExtractFileDir(c.name), c.dir) << c.name;
    EXPECT_EQ(ExtractFileExt(c.name), c.ext) << c.name;
  }
  EXPECT_EQ(ChangeFileExt("/a/b.txt", ".db"), "/a/b.db");
  // With no extension to replace, the new one is appended, and the dot in the directory is left
  // alone.
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".x"), "/a.b/c.x");
  EXPECT_EQ(ChangeFileExt("/a/b.txt", ""), "/a/b");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  // Removing this delimiter would turn the root into an empty path.
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

}  // namespace
