// Values, states and collections of parameters.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "core/QdbHelpers.h"
#include "core/QdbMessages.h"
#include "dataset/QdbBasDS.h"
#include "host/Graphics.h"
#include "host/Streams.h"
#include "host/SysUtils.h"

using namespace qdb;
using host::Variant;

namespace {

// Exercises single parameters first, then collections of them, through their public methods alone.
// A parameter built with a null collection stands by itself, while one built with a collection
// enters it at once. The tests check four things that change independently: the data type, the
// stored Variant with its own variant type, the NULL flag and the bound flag. Failure tests also
// check that a refused call leaves the earlier value in place. Int fixes the width at 32 bits, so
// an expected number is a varInteger like the ones the parameters store.
Variant Int(std::int32_t v) { return Variant(v); }

TEST(ParamTest, NewParameterHoldsIntegerZeroUnboundAndUnknown) {
  TQuernParams params(nullptr);
  // The constructor enters the parameter into params, so the test keeps a bare pointer and has no
  // delete of its own.
  auto* p = new TQuernParam(&params, "a");
  EXPECT_EQ(p->Params(), &params);
  EXPECT_EQ(p->Name(), "a");
  EXPECT_EQ(p->Alias(), "");
  EXPECT_EQ(p->DataType(), ntUnknown);
  // The initial value is a real integer zero, not an empty Variant, and it does not count as NULL.
  // NULL is a flag kept beside the value, so neither can be deduced from the other.
  EXPECT_EQ(host::VarType(p->Value()), host::varInteger);
  EXPECT_EQ(p->Value(), Int(0));
  EXPECT_FALSE(p->IsNull());
  EXPECT_FALSE(p->Bound());
  EXPECT_EQ(p->ParamType(), nptUnknown);
}

// One row of the setter table. The variant type is listed apart from the data type because several
// data types share one: currency is stored as varDouble, and date, time and date-time are all
// varDate.
struct SetterCase {
  const char* name;
  std::function<void(TQuernParam&)> set;
  TQuernParamDataType type;
  host::TVarType varType;
  Variant value;
};

TEST(ParamTest, EverySetterBindsTypesAndStoresItsValue) {
  // 12:45 is a binary fraction of a day, so the parts compare exactly.
  const host::TDateTime moment = host::EncodeDateTime(2024, 2, 29, 12, 45, 0, 0);
  // Binary and blob values are held as strings, and the explicit length 3 keeps the zero byte
  // inside "a\0b". Date and time get the same moment and each keeps its own part: 2024-02-29 12:45
  // leaves the bare day for SetAsDate and 12.75 / 24 = 0.53125 for SetAsTime.
  const SetterCase cases[] = {
      {"String", [](TQuernParam& p) { p.SetAsString("abc"); }, ntString, host::varString, Variant("abc")},
      {"Memo", [](TQuernParam& p) { p.SetAsMemo("long"); }, ntMemo, host::varString, Variant("long")},
      {"Binary", [](TQuernParam& p) { p.SetAsBinary(std::string("a\0b", 3)); }, ntBinary, host::varString,
       Variant(std::string("a\0b", 3))},
      {"Blob", [](TQuernParam& p) { p.SetAsBlob("xyz"); }, ntBlob, host::varString, Variant("xyz")},
      {"Integer", [](TQuernParam& p) { p.SetAsInteger(-7); }, ntInteger, host::varInteger, Int(-7)},
      {"Float", [](TQuernParam& p) { p.SetAsFloat(2.5); }, ntFloat, host::varDouble, Variant(2.5)},
      {"Currency", [](TQuernParam& p) { p.SetAsCurrency(1.25); }, ntCurrency, host::varDouble, Variant(1.25)},
      {"Date", [&](TQuernParam& p) { p.SetAsDate(moment); }, ntDate, host::varDate,
       Variant::FromDate(host::EncodeDate(2024, 2, 29))},
      {"Time", [&](TQuernParam& p) { p.SetAsTime(moment); }, ntTime, host::varDate,
       Variant::FromDate(host::EncodeTime(12, 45, 0, 0))},
      {"DateTime", [&](TQuernParam& p) { p.SetAsDateTime(moment); }, ntDateTime, host::varDate,
       Variant::FromDate(moment)},
      {"Boolean", [](TQuernParam& p) { p.SetAsBoolean(true); }, ntBoolean, host::varBoolean, Variant(true)},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQuernParam p(nullptr, "p");
    // A new parameter is already not NULL. Without this Clear the IsNull check below would pass
    // even for a setter that forgot to reset the flag.
    p.Clear();
    c.set(p);
    EXPECT_EQ(p.DataType(), c.type);
    EXPECT_EQ(host::VarType(p.Value()), c.varType);
    EXPECT_EQ(p.Value(), c.value);
    EXPECT_TRUE(p.Bound());
    EXPECT_FALSE(p.IsNull());
  }
}

// In a negative date the whole part is the day and the size of the fraction is the time of day, so
// -1.25 means day -1 at 06:00, not a quarter day before it.
TEST(ParamTest, DateAndTimeKeepOnlyTheirPartAlsoBeforeDayZero) {
  TQuernParam p(nullptr, "d");
  // 1899-12-29 06:00 is -1.25 in the host's reckoning.
  p.SetAsDate(-1.25);
  // The day is cut toward zero. Rounding down would give -2, a day too early.
  EXPECT_DOUBLE_EQ(p.GetAsDateTime(), -1.0);
  p.SetAsTime(-1.25);
  // The time is the fraction without its sign. Measuring up from the next lower whole number would
  // give 0.75, which is 18:00.
  EXPECT_DOUBLE_EQ(p.GetAsDateTime(), 0.25);
}

TEST(ParamTest, ClearKeepsBoundAndSetDataTypeResetsOnlyTheValue) {
  TQuernParam p(nullptr, "p");
  p.SetAsString("x");
  // Clear puts integer zero in the value and raises the NULL flag, but a parameter that was bound
  // stays bound and its data type stays ntString.
  p.Clear();
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.Bound());
  EXPECT_EQ(p.Value(), Int(0));
  EXPECT_EQ(p.DataType(), ntString);
  p.SetDataType(ntFloat);
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.Bound());
  // The variant type need not match the data type: here ntFloat goes with an integer zero. Code
  // that reads Value directly has to allow for that.
  EXPECT_EQ(host::VarType(p.Value()), host::varInteger);
}

// One row for SetAsVariant: the Variant handed in, and the data type and NULL flag it must
// produce.
struct VariantCase {
  const char* name;
  Variant value;
  TQuernParamDataType type;
  bool isNull;
};

// Several variant types fold into one data type, as smallint, integer and byte all become
// ntInteger. Null, empty and general arrays have no matching data type, so they give ntUnknown and
// count as NULL; a byte array is the exception among arrays and becomes ntBinary.
TEST(ParamTest, SetAsVariantTakesTheTypeFromTheVariant) {
  const VariantCase cases[] = {
      {"smallint", Variant(std::int16_t{3}), ntInteger, false},
      {"integer", Int(3), ntInteger, false},
      {"byte", Variant(std::uint8_t{3}), ntInteger, false},
      {"single", Variant(1.5f), ntFloat, false},
      {"double", Variant(1.5), ntFloat, false},
      {"currency", Variant(host::Currency::FromDouble(1.5)), ntCurrency, false},
      {"date", Variant::FromDate(45000.5), ntDateTime, false},
      {"string", Variant("s"), ntString, false},
      {"olestr", Variant::FromOleStr("s"), ntString, false},
      {"boolean", Variant(false), ntBoolean, false},
      {"byte array", host::VarByteArrayOf("\x01\x02"), ntBinary, false},
      {"null", host::Null(), ntUnknown, true},
      {"empty", Variant(), ntUnknown, true},
      {"variant array", host::VarArrayOf({Int(1)}), ntUnknown, true},
  };
  for (const VariantCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQuernParam p(nullptr, "p");
    p.SetAsVariant(c.value);
    EXPECT_EQ(p.DataType(), c.type);
    EXPECT_EQ(p.IsNull(), c.isNull);
    // Being bound means that a value was supplied, and a NULL counts as one.
    EXPECT_TRUE(p.Bound());
    // The Variant is stored with the type it came in. A smallint stays a smallint although the
    // data type says ntInteger.
    EXPECT_EQ(host::VarType(p.Value()), host::VarType(c.value));
  }
}

TEST(ParamTest, SetTextConvertsToTheTypeAndTurnsBadTextIntoZero) {
  TQuernParam p(nullptr, "p");
  // With the type still unknown, text is taken as a string and the type becomes ntString. Once a
  // type is set, as below, SetText converts to it instead.
  p.SetText("42");
  EXPECT_EQ(p.DataType(), ntString);
  EXPECT_EQ(p.Value(), Variant("42"));
  EXPECT_TRUE(p.Bound());

  p.SetDataType(ntInteger);
  // Text that does not convert as a whole gives zero without an exception; the leading 12 is not
  // salvaged.
  p.SetText("12x");
  EXPECT_EQ(host::VarType(p.Value()), host::varInteger);
  EXPECT_EQ(p.Value(), Int(0));
  p.SetText("12");
  EXPECT_EQ(p.Value(), Int(12));

  p.SetDataType(ntCurrency);
  p.SetText("1.5");
  EXPECT_EQ(host::VarType(p.Value()), host::varDouble);
  EXPECT_DOUBLE_EQ(p.GetAsFloat(), 1.5);

  p.SetDataType(ntDate);
  p.SetText("2024-03-01");
  EXPECT_EQ(host::VarType(p.Value()), host::varDate);
  EXPECT_DOUBLE_EQ(p.GetAsDateTime(), host::EncodeDate(2024, 3, 1));

  p.SetDataType(ntBoolean);
  p.SetText("true");
  EXPECT_EQ(p.Value(), Variant(true));
  // Text that is no boolean falls back to zero in the same way as a bad number.
  p.SetText("maybe");
  EXPECT_EQ(p.Value(), Int(0));

  p.SetDataType(ntMemo);
  // The same text that became zero under ntInteger is kept unchanged here, since a memo needs no
  // conversion.
  p.SetText("12x");
  EXPECT_EQ(p.Value(), Variant("12x"));
}

TEST(ParamTest, GetAsStringByType) {
  TQuernParam p(nullptr, "p");
  p.SetAsBoolean(true);
  EXPECT_EQ(p.GetAsString(), "True");
  p.SetAsBoolean(false);
  EXPECT_EQ(p.GetAsString(), "False");
  p.SetAsDateTime(host::EncodeDateTime(2024, 1, 2, 3, 4, 5, 0));
  // The expected text comes from the host's own formatter, so the check does not depend on the
  // date format in force.
  EXPECT_EQ(p.GetAsString(), host::DateTimeToStr(host::EncodeDateTime(2024, 1, 2, 3, 4, 5, 0)));
  p.SetAsInteger(5);
  EXPECT_EQ(p.GetAsString(), "5");
  // Clear leaves an integer zero behind. AsString looks at the NULL flag and gives empty text,
  // while the getters below convert the zero that is stored.
  p.Clear();
  EXPECT_EQ(p.GetAsString(), "");
  EXPECT_EQ(p.GetAsMemo(), "0");  // getters other than AsString ignore NULL
  EXPECT_EQ(p.GetAsDateTime(), 0.0);
}

// A date beyond 0001-01-01..9999-12-31 has no text and its data could not be read back
// from a form file: it is refused when set, and the parameter keeps what it held.
TEST(ParamTest, DatesBeyondTheCalendarAreRefused) {
  // NaN needs rows of its own because every ordered comparison with it is false. A test for "too
  // small or too large" would let it through.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(TQuernParam&)> set;
  };
  // The first day of the calendar is -693593, so -693594 in the last row misses it by a single
  // day. The last day is 2958465, which 3e6 exceeds. A time has no calendar limit, yet NaN is
  // refused there too because it has no time of day.
  const Case cases[] = {
      {"date before the first day", [](TQuernParam& p) { p.SetAsDate(-700000); }},
      {"date after the last day", [](TQuernParam& p) { p.SetAsDate(3e6); }},
      {"date time far out", [](TQuernParam& p) { p.SetAsDateTime(1e300); }},
      {"date time NaN", [&](TQuernParam& p) { p.SetAsDateTime(nan); }},
      {"time NaN", [&](TQuernParam& p) { p.SetAsTime(nan); }},
      {"date Variant", [](TQuernParam& p) { p.SetAsVariant(host::Variant::FromDate(-693594)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TQuernParam p(nullptr, "when");
    // A known type and value are set first, so the checks after the exception can tell that the
    // refused call changed neither.
    p.SetAsInteger(7);
    try {
      c.set(p);
      // FAIL leaves the whole test function, so one setter that does not throw also ends the
      // remaining rows.
      FAIL();
    } catch (const host::EConvertError& e) {
      EXPECT_STREQ(e.what(), "The date of parameter \"when\" is outside 0001-01-01 to 9999-12-31");
    }
    EXPECT_EQ(p.DataType(), ntInteger);
    EXPECT_EQ(p.GetAsInteger(), 7);
  }
  // Both ends of the calendar are dates like any other.
  TQuernParam p(nullptr, "when");
  // For negative dates, subtracting moves forward within the day: -693593.5 is noon of day
  // -693593. As a plain number it lies below the first day, so the range has to be judged on the
  // day part, not on the raw value.
  p.SetAsDate(host::EncodeDate(1, 1, 1) - 0.5);  // noon of the first day
  EXPECT_EQ(p.GetAsDateTime(), host::EncodeDate(1, 1, 1));
  p.SetAsDateTime(host::EncodeDateTime(9999, 12, 31, 23, 59, 59, 999));
  EXPECT_EQ(p.DataType(), ntDateTime);
  // This number lies before the calendar, but its day is dropped and 0.25 remains, so there is
  // nothing to refuse.
  p.SetAsTime(-700000.25);  // only the time of day is taken
  EXPECT_DOUBLE_EQ(p.GetAsDateTime(), 0.25);
}

TEST(ParamTest, BooleanTextsFollowTheReplaceableMessages) {
  TQuernParam p(nullptr, "p");
  p.SetAsBoolean(true);
  QdbReplaceMessage(QUERN_TXT_TRUE, "Wahr");
  // The value was set before the message was replaced, yet it reads as the new word. The text is
  // looked up on each read and is not stored with the value.
  EXPECT_EQ(p.GetAsString(), "Wahr");
  // The replacement lives outside the parameter. Left in place, it would reach later tests in the
  // same process that expect "True".
  QdbRestoreMessage(QUERN_TXT_TRUE);
  EXPECT_EQ(p.GetAsString(), "True");
}

TEST(ParamTest, BinaryValuesReadAsByteArrays) {
  TQuernParam p(nullptr, "p");
  p.SetAsBlob(std::string("\x00\xff\x10", 3));
  // A blob is held as a string but handed out as a byte array with bounds counted from zero, so
  // three bytes give 0 to 2.
  Variant v = p.GetAsVariant();
  ASSERT_TRUE(host::VarIsByteArray(v));
  EXPECT_EQ(host::VarArrayLowBound(v, 1), 0);
  EXPECT_EQ(host::VarArrayHighBound(v, 1), 2);
  EXPECT_EQ(host::VarByteArrayToString(v), std::string("\x00\xff\x10", 3));
  // A binary value without bytes reads as a Null Variant, not as an empty array.
  p.SetAsBinary("");
  EXPECT_TRUE(host::VarIsNull(p.GetAsVariant()));
  p.SetAsString("text");
  EXPECT_EQ(p.GetAsVariant(), Variant("text"));
}

TEST(ParamTest, AssignParamCopiesEverythingButAKnownDirection) {
  TQuernParam src(nullptr, "src");
  src.SetAlias("s_alias");
  src.SetAsBinary(std::string("\x01\x00\x02", 3));
  src.SetParamType(nptOutput);

  TQuernParam dst(nullptr, "dst");
  // The direction is taken over because that of dst is still unknown. Name, alias, type, value and
  // flags are taken over in any case.
  dst.Assign(&src);
  EXPECT_EQ(dst.Name(), "src");
  EXPECT_EQ(dst.Alias(), "s_alias");
  EXPECT_EQ(dst.DataType(), ntBinary);
  EXPECT_EQ(dst.ParamType(), nptOutput);
  EXPECT_TRUE(dst.Bound());
  // The copy holds a byte array; its bytes survive every way of reading them.
  EXPECT_TRUE(host::VarIsByteArray(dst.Value()));
  EXPECT_EQ(dst.GetAsString(), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(dst.GetDataBytes(), std::string("\x01\x00\x02", 3));
  EXPECT_EQ(host::VarByteArrayToString(dst.GetAsVariant()), std::string("\x01\x00\x02", 3));

  TQuernParam known(nullptr, "k");
  known.SetParamType(nptInput);
  // The source is now NULL and unbound, so the second copy shows that both flags travel as well,
  // while the direction already set on known stays nptInput.
  src.Clear();
  src.SetBound(false);
  known.Assign(&src);
  EXPECT_EQ(known.ParamType(), nptInput);
  EXPECT_TRUE(known.IsNull());
  EXPECT_FALSE(known.Bound());
  EXPECT_EQ(known.Value(), Int(0));

  known.SetAsInteger(9);
  // Assigning a parameter to itself must keep its value. An Assign that cleared the target before
  // reading the source would lose the 9.
  known.Assign(&known);
  EXPECT_EQ(known.Value(), Int(9));
}

TEST(ParamTest, ValuesTravelBetweenParametersThroughAsVariant) {
  TQuernParam src(nullptr, "src");
  src.SetAsBlob("bytes");
  TQuernParam dst(nullptr, "dst");
  dst.SetAsVariant(src.GetAsVariant());
  // The type is not preserved on this route. The blob leaves as a byte array, and SetAsVariant
  // turns any byte array into ntBinary, so ntBlob comes back as ntBinary with the same bytes.
  EXPECT_EQ(dst.DataType(), ntBinary);
  EXPECT_FALSE(dst.IsNull());
  EXPECT_EQ(dst.GetAsString(), "bytes");
}

TEST(ParamTest, AssignFromStringsBitmapsAndPictures) {
  TQuernParam p(nullptr, "p");
  host::TStringList lines;
  lines.Add("one");
  lines.Add("two");
  // A string list arrives as one memo holding the list's whole Text, line ends included.
  p.Assign(&lines);
  EXPECT_EQ(p.DataType(), ntMemo);
  EXPECT_EQ(p.GetAsMemo(), lines.Text());

  host::TBitmap bitmap;
  bitmap.SetSize(3, 2);
  bitmap.SetPixel(1, 1, 0x00FF8040);
  host::TMemoryStream saved;
  bitmap.SaveToStream(saved);
  const std::string bytes(reinterpret_cast<const char*>(saved.Memory()), static_cast<std::size_t>(saved.Size()));
  // Without this guard, two empty strings would compare equal below and the test would prove
  // nothing.
  ASSERT_FALSE(bytes.empty());

  TQuernParam b(nullptr, "b");
  b.Assign(&bitmap);
  EXPECT_EQ(b.DataType(), ntBlob);
  EXPECT_EQ(b.GetAsString(), bytes);

  host::TPicture picture;
  picture.Assign(&bitmap);
  TQuernParam pic(nullptr, "pic");
  // A picture that holds a bitmap gives the same bytes as the bitmap itself, with nothing added
  // for the picture around it.
  pic.Assign(&picture);
  EXPECT_EQ(pic.DataType(), ntBlob);
  EXPECT_EQ(pic.GetAsString(), bytes);
}

// Three sources are refused: an unrelated class, a picture with nothing in it, and a picture
// holding a metafile instead of a bitmap. The value 4 set at the start has to outlast all of them.
TEST(ParamTest, AssignFromOtherClassesFailsWithTheHostsError) {
  TQuernParam p(nullptr, "p");
  p.SetAsInteger(4);
  TQuernParams params(nullptr);
  EXPECT_THROW(p.Assign(&params), host::EConvertError);
  host::TPicture empty;
  EXPECT_THROW(p.Assign(&empty), host::EConvertError);
  host::TMetafile metafile;
  metafile.SetSize(4, 4);
  host::TPicture drawing;
  drawing.Assign(&metafile);
  EXPECT_THROW(p.Assign(&drawing), host::EConvertError);
  EXPECT_EQ(p.Value(), Int(4));
}

TEST(ParamTest, LoadFromStreamReadsTheWholeStream) {
  host::TMemoryStream s;
  s.WriteBuffer("0123456789", 10);  // position at the end: the load starts over
  TQuernParam p(nullptr, "p");
  p.LoadFromStream(s, TQuernParamBlobType::ntMemo);
  EXPECT_EQ(p.DataType(), ntMemo);
  EXPECT_EQ(p.GetAsString(), "0123456789");
  EXPECT_TRUE(p.Bound());
  // The call asks for ntBlob, but the file cannot be opened. The type checked next is still
  // ntMemo, so a failed open leaves the parameter as it was.
  EXPECT_THROW(p.LoadFromFile("/nonexistent/param.bin", TQuernParamBlobType::ntBlob), host::EFOpenError);
  EXPECT_EQ(p.DataType(), ntMemo);
}

TEST(ParamsTest, LookupsIgnoreCaseAndReportMissingNames) {
  TQuernParams params(nullptr);
  // Windows-1252: "Äpfel" and "äPFEL".
  auto* a = new TQuernParam(&params, "\xC4pfel");
  a->SetAlias("@size");
  new TQuernParam(&params, "b");
  // The first letters are the bytes C4 and E4, so folding the case of ASCII letters alone would
  // not match them.
  EXPECT_EQ(params.ParamByName("\xE4PFEL"), a);
  EXPECT_EQ(params.ParamByAlias("@SIZE"), a);
  try {
    params.ParamByName("missing");
    FAIL() << "no error";
  } catch (const EQuernException& e) {
    EXPECT_STREQ(e.what(), "Host variable \"missing\" not found");
    EXPECT_EQ(e.ErrorCode, 0);
  }
  // "b" exists as a name, but that parameter has an empty alias. The alias lookup does not fall
  // back to names.
  EXPECT_THROW(params.ParamByAlias("b"), EQuernException);
  // With two parameters the valid indexes are 0 and 1. A bad index is reported by the host's list
  // error, not by the library's own exception.
  EXPECT_THROW(params.GetParam(2), host::EListError);
}

TEST(ParamsTest, ParametersSharingANameShareTheFirst) {
  TQuernParams params(nullptr);
  auto* first = new TQuernParam(&params, "ID");
  new TQuernParam(&params, "ID");
  params.ParamByName("id")->SetAsInteger(7);
  // Access by index goes through the name too: asking for the second entry gives the first
  // parameter called "ID". A value set once by name therefore shows up in both places of the
  // values array.
  EXPECT_EQ(params.GetParam(1), first);
  Variant values = params.GetParamValues();
  EXPECT_EQ(host::VarArrayHighBound(values, 1), 1);
  EXPECT_EQ(host::VarArrayGet(values, {1}), Int(7));
}

TEST(ParamsTest, ParamValuesHoldInputsOnly) {
  TQuernParams params(nullptr);
  // An empty collection gives a Null Variant, not an array without elements, so callers have to
  // test for it before asking for bounds.
  EXPECT_TRUE(host::VarIsNull(params.GetParamValues()));
  auto add = [&](const char* name, TQuernParamType type) {
    auto* p = new TQuernParam(&params, name);
    p->SetParamType(type);
    return p;
  };
  add("in", nptInput)->SetAsString("x");
  add("out", nptOutput)->SetAsInteger(1);
  add("res", nptResult)->SetAsInteger(2);
  Variant one = params.GetParamValues();
  ASSERT_EQ(host::VarArrayDimCount(one), 1);
  EXPECT_EQ(host::VarArrayLowBound(one, 1), 0);
  // Three parameters exist, but output and result are left out, so the array has the single index
  // 0.
  EXPECT_EQ(host::VarArrayHighBound(one, 1), 0);
  EXPECT_EQ(host::VarArrayGet(one, {0}), Variant("x"));

  // An unknown direction counts as an input. Array positions count inputs only, so "nul" lands at
  // index 1 although it is the fourth parameter.
  add("nul", nptUnknown)->Clear();
  add("io", nptInputOutput)->SetAsBlob("ab");
  Variant three = params.GetParamValues();
  EXPECT_EQ(host::VarArrayHighBound(three, 1), 2);
  EXPECT_TRUE(host::VarIsNull(host::VarArrayGet(three, {1})));
  EXPECT_TRUE(host::VarIsByteArray(host::VarArrayGet(three, {2})));

  auto* out = params.ParamByName("out");
  out->SetParamType(nptResult);
  EXPECT_EQ(host::VarArrayHighBound(params.GetParamValues(), 1), 2);
}

// Values pass between parameters whose names agree in case as well, unlike ParamByName, which
// ignores case. A parameter without a partner is left untouched and so stays unbound.
TEST(ParamsTest, AssignValuesMatchesExactNames) {
  TQuernParams old(nullptr);
  (new TQuernParam(&old, "id"))->SetAsInteger(5);
  (new TQuernParam(&old, "Name"))->SetAsString("kept?");

  TQuernParams fresh(nullptr);
  auto* id = new TQuernParam(&fresh, "id");
  auto* name = new TQuernParam(&fresh, "name");
  auto* other = new TQuernParam(&fresh, "other");
  fresh.AssignValues(&old);
  EXPECT_EQ(id->Value(), Int(5));
  EXPECT_TRUE(id->Bound());
  EXPECT_FALSE(name->Bound());  // "Name" is another name
  EXPECT_FALSE(other->Bound());
  // A null source is accepted and changes nothing.
  fresh.AssignValues(nullptr);
  EXPECT_EQ(fresh.Count(), 3);
}

TEST(ParamsTest, AssignCopiesTheCollection) {
  TQuernParams src(nullptr);
  auto* a = new TQuernParam(&src, "a");
  a->SetAlias("A");
  a->SetAsFloat(1.5);
  a->SetParamType(nptInputOutput);
  (new TQuernParam(&src, "b"))->Clear();

  TQuernParams dst(nullptr);
  new TQuernParam(&dst, "old");
  // Assign replaces the contents, so "old" disappears, and it builds new parameters instead of
  // sharing those of src, as the pointer check below shows.
  dst.Assign(&src);
  ASSERT_EQ(dst.Count(), 2);
  EXPECT_TRUE(dst.IsEqual(src));
  EXPECT_NE(dst.GetParam(0), a);

  // Self-assignment must not empty the collection, which would happen if the target were cleared
  // before the source was read.
  src.Assign(&src);
  EXPECT_EQ(src.Count(), 2);

  dst.GetParam(0)->SetAlias("a");
  EXPECT_FALSE(dst.IsEqual(src));  // aliases compare with case
}

TEST(ParamsTest, DeletingAParameterTakesItOutOfItsCollection) {
  auto params = std::make_unique<TQuernParams>(nullptr);
  auto* a = new TQuernParam(params.get(), "a");
  new TQuernParam(params.get(), "b");
  // The destructor of a parameter removes it from its collection, so no dangling entry is left and
  // "b" moves up to index 0.
  delete a;
  ASSERT_EQ(params->Count(), 1);
  EXPECT_EQ(params->GetParam(0)->Name(), "b");

  TQuernParams other(nullptr);
  TQuernParam* b = params->GetParam(0);
  // AddParam moves the parameter: it leaves its former collection and its Params pointer changes
  // to the new one. A parameter thus belongs to one collection at a time.
  other.AddParam(b);
  EXPECT_EQ(params->Count(), 0);
  EXPECT_EQ(b->Params(), &other);
  // Clearing and then destroying the former collection must not touch b, which now belongs to
  // other.
  params->Clear();
  params.reset();
  EXPECT_EQ(other.Count(), 1);

  std::unique_ptr<TQuernParam> freeStanding(new TQuernParam(&other, "c"));
  // RemoveParam detaches without deleting, so the unique_ptr is left as the one owner. If the
  // parameter stayed in the collection, two owners would answer for it.
  other.RemoveParam(freeStanding.get());
  EXPECT_EQ(freeStanding->Params(), nullptr);
  EXPECT_EQ(other.Count(), 1);
}

TEST(ParamsTest, GetOwnerIsTheComponent) {
  host::TComponent owner(nullptr);
  TQuernParams params(&owner);
  EXPECT_EQ(params.GetOwner(), &owner);
}

// Zero and positive codes pass silently, so a warning such as 100 does not interrupt the caller.
TEST(CheckErrorTest, OnlyNegativeCodesRaise) {
  EXPECT_NO_THROW(QuernCheckError("fine", 0));
  EXPECT_NO_THROW(QuernCheckError("warning", 100));
  try {
    QuernCheckError("Error -143: Column not found", -143);
    FAIL() << "no error";
  } catch (const host::EDatabaseError& e) {
    // The error is caught as the host's general database error and then narrowed, so handlers that
    // know just the base class catch it while others can still read ErrorCode.
    auto* own = dynamic_cast<const EQuernDatasetError*>(&e);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->ErrorCode, -143);
    EXPECT_STREQ(e.what(), "Error -143: Column not found");
  }
}

}  // namespace
