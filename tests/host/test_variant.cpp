/*
 * Checks Variant: the type code it reports, its conversions, its comparisons and the arrays it can
 * hold. Conversions fail in two distinct ways, a cast error when the value has no meaning in the
 * target type and an overflow error when it has one that does not fit. The comparison tests fix
 * the special rules for Null, Empty, mixed types and arrays. The array tests cover bounds, memory
 * layout, copying and raw bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/Exceptions.h"
#include "host/Variant.h"

using namespace host;

namespace {

// The C++ type passed to the constructor picks the code, so int16_t and int give different ones.
// Dates and wide strings need a named function, because a plain double or literal already means
// varDouble or varString. For arrays the code joins the varArray flag with the element code.
TEST(Variant, TypeCodesFollowTheHeldValue) {
  EXPECT_EQ(VarType(Variant()), varEmpty);
  EXPECT_EQ(VarType(Null()), varNull);
  EXPECT_EQ(VarType(Variant(int16_t{1})), varSmallint);
  EXPECT_EQ(VarType(Variant(1)), varInteger);
  EXPECT_EQ(VarType(Variant(1.0f)), varSingle);
  EXPECT_EQ(VarType(Variant(1.0)), varDouble);
  EXPECT_EQ(VarType(Variant(Currency::FromScaled(1))), varCurrency);
  EXPECT_EQ(VarType(VarFromDateTime(1.0)), varDate);
  EXPECT_EQ(VarType(Variant::FromOleStr("x")), varOleStr);
  EXPECT_EQ(VarType(Variant("x")), varString);
  EXPECT_EQ(VarType(Variant(true)), varBoolean);
  EXPECT_EQ(VarType(Variant(uint8_t{1})), varByte);
  EXPECT_EQ(VarType(VarArrayOf({1, 2})), varArray | varVariant);
  EXPECT_EQ(VarType(VarByteArrayOf("ab")), varArray | varByte);
  EXPECT_TRUE(VarIsStr(Variant::FromOleStr("x")));
  // A Boolean does not count as numeric, although it converts to a number.
  EXPECT_FALSE(VarIsNumeric(Variant(true)));
}

struct ToText {
  Variant value;
  std::string text;
};

TEST(Variant, ConvertsToText) {
  // A float prints with its own short digits, 0.1, not those it has once widened to double. A date
  // with no time part prints the date alone. The byte array row gives its length of 3, as the zero
  // inside would otherwise end the text after one character.
  const ToText cases[] = {
      {Variant(), ""},
      {Variant(42), "42"},
      {Variant(int16_t{-7}), "-7"},
      {Variant(1.5), "1.5"},
      {Variant(0.1f), "0.1"},
      {Variant(Currency::FromScaled(125000)), "12.5"},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {VarFromDateTime(EncodeDate(2024, 1, 15)), "2024-01-15"},
      {VarFromDateTime(EncodeDateTime(2024, 1, 15, 10, 30, 0, 0)), "2024-01-15 10:30:00"},
      {Variant::FromOleStr("wide"), "wide"},
      {VarByteArrayOf(std::string("a\0b", 3)), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.AsString(), c.text) << VarTypeAsText(c.value.Type());
  // VarToStr turns Null into empty text, while AsString on the same value throws.
  EXPECT_EQ(VarToStr(Null()), "");
}

// Numeric text is rounded like a double, so "2.5" and 2.5 both become 2. A date may be given as a
// calendar date or as a plain number of days.
TEST(Variant, ConvertsTextToNumbersAndBooleans) {
  EXPECT_DOUBLE_EQ(Variant("12.5").AsDouble(), 12.5);
  EXPECT_EQ(Variant(" 42").AsInteger(), 42);
  EXPECT_EQ(Variant("2.5").AsInteger(), 2);  // halves round to even
  EXPECT_EQ(Variant("3.5").AsInteger(), 4);
  EXPECT_EQ(Variant(2.5).AsInteger(), 2);
  EXPECT_EQ(Variant(-2.5).AsInteger(), -2);
  EXPECT_EQ(Variant("12.3456").AsCurrency(), Currency::FromScaled(123456));
  EXPECT_TRUE(Variant("True").AsBoolean());
  EXPECT_FALSE(Variant("false").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  EXPECT_TRUE(Variant("-1").AsBoolean());
  EXPECT_DOUBLE_EQ(Variant("2024-01-15").AsDate(), EncodeDate(2024, 1, 15));
  EXPECT_DOUBLE_EQ(Variant("-1.5").AsDate(), -1.5);
}

TEST(Variant, BooleanIsMinusOneAsNumber) {
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  EXPECT_EQ(Variant(false).AsInteger(), 0);
  EXPECT_DOUBLE_EQ(Variant(true).AsDouble(), -1.0);
  // Any value other than zero is true; rounding 0.5 to an integer first would make it false.
  EXPECT_TRUE(Variant(0.5).AsBoolean());
}

// Empty stands for the zero, empty text or false of the requested type, whereas Null has no value
// to give.
TEST(Variant, EmptyConvertsToZeroNullDoesNot) {
  EXPECT_EQ(Variant().AsInteger(), 0);
  EXPECT_EQ(Variant().AsString(), "");
  EXPECT_FALSE(Variant().AsBoolean());
  EXPECT_THROW(Null().AsString(), EVariantTypeCastError);
}

struct CastFailure {
  Variant value;
  TVarType target;
  const char* message;
};

// The message names the source type before the target. An array is named with its element type, as
// in "Array Variant", and an unsupported target such as varDispatch fails in the same way as
// unreadable text.
TEST(Variant, FailedConversionsNameBothTypes) {
  const CastFailure cases[] = {
      {Variant("abc"), varDouble, "Could not convert variant of type (String) into type (Double)"},
      {Variant("abc"), varInteger, "Could not convert variant of type (String) into type (Integer)"},
      {Variant("maybe"), varBoolean, "Could not convert variant of type (String) into type (Boolean)"},
      {Variant("soon"), varDate, "Could not convert variant of type (String) into type (Date)"},
      {Null(), varInteger, "Could not convert variant of type (Null) into type (Integer)"},
      {VarArrayOf({1}), varString, "Could not convert variant of type (Array Variant) into type (String)"},
      {Variant(1), varDispatch, "Could not convert variant of type (Integer) into type (Dispatch)"},
  };
  for (const auto& c : cases) {
    try {
      VarAsType(c.value, c.target);
      ADD_FAILURE() << c.message;
    } catch (const EVariantTypeCastError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Variant, OutOfRangeValuesOverflow) {
  EXPECT_THROW(Variant(1e10).AsInteger(), EVariantOverflowError);
  // The text is a valid number, but 70000 exceeds 32767, so this is an overflow and not a failed
  // cast.
  EXPECT_THROW(Variant("70000").AsSmallint(), EVariantOverflowError);
  EXPECT_THROW(Variant(256).AsByte(), EVariantOverflowError);
  EXPECT_THROW(Variant(1e300).AsCurrency(), EVariantOverflowError);
  EXPECT_THROW(Variant(1e300).AsSingle(), EVariantOverflowError);
  EXPECT_EQ(Variant(32767).AsSmallint(), 32767);
  // True is -1, which no Byte holds.
  EXPECT_THROW(Variant(true).AsByte(), EVariantOverflowError);
  // VarAsType must apply the same range check as the direct accessor above.
  EXPECT_THROW(VarAsType(Variant(true), varByte), EVariantOverflowError);
  EXPECT_EQ(Variant(false).AsByte(), 0);
  EXPECT_EQ(Variant(true).AsSmallint(), -1);
}

TEST(Variant, VarAsTypeGivesTheRequestedType) {
  const Variant v = VarAsType(Variant("5"), varInteger);
  EXPECT_EQ(v.Type(), varInteger);
  EXPECT_EQ(v.AsInteger(), 5);
  EXPECT_EQ(VarAsType(Variant(1.5), varString).AsString(), "1.5");
  EXPECT_EQ(VarAsType(Variant(2.0), varDate).Type(), varDate);
  // Asking for varVariant requests no particular type, so the integer stays an integer.
  EXPECT_EQ(VarAsType(Variant(7), varVariant).Type(), varInteger);
}

// Null equals Null here, unlike in SQL, and differs from Empty, zero and empty text. Being below
// other values gives sorting a defined place for it.
TEST(Variant, NullEqualsOnlyNullAndSortsFirst) {
  EXPECT_TRUE(Null() == Null());
  EXPECT_FALSE(Null() == Variant(0));
  EXPECT_FALSE(Null() == Variant());
  EXPECT_TRUE(Null() != Variant(""));
  EXPECT_TRUE(Null() < Variant(-1000));
  EXPECT_FALSE(Variant(-1000) < Null());
  EXPECT_FALSE(Null() < Null());
  EXPECT_TRUE(Null() <= Null());
}

// Empty equals 0, "" and false alike, because it takes on the type of the other operand before the
// comparison.
TEST(Variant, EmptyTakesTheZeroOfTheOtherSide) {
  EXPECT_TRUE(Variant() == Variant());
  EXPECT_TRUE(Variant() == Variant(0));
  EXPECT_TRUE(Variant() == Variant(""));
  EXPECT_TRUE(Variant() == Variant(false));
  EXPECT_TRUE(Variant() < Variant(1));
}

TEST(Variant, MixedComparisons) {
  EXPECT_TRUE(Variant(1) == Variant(1.0));
  EXPECT_TRUE(Variant(int16_t{3}) == Variant(Currency::FromScaled(30000)));
  EXPECT_TRUE(Variant("10") == Variant(10));
  EXPECT_TRUE(Variant("9") < Variant(10));  // compared as numbers, not as texts
  // Two texts are compared as texts, so "9" comes after "10"; with a number on one side, as in the
  // line above, the result is the opposite.
  EXPECT_TRUE(Variant("9") > Variant("10"));
  // Text order puts letters before case; in byte order "B" would come before "a".
  EXPECT_TRUE(Variant("a") < Variant("B"));
  EXPECT_TRUE(Variant(false) < Variant(true));
  EXPECT_TRUE(VarFromDateTime(1.0) == Variant(1));
  // Text beside a number has to convert, and if it cannot, the comparison throws instead of
  // returning false. The cast to void marks the result as deliberately unused.
  EXPECT_THROW((void)(Variant("abc") == Variant(1)), EVariantTypeCastError);
}

TEST(Variant, ArraysCompareForEqualityOnly) {
  EXPECT_TRUE(VarArrayOf({1, "x"}) == VarArrayOf({1, "x"}));
  EXPECT_FALSE(VarArrayOf({1, "x"}) == VarArrayOf({1, "y"}));
  // Elements of different kinds make the arrays unequal without an error, although comparing
  // unreadable text with a number directly throws.
  EXPECT_FALSE(VarArrayOf({1}) == VarArrayOf({"a"}));
  EXPECT_FALSE(VarArrayOf({1}) == Variant(1));
  EXPECT_TRUE(VarByteArrayOf("ab") == VarByteArrayOf("ab"));
  EXPECT_FALSE(VarByteArrayOf("ab") == VarByteArrayOf("ac"));
  // Arrays have no order, so this throws even though their elements could be compared.
  EXPECT_THROW((void)(VarArrayOf({1}) < VarArrayOf({2})), EVariantError);
}

TEST(VariantArray, BoundsAndElements) {
  // Bounds come in pairs of low and high, both inclusive, so {1, 3} makes three elements with
  // indexes 1 to 3. They start out Empty.
  Variant a = VarArrayCreate({1, 3}, varVariant);
  EXPECT_TRUE(VarIsArray(a));
  EXPECT_EQ(VarArrayDimCount(a), 1);
  EXPECT_EQ(VarArrayLowBound(a, 1), 1);
  EXPECT_EQ(VarArrayHighBound(a, 1), 3);
  EXPECT_EQ(VarArrayElementCount(a), 3u);
  EXPECT_TRUE(a.GetElement(2).IsEmpty());
  a.SetElement(3, Variant("three"));
  EXPECT_EQ(a.GetElement(3).AsString(), "three");
  EXPECT_THROW(a.GetElement(0), EVariantBadIndexError);
  EXPECT_THROW(a.SetElement(4, Variant(1)), EVariantBadIndexError);
  // Dimensions are numbered from 1, and this array has just one.
  EXPECT_THROW(VarArrayLowBound(a, 2), EVariantError);
  EXPECT_THROW(VarArrayLowBound(Variant(1), 1), EVariantError);
  // A value that is not an array has zero dimensions, while asking for its bounds, as above,
  // throws.
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
}

TEST(VariantArray, SeveralDimensionsLieFirstIndexFastest) {
  Variant a = VarArrayCreate({0, 1, 5, 7}, varVariant);
  EXPECT_EQ(VarArrayDimCount(a), 2);
  EXPECT_EQ(VarArrayLowBound(a, 2), 5);
  EXPECT_EQ(VarArrayHighBound(a, 2), 7);
  VarArrayPut(a, Variant(42), {1, 6});
  EXPECT_EQ(VarArrayGet(a, {1, 6}).AsInteger(), 42);
  const auto* items = static_cast<const Variant*>(VarArrayData(a));
  // The first dimension holds two elements, so index {1, 6} lies at (1 - 0) + 2 * (6 - 5) = 3.
  // Code that walks the raw data depends on this layout.
  EXPECT_EQ(items[1 + 2 * 1].AsInteger(), 42);
  // Too few indexes raise the same error as an index out of range.
  EXPECT_THROW(VarArrayGet(a, {1}), EVariantBadIndexError);
  EXPECT_THROW(VarArrayGet(a, {1, 8}), EVariantBadIndexError);
}

// Bounds beyond the second dimension are held apart from the first two.
TEST(VariantArray, ThreeDimensionsKeepEveryBound) {
  // The pairs give sizes of 2, 3 and 3, with a negative low bound in the last dimension.
  Variant a = VarArrayCreate({0, 1, 5, 7, -2, 0}, varVariant);
  ASSERT_EQ(VarArrayDimCount(a), 3);
  EXPECT_EQ(VarArrayLowBound(a, 3), -2);
  EXPECT_EQ(VarArrayHighBound(a, 3), 0);
  VarArrayPut(a, Variant(7), {1, 7, -1});
  // The copy must carry the third pair of bounds as well as the elements; the checks below would
  // fail if it were lost.
  const Variant copy = a;
  EXPECT_EQ(VarArrayGet(copy, {1, 7, -1}).AsInteger(), 7);
  EXPECT_EQ(VarArrayHighBound(copy, 3), 0);
  EXPECT_THROW(VarArrayGet(copy, {1, 7, 1}), EVariantBadIndexError);
}

TEST(VariantArray, CopiesAreIndependent) {
  Variant a = VarArrayOf({1, 2});
  Variant b = a;
  b.SetElement(0, Variant("changed"));
  EXPECT_EQ(a.GetElement(0).AsInteger(), 1);
  // Assigning over an existing array replaces its elements, including the changed one.
  a = b;
  EXPECT_EQ(a.GetElement(0).AsString(), "changed");
}

TEST(VariantArray, CanHoldItself) {
  Variant a = VarArrayOf({1, 2});
  // The element receives the array as it was before the change, so the inner element 1 is still 2
  // and no cycle arises.
  a.SetElement(1, a);
  const Variant inner = a.GetElement(1);
  ASSERT_TRUE(inner.IsArray());
  EXPECT_EQ(inner.GetElement(1).AsInteger(), 2);
  // The new value comes out of the array it replaces, so it must survive the release of the old
  // contents.
  a = a.GetElement(1);
  EXPECT_EQ(a.GetElement(1).AsInteger(), 2);
}

TEST(VariantArray, ByteArraysHoldRawBytes) {
  // The length is given because the first byte is zero, which would otherwise end the literal at
  // once.
  Variant b = VarByteArrayOf(std::string("\x00\xff\x10", 3));
  EXPECT_EQ(VarArrayLowBound(b, 1), 0);
  EXPECT_EQ(VarArrayHighBound(b, 1), 2);
  EXPECT_EQ(b.GetElement(1).Type(), varByte);
  EXPECT_EQ(b.GetElement(1).AsInteger(), 255);
  auto* data = static_cast<uint8_t*>(VarArrayLock(b));
  // The pointer leads to the array's own storage, so this write shows up in the text read next.
  data[0] = 'A';
  EXPECT_EQ(VarByteArrayToString(b), std::string("A\xff\x10", 3));
  b.SetElement(2, Variant(66));
  // B is a hex digit, so the literal is split to keep it out of the \xff escape.
  EXPECT_EQ(b.AsString(), std::string("A\xff" "B", 3));
  // A byte array converts each value on its way in; 66 fits and became B, 300 does not.
  EXPECT_THROW(b.SetElement(2, Variant(300)), EVariantOverflowError);
  EXPECT_THROW(VarByteArrayToString(VarArrayOf({1})), EVariantTypeCastError);
}

// The element count is high - low + 1, so a low bound of 0 needs a high bound of -1 to give zero.
TEST(VariantArray, EmptyArrayHasHighBoundBelowLow) {
  const Variant b = VarByteArrayOf("");
  EXPECT_EQ(VarArrayLowBound(b, 1), 0);
  EXPECT_EQ(VarArrayHighBound(b, 1), -1);
  EXPECT_EQ(VarArrayElementCount(b), 0u);
  EXPECT_EQ(b.AsString(), "");
  EXPECT_EQ(VarArrayHighBound(VarArrayOf({}), 1), -1);
}

// Refused in turn are a bound without its partner, a high bound two below the low one, an element
// type that is not supported, and a size of 100001 times 100001, about ten billion bytes. A high
// bound one below the low one is allowed and means an empty dimension.
TEST(VariantArray, RejectsBadShapes) {
  EXPECT_THROW(VarArrayCreate({0}, varVariant), EVariantError);
  EXPECT_THROW(VarArrayCreate({5, 3}, varVariant), EVariantError);
  EXPECT_THROW(VarArrayCreate({0, 3}, varInteger), EVariantError);
  EXPECT_THROW(VarArrayCreate({0, 100000, 0, 100000}, varByte), EVariantError);
  // A dimension of 2^32 elements beside an empty one holds nothing, but its
  // count does not fit the bounds' type.
  EXPECT_THROW(VarArrayCreate({0, -1, INT32_MIN, INT32_MAX}, varVariant), EVariantError);
  // One element fewer gives 2^32 - 1, which an unsigned 32-bit count could hold but a signed one
  // cannot, so it is refused too.
  EXPECT_THROW(VarArrayCreate({0, -1, INT32_MIN + 1, INT32_MAX}, varByte), EVariantError);
}

}  // namespace
