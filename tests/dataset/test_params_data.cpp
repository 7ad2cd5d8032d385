// The "Data" form of a parameter collection: byte layout, round trips, the
// earlier format, and what a damaged stream does.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dataset/QdbBasDS.h"
#include "host/FormFiles.h"
#include "host/Properties.h"
#include "host/Streams.h"

using namespace qdb;
using host::Variant;

namespace {

// Little-endian pieces for building streams by hand.
std::string I32(std::int32_t v) {
  // The cast to unsigned keeps the shifts well defined for negative numbers, and taking the low
  // byte first gives the same order on every machine: -5 becomes FB FF FF FF.
  std::string s;
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<std::uint32_t>(v) >> (8 * i)) & 0xFF));
  return s;
}
// The length in front counts bytes, not characters: "id" becomes 02 00 00 00 69 64, and a UTF-8
// letter of two bytes counts as two.
std::string Counted(const std::string& bytes) { return I32(static_cast<std::int32_t>(bytes.size())) + bytes; }
// The count-and-character constructor keeps a zero byte; a string built from a plain char pointer
// would end at it.
std::string Byte(std::uint8_t b) { return std::string(1, static_cast<char>(b)); }

std::string Written(const TQuernParams& params) {
  host::TMemoryStream s;
  params.WriteBinaryData(s);
  // Built from pointer and size, since the written bytes contain zeros.
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()));
}

void ReadFrom(TQuernParams& params, const std::string& bytes) {
  host::TMemoryStream s;
  s.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  // Writing leaves the position at the end of the stream, so without the rewind the reader would
  // find nothing to read.
  s.SetPosition(0);
  params.ReadBinaryData(s);
}

TEST(ParamsDataTest, LayoutOfAnIntegerParameter) {
  TQuernParams params(nullptr);
  // Constructing a parameter on the collection also enters it there; the pointer is kept only to
  // fill it in.
  auto* p = new TQuernParam(&params, "id");
  p->SetAlias("ID");
  // Four different bytes, so a wrong byte order shows: the data block has to be 04 03 02 01.
  p->SetAsInteger(0x01020304);
  p->SetParamType(nptInput);
  // The order of a stream: version, record count, then for each record name, alias, type, data
  // block, null flag, bound flag and direction.
  const std::string expected = I32(0x7FFFFF01) + I32(1) + Counted("id") + Counted("ID") + Byte(ntInteger) +
                               Counted(std::string("\x04\x03\x02\x01", 4)) + Byte(0) + Byte(1) + Byte(nptInput);
  EXPECT_EQ(Written(params), expected);
  EXPECT_EQ(params.GetVersion(), 0x7FFFFF01);
}

TEST(ParamsDataTest, AnUnknownTypeHasNoDataBlock) {
  TQuernParams params(nullptr);
  new TQuernParam(&params, "u");
  // After the type byte the flags follow at once, without even a zero length, so the four last
  // bytes are type, null, bound and direction.
  EXPECT_EQ(Written(params), I32(0x7FFFFF01) + I32(1) + Counted("u") + Counted("") + Byte(0) + Byte(0) +
                                 Byte(0) + Byte(0));
}

// The function fills a fresh parameter; the data form is what GetDataBytes must then return,
// without the length that goes in front of it in the stream.
struct RoundTripCase {
  const char* name;
  std::function<void(TQuernParam&)> set;
  std::string dataForm;  // the data block as written
};

TEST(ParamsDataTest, EveryTypeSurvivesWriteAndRead) {
  // 10:30 is a binary fraction of a day, so the value read back is the very same double.
  const host::TDateTime moment = host::EncodeDateTime(2021, 7, 4, 10, 30, 0, 0);
  // A time stamp splits the moment into a day number, where 1 is 0001-01-01, and the milliseconds
  // since midnight. Here they are 737975 and 37800000, and the date, time and date-time cases are
  // built from them.
  const host::TTimeStamp stamp = host::DateTimeToTimeStamp(moment);
  auto dbl = [](double d) {
    std::string s(8, '\0');
    std::memcpy(s.data(), &d, 8);
    return s;
  };
  // Texts, and also large integers, decimals and time stamps with offset, are stored as characters
  // with a closing zero byte, hence the explicit lengths: the first text has six bytes and its
  // block seven. A null text is the zero byte alone, and a null date is day 693594, which is
  // 1899-12-30, the zero of TDateTime. The lowest 64-bit integer is spelled as a subtraction
  // because its digits without the sign do not fit a long long.
  const RoundTripCase cases[] = {
      {"string", [](TQuernParam& p) { p.SetAsString("h\xC3\xA9llo"); }, std::string("h\xC3\xA9llo\0", 7)},
      {"integer", [](TQuernParam& p) { p.SetAsInteger(-2); }, I32(-2)},
      {"float", [](TQuernParam& p) { p.SetAsFloat(-0.125); }, dbl(-0.125)},
      {"currency", [](TQuernParam& p) { p.SetAsCurrency(19.99); }, dbl(19.99)},
      {"date", [&](TQuernParam& p) { p.SetAsDate(moment); }, I32(stamp.Date)},
      {"time", [&](TQuernParam& p) { p.SetAsTime(moment); }, I32(stamp.Time)},
      {"datetime", [&](TQuernParam& p) { p.SetAsDateTime(moment); },
       dbl(static_cast<double>(stamp.Date) * 86400000.0 + stamp.Time)},
      {"boolean", [](TQuernParam& p) { p.SetAsBoolean(true); }, std::string("\x01\x00", 2)},
      {"binary", [](TQuernParam& p) { p.SetAsBinary(std::string("\x00\x01\xff", 3)); },
       std::string("\x00\x01\xff", 3)},
      {"memo", [](TQuernParam& p) { p.SetAsMemo("line 1\nline 2"); }, std::string("line 1\nline 2\0", 14)},
      {"blob", [](TQuernParam& p) { p.SetAsBlob(std::string("\xff\x00", 2)); }, std::string("\xff\x00", 2)},
      {"largeint", [](TQuernParam& p) { p.SetAsVariant(host::Variant(-9223372036854775807LL - 1)); },
       std::string("-9223372036854775808\0", 21)},
      {"decimal", [](TQuernParam& p) { p.SetAsVariant(host::Variant::FromBcd("98765432109876543210.50")); },
       std::string("98765432109876543210.50\0", 24)},
      {"time stamp with offset",
       [](TQuernParam& p) {
         host::TSQLTimeStampOffset withOffset{};
         bool hasOffset = false;
         // A failed ASSERT leaves only this lambda; the test goes on, and the comparison of the
         // data form then fails as well.
         ASSERT_TRUE(host::TryStrToSQLTimeStamp("2024-06-01 17:30:00.123456+05:30", withOffset, hasOffset));
         p.SetAsVariant(host::Variant::FromSQLTimeStampOffset(withOffset));
       },
       std::string("2024-06-01 17:30:00.123456+05:30\0", 33)},
      {"null largeint", [](TQuernParam& p) { p.SetAsVariant(host::Variant(7LL)); p.Clear(); }, std::string("\0", 1)},
      {"null string", [](TQuernParam& p) { p.SetAsString("gone"); p.Clear(); }, std::string("\0", 1)},
      {"null date", [](TQuernParam& p) { p.SetDataType(ntDate); p.Clear(); }, I32(693594)},
      {"filled, then unbound", [](TQuernParam& p) { p.SetAsFloat(2); p.SetBound(false); }, dbl(2)},
  };
  // Dealt out in turn over the eighteen cases, so each direction is written and read at least
  // three times.
  const TQuernParamType directions[] = {nptUnknown, nptInput, nptInputOutput, nptOutput, nptResult};

  TQuernParams params(nullptr);
  int i = 0;
  for (const RoundTripCase& c : cases) {
    auto* p = new TQuernParam(&params, c.name);
    // The alias differs from the name, so a reader that swapped the two would be noticed.
    p->SetAlias(std::string(":") + c.name);
    c.set(*p);
    p->SetParamType(directions[i++ % 5]);
    EXPECT_EQ(p->GetDataBytes(), c.dataForm) << c.name;
    EXPECT_EQ(p->GetDataSize(), c.dataForm.size()) << c.name;
  }

  TQuernParams back(nullptr);
  // Reading must replace what the collection held; if it appended, the count would be 19 instead
  // of 18.
  new TQuernParam(&back, "replaced");
  ReadFrom(back, Written(params));
  // An ASSERT, because the loop below asks both collections for the same indexes.
  ASSERT_EQ(back.Count(), params.Count());
  for (int k = 0; k < params.Count(); ++k) {
    const TQuernParam* want = params.GetParam(k);
    const TQuernParam* got = back.GetParam(k);
    SCOPED_TRACE(want->Name());
    EXPECT_EQ(got->Name(), want->Name());
    EXPECT_EQ(got->Alias(), want->Alias());
    EXPECT_EQ(got->DataType(), want->DataType());
    EXPECT_EQ(got->IsNull(), want->IsNull());
    EXPECT_EQ(got->Bound(), want->Bound());
    EXPECT_EQ(got->ParamType(), want->ParamType());
    EXPECT_EQ(got->GetDataBytes(), want->GetDataBytes());
    // The separate checks above tell which property was lost; this one also ties IsEqual to them.
    EXPECT_TRUE(got->IsEqual(*want));
  }
  EXPECT_TRUE(back.IsEqual(params));
}

// Dates before 1899-12-30 are negative as TDateTime while the time of day still counts forward,
// and the last millisecond of a day is where a rounding error would tip into the next. Both meet
// in this value.
TEST(ParamsDataTest, DateTimesKeepTheirMilliseconds) {
  TQuernParams params(nullptr);
  (new TQuernParam(&params, "t"))->SetAsDateTime(host::EncodeDateTime(1850, 3, 4, 23, 59, 59, 999));
  TQuernParams back(nullptr);
  ReadFrom(back, Written(params));
  std::uint16_t y, mo, d, h, mi, s, ms;
  host::DecodeDateTime(back.GetParam(0)->GetAsDateTime(), y, mo, d, h, mi, s, ms);
  EXPECT_EQ(std::vector<int>({y, mo, d, h, mi, s, ms}), std::vector<int>({1850, 3, 4, 23, 59, 59, 999}));
}

TEST(ParamsDataTest, BothEndsOfTheCalendarAreReadable) {
  TQuernParams params(nullptr);
  // Streams without a version, so the first number is the record count. Days 1 and 3652059 are the
  // outermost ones accepted; their neighbours 0 and 3652060 are refused in
  // DamagedContentsRaiseReadErrors.
  ReadFrom(params, I32(2) + Counted("first") + Counted("") + Byte(ntDate) + Counted(I32(1)) + Counted("last") +
                       Counted("") + Byte(ntDate) + Counted(I32(3652059)));
  EXPECT_DOUBLE_EQ(params.GetParam(0)->GetAsDateTime(), host::EncodeDate(1, 1, 1));
  EXPECT_DOUBLE_EQ(params.GetParam(1)->GetAsDateTime(), host::EncodeDate(9999, 12, 31));
}

// The limit applies to the data block as written, closing zero byte included: 2047 characters and
// the zero fill it exactly, while 2048 characters lose the zero.
TEST(ParamsDataTest, LongValuesAreCutTo2048Bytes) {
  TQuernParams params(nullptr);
  std::string blob(3000, '\0');
  // Steps of 7 run through all 256 byte values before repeating, so a block cut or shifted at the
  // wrong place does not compare equal by chance.
  for (std::size_t k = 0; k < blob.size(); ++k) blob[k] = static_cast<char>(k * 7);
  (new TQuernParam(&params, "blob"))->SetAsBlob(blob);
  (new TQuernParam(&params, "text"))->SetAsString(std::string(2048, 'x'));
  (new TQuernParam(&params, "short"))->SetAsMemo(std::string(2047, 'y'));

  TQuernParams back(nullptr);
  ReadFrom(back, Written(params));
  ASSERT_EQ(back.Count(), 3);
  EXPECT_EQ(back.GetParam(0)->DataType(), ntBlob);
  EXPECT_EQ(back.GetParam(0)->GetAsString(), blob.substr(0, 2048));
  // 2048 characters leave no room for the zero byte: the block ends the text.
  EXPECT_EQ(back.GetParam(1)->GetAsString(), std::string(2048, 'x'));
  EXPECT_EQ(back.GetParam(2)->GetAsString(), std::string(2047, 'y'));
}

TEST(ParamsDataTest, LongerBlocksThanWrittenAreReadWhole) {
  const std::string big(5000, 'z');
  TQuernParams back(nullptr);
  // The 2048-byte limit binds the writer only; the reader takes the length given in the stream.
  // Binary data is kept to its end, whereas a text stops at its first zero byte, so "tail" is
  // dropped.
  ReadFrom(back, I32(0x7FFFFF01) + I32(2) + Counted("b") + Counted("") + Byte(ntBlob) + Counted(big) + Byte(0) +
                     Byte(1) + Byte(nptInput) + Counted("s") + Counted("") + Byte(ntString) +
                     Counted(big + std::string(1, '\0') + "tail") + Byte(0) + Byte(1) + Byte(nptInput));
  ASSERT_EQ(back.Count(), 2);
  EXPECT_EQ(back.GetParam(0)->GetAsString(), big);
  EXPECT_EQ(back.GetParam(1)->GetAsString(), big);
}

TEST(ParamsDataTest, EarlierFormatHasNoVersionAndNoFlags) {
  TQuernParams params(nullptr);
  // The first number is no version marker and therefore counts the records, which end after the
  // data block, or after the type byte if the type is unknown.
  ReadFrom(params, I32(2) + Counted("a") + Counted("A") + Byte(ntInteger) + Counted(I32(12)) + Counted("b") +
                       Counted("") + Byte(ntUnknown));
  ASSERT_EQ(params.Count(), 2);
  TQuernParam* a = params.GetParam(0);
  EXPECT_EQ(a->Name(), "a");
  EXPECT_EQ(a->Alias(), "A");
  EXPECT_EQ(a->Value(), Variant(std::int32_t{12}));
  // Without flags in the stream, a record with data counts as bound and not null, its direction
  // stays unknown, and a record of unknown type stays unbound.
  EXPECT_FALSE(a->IsNull());
  EXPECT_TRUE(a->Bound());
  EXPECT_EQ(a->ParamType(), nptUnknown);
  TQuernParam* b = params.GetParam(1);
  EXPECT_EQ(b->DataType(), ntUnknown);
  EXPECT_FALSE(b->Bound());

  ReadFrom(params, I32(0));
  EXPECT_EQ(params.Count(), 0);
  // A negative count reads as an empty collection, unlike a negative length, which raises an
  // error.
  ReadFrom(params, I32(-5));
  EXPECT_EQ(params.Count(), 0);
}

TEST(ParamsDataTest, UnknownAndBinaryBlocksOfTheSetDataRoute) {
  TQuernParam p(nullptr, "p");
  p.SetDataType(ntBinary);
  p.SetData("abc", 3);
  EXPECT_EQ(p.DataType(), ntBinary);
  EXPECT_EQ(p.Value(), Variant(""));
  EXPECT_TRUE(p.Bound());
  p.SetDataType(ntUnknown);
  // A null pointer is accepted together with size 0, and the unknown type turns into a string
  // type.
  p.SetData(nullptr, 0);
  EXPECT_EQ(p.DataType(), ntString);
  EXPECT_EQ(p.Value(), Variant(""));
  p.SetDataType(ntInteger);
  // An integer needs four bytes. Called directly, SetData reports this as EConvertError; the same
  // short block met in a stream surfaces as EReadError.
  EXPECT_THROW(p.SetData("ab", 2), host::EConvertError);
  p.SetDataType(ntDateTime);
  // The size of eight bytes is right here, so the refusal has to come from the value itself.
  const double notANumber = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(p.SetData(&notANumber, 8), host::EConvertError);
}

TEST(ParamsDataTest, ATruncatedStreamKeepsTheRecordsReadInFull) {
  TQuernParams params(nullptr);
  (new TQuernParam(&params, "one"))->SetAsInteger(1);
  (new TQuernParam(&params, "two"))->SetAsString("second");
  const std::string whole = Written(params);
  // Version and count take 8 bytes, the name 7, the unset alias 4 for its length, the type 1, the
  // data block 8 and the flags 3: the first record ends at byte 31.
  const std::size_t firstRecordEnd = 8 + (4 + 3) + 4 + 1 + (4 + 4) + 3;
  // Every proper prefix must fail, even one cut exactly at byte 31, because the count still
  // promises two records. A record read in part must not stay in the collection.
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    TQuernParams back(nullptr);
    EXPECT_THROW(ReadFrom(back, whole.substr(0, cut)), host::EReadError);
    EXPECT_EQ(back.Count(), cut >= firstRecordEnd ? 1 : 0);
  }
}

TEST(ParamsDataTest, DamagedContentsRaiseReadErrors) {
  // Head and flags are valid on their own, so in the cases that use both, the error can only come
  // from the type or data block between them.
  const std::string head = I32(0x7FFFFF01) + I32(1) + Counted("p") + Counted("");
  const std::string flags = Byte(0) + Byte(1) + Byte(0);
  // Time 86400000 is 24 hours in milliseconds, one past the last moment of a day. The length and
  // count cases promise far more than the stream holds and must still end in a read error, not in
  // an attempt to reserve that much.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"data type 15", head + Byte(15) + Counted("") + flags},
      {"largeint no number", head + Byte(ntLargeint) + Counted(std::string("12x\0", 4)) + flags},
      {"decimal no number", head + Byte(ntBcd) + Counted(std::string("1.2.3\0", 6)) + flags},
      {"time stamp no time", head + Byte(ntDateTimeOffset) + Counted(std::string("noon\0", 5)) + flags},
      {"direction 5", head + Byte(ntInteger) + Counted(I32(1)) + Byte(0) + Byte(1) + Byte(5)},
      {"short integer block", head + Byte(ntInteger) + Counted("ab") + flags},
      {"date before day 1", head + Byte(ntDate) + Counted(I32(0)) + flags},
      {"date after 9999-12-31", head + Byte(ntDate) + Counted(I32(3652060)) + flags},
      {"date-time not a number", head + Byte(ntDateTime) + Counted(std::string("\0\0\0\0\0\0\xf8\x7f", 8)) + flags},
      {"time past midnight", head + Byte(ntTime) + Counted(I32(86400000)) + flags},
      {"length beyond the stream", I32(0x7FFFFF01) + I32(1) + I32(0x7FFFFFF0) + "abc"},
      {"negative length", I32(0x7FFFFF01) + I32(1) + I32(-1) + "abc"},
      {"huge count", I32(0x7FFFFF01) + I32(0x7FFFFFFF) + Counted("p") + Counted("") + Byte(0) + flags},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TQuernParams params(nullptr);
    EXPECT_THROW(ReadFrom(params, c.bytes), host::EReadError);
  }
}

TEST(ParamsDataTest, AMessageNamesTheParameterOfADamagedRecord) {
  TQuernParams params(nullptr);
  try {
    // The name comes before the data in a record, so it is already known when day 0 is refused.
    ReadFrom(params, I32(0x7FFFFF01) + I32(1) + Counted("when") + Counted("") + Byte(ntDate) + Counted(I32(0)) +
                         Byte(0) + Byte(1) + Byte(0));
    FAIL() << "no error";
  } catch (const host::EReadError& e) {
    EXPECT_STREQ(e.what(), "Invalid data for parameter \"when\"");
  }
  // The refused record is not left behind half filled.
  EXPECT_EQ(params.Count(), 0);
}

}  // namespace

namespace paramstest {

// A component that publishes a collection, the way the datasets do.
class TParamsHolder : public host::TComponent {
public:
  // Passing this makes the component the owner of its collection, which the form file test checks
  // after reading.
  explicit TParamsHolder(host::TComponent* Owner) : host::TComponent(Owner), params_(this) {}
  TQuernParams* Params() { return &params_; }

private:
  TQuernParams params_;
};

}  // namespace paramstest

namespace {

using paramstest::TParamsHolder;

// Runs during static initialisation, before any test, because TextToComponent can create the
// holder only once its class is registered.
const bool holderPublished = [] {
  host::RegisterClass<TParamsHolder>();
  host::TPublisher<TParamsHolder, host::TComponent>().Persistent("Params", &TParamsHolder::Params);
  return true;
}();

TEST(ParamsDataTest, FormFilesCarryTheDataPropertyOnlyWhenThereAreParameters) {
  ASSERT_TRUE(holderPublished);
  TParamsHolder empty(nullptr);
  empty.SetName("Empty");
  // An empty collection leaves no trace of the property in the text.
  EXPECT_EQ(host::ComponentToText(&empty).find("Params.Data"), std::string::npos);

  TParamsHolder holder(nullptr);
  holder.SetName("Holder");
  auto* p = new TQuernParam(holder.Params(), "city");
  p->SetAlias("city");
  p->SetAsString("Z\xC3\xBCrich");  // Zürich
  p->SetParamType(nptInput);
  (new TQuernParam(holder.Params(), "n"))->Clear();
  const std::string text = host::ComponentToText(&holder);
  EXPECT_NE(text.find("Params.Data"), std::string::npos);

  // No owner is given, so the unique_ptr has to free the component.
  std::unique_ptr<host::TComponent> read(host::TextToComponent(text, nullptr));
  auto* back = dynamic_cast<TParamsHolder*>(read.get());
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(back->Params()->IsEqual(*holder.Params()));
  // Reading fills the new holder's own collection, which must still belong to that holder and not
  // to the one written.
  EXPECT_EQ(back->Params()->GetOwner(), back);
}

}  // namespace
