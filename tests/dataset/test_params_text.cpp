// Texts in the "Data" form of a parameter collection: any script written and read
// back with UTF-8 host strings, data written in Windows-1252 (by earlier versions)
// read as the same characters, long texts cut before a character, not inside one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dataset/QdbBasDS.h"
#include "host/CodePages.h"
#include "host/Exceptions.h"
#include "host/Streams.h"
#include "tests/host/code_page_scope.h"

using namespace qdb;

namespace {

// Puts texts through the binary form of a parameter collection and checks what a fresh collection
// reads back. Some streams come from WriteBinaryData, others are composed byte by byte from 32-bit
// integers, lowest byte first, and counted strings. How bytes map to host strings depends on the
// code page in force, so each test opens its CodePageScope before it touches any text.
std::string I32(std::int32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
  return s;
}
std::string Counted(const std::string& bytes) { return I32(static_cast<std::int32_t>(bytes.size())) + bytes; }
std::string Byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }

std::string Written(const TQuernParams& params) {
  host::TMemoryStream s;
  params.WriteBinaryData(s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

void ReadFrom(TQuernParams& params, const std::string& bytes) {
  host::TMemoryStream s;
  // Writing leaves the stream position behind the last byte, so it goes back to 0 before the
  // collection reads.
  s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  s.SetPosition(0);
  params.ReadBinaryData(s);
}

// One string parameter in the current layout.
std::string OneString(const std::string& name, const std::string& value) {
  // The value's count includes its closing zero byte, unlike the count of the name: a value of 5
  // bytes is written with count 6.
  return I32(TQuernParams::DataVersion) + I32(1) + Counted(name) + Counted("") + Byte(ntString) +
         Counted(value + '\0') + Byte(0) + Byte(0) + Byte(nptInput);
}

TEST(ParamsTextTest, EveryScriptSurvivesWriteAndRead) {
  hosttest::CodePageScope utf8(host::TCodePage::cpUtf8);
  const char* const texts[] = {
      "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "\xCE\x91\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1",
      "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80",
      "cafe\xCC\x81"};
  TQuernParams params(nullptr);
  // The constructor adds the parameter to params, which is why the pointer from new is not kept.
  // The text goes into the name too, so both are tested.
  for (const char* text : texts) (new TQuernParam(&params, std::string("p_") + text))->SetAsString(text);
  TQuernParams back(nullptr);
  ReadFrom(back, Written(params));
  // The loop below indexes texts by back.Count(), so a differing count has to end the test here.
  ASSERT_EQ(back.Count(), static_cast<int>(std::size(texts)));
  for (int i = 0; i < back.Count(); ++i) {
    EXPECT_EQ(back.GetParam(i)->Name(), std::string("p_") + texts[i]);
    EXPECT_EQ(back.GetParam(i)->GetAsString(), texts[i]);
  }
}

TEST(ParamsTextTest, DataWrittenInWindows1252StillReads) {
  hosttest::CodePageScope utf8(host::TCodePage::cpUtf8);
  TQuernParams back(nullptr);
  // E9 followed by a letter or by the end is not valid UTF-8, so these bytes can only be read as
  // Windows-1252. There 80 is the euro sign, which takes three bytes in UTF-8.
  ReadFrom(back, OneString("caf\xE9", "\xE9t\xE9 \x80"));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetParam(0)->Name(), "caf\xC3\xA9");
  EXPECT_EQ(back.GetParam(0)->GetAsString(), "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC");
}

TEST(ParamsTextTest, Windows1252HostStringsReadUtf8DataOrRefuseIt) {
  hosttest::CodePageScope windows1252(host::TCodePage::cpWindows1252);
  TQuernParams back(nullptr);
  ReadFrom(back, OneString("n", "caf\xC3\xA9"));
  EXPECT_EQ(back.GetParam(0)->GetAsString(), "caf\xE9");
  try {
    // The character has no place in Windows-1252; the read must throw and name the parameter
    // instead of putting in a substitute.
    ReadFrom(back, OneString("cjk", "\xE4\xB8\xAD"));
    ADD_FAILURE() << "read a character Windows-1252 lacks";
  } catch (const host::EReadError& e) {
    EXPECT_STREQ(e.what(), "Invalid data for parameter \"cjk\"");
  }
}

TEST(ParamsTextTest, ALongTextIsCutBeforeACharacterNotInsideIt) {
  hosttest::CodePageScope utf8(host::TCodePage::cpUtf8);
  std::string text = "x";
  while (text.size() < 3000) text += "\xE4\xB8\xAD";  // 1 + 3n bytes: 2048 falls inside a character
  TQuernParams params(nullptr);
  (new TQuernParam(&params, "t"))->SetAsMemo(text);
  TQuernParams back(nullptr);
  ReadFrom(back, Written(params));
  const std::string read = back.GetParam(0)->GetAsString();
  // 1 + 3 * 682 = 2047. One more character would end at 2050, past 2048.
  EXPECT_EQ(read, text.substr(0, 2047)) << "682 whole characters after the x";
  EXPECT_TRUE(host::IsUtf8(read));
}

}  // namespace
