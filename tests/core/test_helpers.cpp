// The shared free routines and the message table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/QdbHelpers.h"
#include "core/QdbHelpers_p.h"
#include "core/QdbMessages.h"

using namespace qdb;

TEST(ExtractFieldName, WalksASemicolonList) {
  const std::string list = "A; B ;;C";
  std::vector<std::string> names;
  // Positions count from 1, and each call moves pos past the separator it stopped at. Here pos
  // goes 1, 3, 7, 8, 9: the empty name comes from the two adjacent semicolons at 6 and 7, and 9 is
  // one past the eight characters, which ends the loop.
  int pos = 1;
  while (pos <= static_cast<int>(list.size())) names.push_back(QdbExtractFieldName(list, pos));
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "", "C"}));
  EXPECT_EQ(pos, static_cast<int>(list.size()) + 1);
}

TEST(ExtractFieldName, SingleNameAndControlCharacters) {
  int pos = 1;
  EXPECT_EQ(QdbExtractFieldName("Name", pos), "Name");
  EXPECT_EQ(pos, 5);
  pos = 1;
  EXPECT_EQ(QdbExtractFieldName("\t x \r;y", pos), "x");
  // Blanks and control characters around x are trimmed from the name but still counted in the
  // position: the semicolon is character 6, so the next name starts at 7.
  EXPECT_EQ(pos, 7);
  EXPECT_EQ(QdbExtractFieldName("\t x \r;y", pos), "y");
}

TEST(ConcateField, EmptyPieceAndLeadingSeparator) {
  struct Case {
    const char* text;
    const char* piece;
    const char* plain;
    const char* skipEmpty;
  };
  // The two routines differ only for an empty piece after existing text: one still adds the
  // separator, the other leaves the text alone. Neither puts a separator in front of the first
  // piece.
  const Case cases[] = {
      {"eng=x", "", "eng=x;", "eng=x"},
      {"", "a", "a", "a"},
      {"", "", "", ""},
      {"a", "b", "a;b", "a;b"},
  };
  for (const Case& c : cases) {
    std::string plain = c.text, skipEmpty = c.text;
    QdbConcateField(plain, ";", c.piece);
    QdbConcateEmptyField(skipEmpty, ";", c.piece);
    EXPECT_EQ(plain, c.plain) << c.text << "+" << c.piece;
    EXPECT_EQ(skipEmpty, c.skipEmpty) << c.text << "+" << c.piece;
  }
}

TEST(ExtractFilePrefix, LastExtensionOnly) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A dot counts as the start of an extension only after the last path separator, so the dot in
  // data.dir is left alone. Of several dots in a name, the last one is cut.
  const Case cases[] = {
      {"C:\\data\\sales.db", "C:\\data\\sales"},
      {"C:\\data.dir\\sales", "C:\\data.dir\\sales"},
      {"/var/data/sales.db", "/var/data/sales"},
      {"/var/data.dir/sales", "/var/data.dir/sales"},
      {"a.b.c", "a.b"},
      {".db", ""},
      {"x:y", "x:y"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(QdbExtractFilePrefix(c.in), c.out) << c.in;
}

TEST(TrimTrailBlanks, CutsBlanksAndControlsKeepsHighBytes) {
  // The text is cut in place and the same pointer comes back, so the argument has to be a writable
  // array and not a literal.
  char a[] = "abc \t\r\n";
  EXPECT_EQ(QdbTrimTrailBlanks(a), a);
  EXPECT_STREQ(a, "abc");
  char b[] = "   ";
  EXPECT_STREQ(QdbTrimTrailBlanks(b), "");
  // Where char is signed these two bytes are negative, and a plain signed comparison with a blank
  // would cut them too.
  char c[] = "x\xA0\xFF";
  EXPECT_STREQ(QdbTrimTrailBlanks(c), "x\xA0\xFF");
  char empty[] = "";
  EXPECT_EQ(QdbTrimTrailBlanks(empty), empty);
  EXPECT_EQ(QdbTrimTrailBlanks(nullptr), nullptr);
}

TEST(ExtractTableName, Cases) {
  struct Case {
    const char* sql;
    const char* table;
  };
  // The word FROM must follow a blank, a newline or a carriage return; a tab or the start of the
  // text does not do. Exactly one character is skipped after it, so a second blank ends the name
  // before it begins.
  const Case cases[] = {
      {"select a, b\nfrom Orders o where x = 1", "Orders"},
      {"SELECT * FROM t1,t2", "t1"},
      {"SELECT * FROM  t", ""},
      {"SELECT 1", ""},
      {"FROM t", ""},
      {"select *\nfrom\nT", "T"},
      {"select *\rfrom\rT", "T"},
      {"select *\tfrom t", ""},
  };
  for (const Case& c : cases) {
    // A leftover value shows that the output is emptied when no table is found.
    std::string table = "stale";
    QdbExtractTableName(c.sql, table);
    EXPECT_EQ(table, c.table) << c.sql;
  }
}

TEST(DisposeMem, FreesAndClears) {
  void* p = std::malloc(16);
  QdbDisposeMem(p, 16);
  EXPECT_EQ(p, nullptr);
  // The first call set p to null through the reference, so disposing of it again does nothing.
  QdbDisposeMem(p, 16);
  EXPECT_EQ(p, nullptr);
}

TEST(DummyProc, RaisesNotSupported) {
  try {
    QdbDummyProc();
    FAIL();
  } catch (const EQuernException& e) {
    EXPECT_STREQ(e.what(), "Function not supported by this version of the Database Interface library");
    EXPECT_EQ(e.ErrorCode, 0);
  }
  EXPECT_EQ(QdbDummyProcNoExcept(), 0);
}

TEST(AssignProcAddress, TypedStandInRaises) {
  using Fn = int (*)(int, const char*);
  Fn proc = nullptr;
  QdbAssignProcAddress(proc, nullptr, &QdbDummyEntry<Fn>::Call);
  EXPECT_THROW(proc(1, "x"), EQuernException);
  // The plus sign turns the lambda into a plain function pointer, which the cast to void* needs.
  QdbAssignProcAddress(proc, reinterpret_cast<void*>(+[](int a, const char*) { return a + 1; }),
                       &QdbDummyEntry<Fn>::Call);
  EXPECT_EQ(proc(1, "x"), 2);
}

TEST(Texts, Constants) {
  EXPECT_STREQ(szQuernDBVersion, "1.87");
  EXPECT_STREQ(szQuernLibraryName, "QuernDB");
  EXPECT_STREQ(szQuernLibraryShortName, "QDB");
}

TEST(Messages, LoadByEntryNumberAndName) {
  EXPECT_EQ(QdbLoadMessage(QUERN_ERR_SESS_TRANS_ACTIVE), "A user transaction is already in progress");
  EXPECT_EQ(QdbLoadMessage(QUERN_ERR_SESS_TRANS_ACTIVE.Id), "A user transaction is already in progress");
  EXPECT_EQ(QdbLoadMessage("QUERN_ERR_CURS_NOT_QUERY"), "The statement doesn't return a result-set");
  EXPECT_EQ(QdbFormatMessage(QUERN_ERR_FIELD_NOT_FOUND, "Price"), "Field \"Price\" not found");
  EXPECT_EQ(QdbFindMessage("QUERN_TXT_TRUE"), &QUERN_TXT_TRUE);
  EXPECT_EQ(QdbFindMessage("NO_SUCH_MESSAGE"), nullptr);
  EXPECT_THROW(QdbLoadMessage("NO_SUCH_MESSAGE"), host::EListError);
  EXPECT_THROW(QdbLoadMessage(-12345), host::EListError);
}

TEST(Messages, ReplacedTextIsWhatRaisesCarry) {
  QdbReplaceMessage(QUERN_ERR_LIB_WRONG, "Funktion nicht unterstützt");
  try {
    QdbDummyProc();
    FAIL();
  } catch (const EQuernException& e) {
    EXPECT_STREQ(e.what(), "Funktion nicht unterstützt");
  }
  // The message table is shared by the whole program, and other tests expect the original text.
  QdbRestoreMessage(QUERN_ERR_LIB_WRONG);
  EXPECT_EQ(QdbLoadMessage("QUERN_ERR_LIB_WRONG"),
            "Function not supported by this version of the Database Interface library");
}

TEST(Messages, RegisteringAClashingTableChangesNothing) {
  static const TQuernMessage fresh{90001, "TEST_FRESH", "fresh"};
  static const TQuernMessage clash{90002, "QUERN_TXT_TRUE", "clash"};
  // The good entry stands first on purpose: registering one by one would have left 90001 behind
  // when the second name clashed.
  EXPECT_THROW(QdbRegisterMessages({&fresh, &clash}), host::EListError);
  EXPECT_EQ(QdbFindMessage(90001), nullptr);
  QdbRegisterMessages({&fresh});
  QdbRegisterMessages({&fresh});  // the same entries again are no clash
  EXPECT_EQ(QdbLoadMessage(90001), "fresh");
}

TEST(GetProductVersion, FixedNumbersTextFallbackAndMissingNote) {
  struct Case {
    const char* file;
    bool result;
    uint16_t major, minor, release, build;
  };
  const Case cases[] = {
      {QDB_TEST_VERSION_FIXED, true, 7, 0, 0, 313},
      {QDB_TEST_VERSION_TEXTUAL, true, 1, 87, 0, 5},
      {QDB_TEST_VERSION_NODOTS, true, 0, 3, 4, 5},    // no '.': the fixed numbers stay
      {QDB_TEST_VERSION_PARTIAL, true, 2, 3, 4, 5},   // one '.': only the major part is taken
      {QDB_TEST_VERSION_NONE, false, 11, 12, 13, 14}, // outputs untouched
      {"/no/such/file.so", false, 11, 12, 13, 14},
  };
  for (const Case& c : cases) {
    // The starting values differ from what the readable files yield, so an output that was left
    // untouched shows up as 11 to 14.
    uint16_t major = 11, minor = 12, release = 13, build = 14;
    EXPECT_EQ(QdbGetProductVersion(c.file, major, minor, release, build), c.result) << c.file;
    EXPECT_EQ((std::vector<uint16_t>{major, minor, release, build}),
              (std::vector<uint16_t>{c.major, c.minor, c.release, c.build}))
        << c.file;
  }
}
