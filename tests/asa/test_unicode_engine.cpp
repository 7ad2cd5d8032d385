// Text in five scripts (Latin with accents, Greek, Cyrillic, CJK, emoji, combining marks)
// through the components on a personal engine, with host strings in UTF-8 (the locale's
// code page where the tests run): host variables in and out, fields read and written
// through the cursor, long values through their blob streams, the dataset's fields and
// a case-insensitive Locate; and with host strings in Windows-1252, a character the code
// page cannot hold fails clearly and writes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "core/QdbBlob.h"
#include "host/CodePages.h"
#include "host/DB.h"
#include "host/Variant.h"
#include "tests/dataset/dataset_engine_fixture.h"
#include "tests/support/PersonalEngine.h"

using namespace qdb;
using host::Variant;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"un-text", "unicode.db", "dba", "Quern-un-7q"};

struct Script {
  const char* name;
  std::string text;   // UTF-8, at most 20 characters
  std::string upper;  // the same in capitals, for a case-insensitive search
};

const std::vector<Script>& Scripts() {
  static const std::vector<Script> all = {
      {"latin", "cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e", "CR\xC3\x88ME BR\xC3\x9BL\xC3\x89" "E"},
      {"greek", "\xCE\xB1\xCE\xB8\xCE\xAE\xCE\xBD\xCE\xB1", "\xCE\x91\xCE\x98\xCE\x89\xCE\x9D\xCE\x91"},
      {"cyrillic", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90"},
      {"cjk", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE4\xB8\xAD\xE6\x96\x87\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"emoji", "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\xF0\x9F\x98\x80\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"},
      {"marks", "cafe\xCC\x81 n\xCC\x83", "CAFE\xCC\x81 N\xCC\x83"},
  };
  return all;
}

// A long value of the script's text: more than a text column's slot holds.
std::string LongText(const Script& s) {
  std::string t;
  while (t.size() < 20000) t += s.text + " ";
  return t;
}

void CreateObjects(TAsaSession& session) {
  qdbtest::executeOn(session, "create table if not exists words (id int primary key, name varchar(20), body text)");
}

class UnicodeEngine : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateObjects); }
  void SetUp() override {
    ASSERT_EQ(host::AnsiCodePage(), host::TCodePage::cpUtf8) << "the tests run on a UTF-8 or the POSIX locale";
    qdbtest::executeOn(Session(), "delete from words");
  }
  std::unique_ptr<TAsaSQL> Statement() {
    auto q = std::make_unique<TAsaSQL>(nullptr);
    q->SetSession(&Session());
    q->SetWantExceptions(true);
    return q;
  }
  // The number of rows of words, read on a statement of its own.
  int Rows() {
    auto q = Statement();
    EXPECT_TRUE(q->Execute("select count(*)::int from words", {host::Null()}));
    return q->GetOutVar(Variant(0)).AsInteger();
  }
};

TEST_P(UnicodeEngine, HostVariablesFieldsAndBlobStreamsCarryEveryScript) {
  int id = 0;
  for (const Script& s : Scripts()) {
    SCOPED_TRACE(s.name);
    ++id;
    auto q = Statement();
    ASSERT_TRUE(q->Execute("insert into words values (?, ?, ?)", {Variant(id), Variant(s.text), Variant(LongText(s))}))
        << Session().LastError();
    // Out of an executed statement.
    ASSERT_TRUE(q->Execute("select name, char_length(name)::int from words where id = ?", {Variant(id)}));
    EXPECT_EQ(q->GetOutVar(Variant(0)).AsString(), s.text);
    EXPECT_EQ(static_cast<size_t>(q->GetOutVar(Variant(1)).AsInteger()), host::AnsiToUnicode(s.text).size())
        << "the server holds the characters";
    // Out of a cursor: the field and the long value's stream.
    ASSERT_TRUE(q->OpenRead("select name, body from words where id = ?", {Variant(id)}));
    EXPECT_EQ(q->GetFieldValue(Variant("name")).AsString(), s.text);
    TQuernBlobStream* body = q->BlobManager()->BlobByName("body");
    const std::string expected = LongText(s);
    std::string got(expected.size() + 10, '\0');
    got.resize(static_cast<size_t>(body->Read(got.data(), static_cast<std::int64_t>(got.size()))));
    EXPECT_EQ(got, expected);
    q->Close();
  }
  // A cursor's positioned change writes the text as it stands.
  auto q = Statement();
  ASSERT_TRUE(q->OpenWrite("select id, name from words where id = 1", {host::Null()}));
  q->SetFieldValue(Variant("name"), Variant(Scripts()[3].text));
  ASSERT_TRUE(q->Modify()) << Session().LastError();
  q->Close();
  ASSERT_TRUE(q->Execute("select name from words where id = 1", {host::Null()}));
  EXPECT_EQ(q->GetOutVar(Variant(0)).AsString(), Scripts()[3].text);
}

TEST_P(UnicodeEngine, DatasetFieldsAndACaseInsensitiveLocate) {
  qdbtest::TAsaTestDataset ds(nullptr);
  int id = 0;
  {
    auto q = Statement();
    for (size_t i = 0; i < Scripts().size(); ++i)
      ASSERT_TRUE(q->Execute("insert into words (id, name) values (?, ?)", {Variant(++id), Variant("x")}));
  }
  ds.Open(&Session(), "select id, name, body from words order by id");
  for (const Script& s : Scripts()) {
    SCOPED_TRACE(s.name);
    ds.Edit();
    ds.FieldByName("name")->SetAsString(s.text);
    ds.FieldByName("body")->SetAsString(LongText(s));
    ds.Post();
    ds.Next();
  }
  ds.Close();
  ds.Open(&Session(), "select id, name, body from words order by id", true);
  for (const Script& s : Scripts()) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(ds.FieldByName("name")->AsString(), s.text);
    EXPECT_EQ(ds.FieldByName("body")->AsString(), LongText(s));
    ds.Next();
  }
  id = 0;
  for (const Script& s : Scripts()) {
    SCOPED_TRACE(s.name);
    ++id;
    ds.First();
    ASSERT_TRUE(ds.Locate("name", Variant(s.upper), {host::loCaseInsensitive}));
    EXPECT_EQ(ds.FieldByName("id")->AsInteger(), id);
  }
  ds.Close();
}

TEST_P(UnicodeEngine, ACharacterWindows1252CannotHoldFailsAndNothingIsWritten) {
  auto q = Statement();
  ASSERT_TRUE(q->Execute("insert into words (id, name) values (1, ?)", {Variant(Scripts()[3].text)}));
  TAsaSession& s = Session();
  const host::TCodePage saved = host::AnsiCodePage();
  s.SetConnected(false);
  host::SetAnsiCodePage(host::TCodePage::cpWindows1252);
  s.SetConnected(true);
  {
    // Windows-1252 text goes in and comes out as it is.
    ASSERT_TRUE(q->Execute("insert into words (id, name) values (2, ?)", {Variant("caf\xE9 \x80")}))
        << s.LastError();
    ASSERT_TRUE(q->Execute("select name from words where id = 2", {host::Null()}));
    EXPECT_EQ(q->GetOutVar(Variant(0)).AsString(), "caf\xE9 \x80");
    // A stored character the code page lacks fails its value clearly.
    EXPECT_THROW(q->Execute("select name from words where id = 1", {host::Null()}), EQuernException);
    EXPECT_EQ(s.LastErrorCode(), -157);
    EXPECT_NE(s.LastError().find("has no equivalent in encoding \"WIN1252\""), std::string::npos) << s.LastError();
  }
  s.SetConnected(false);
  host::SetAnsiCodePage(saved);
  s.SetConnected(true);
  ASSERT_TRUE(q->Execute("select name from words where id = 2", {host::Null()}));
  EXPECT_EQ(q->GetOutVar(Variant(0)).AsString(), "caf\xC3\xA9 \xE2\x82\xAC") << "stored as the characters they were";
  EXPECT_EQ(Rows(), 2);
}

INSTANTIATE_TEST_SUITE_P(Seven, UnicodeEngine, ::testing::Values("libdblib7.so"));
INSTANTIATE_TEST_SUITE_P(Six, UnicodeEngine, ::testing::Values("libdblib6.so"));

}  // namespace
