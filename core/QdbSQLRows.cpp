// TQuernSQL: access to the current row by column name or number, NULL and dirty
// state, Find, the row-by-row MoveTo, long values to and from streams and pictures.
// Value bytes are always made and read by the driver (GetFieldData, PutFieldData and
// the null indicators); this file decides only which bytes and when.
#include <cstring>
#include <string>
#include <vector>

#include "core/QdbMessages.h"
#include "core/QdbSQL.h"
#include "host/Exceptions.h"
#include "host/Graphics.h"
#include "host/SysUtils.h"

namespace qdb {

namespace {

// The text in a slot of Size bytes, ending at its first zero byte or at the slot's
// end, whichever comes first: comparing never reads beyond the slot.
std::string SlotText(const std::uint8_t* p, std::int32_t size) {
  const auto* text = reinterpret_cast<const char*>(p);
  // The clamp keeps a negative size from turning into a huge bound when cast to size_t. A
  // four-byte slot holding A, B, zero, C gives "AB"; a slot with no zero byte gives all of its
  // bytes.
  return std::string(text, strnlen(text, static_cast<std::size_t>(size > 0 ? size : 0)));
}

}  // namespace

// ---- column metadata ------------------------------------------------------------------

bool TQuernSQL::FindField(const std::string& Name) const { return FFieldDefs->FieldByName(Name) != nullptr; }

std::int32_t TQuernSQL::GetFieldCount() const { return FFieldDefs->GetCount(); }

std::string TQuernSQL::GetFieldName(std::int32_t Index) const {
  const TQuernFieldDef* def = FFieldDefs->GetItem(Index);
  return def != nullptr ? def->Name : std::string();
}

TQuernFieldDef* TQuernSQL::GetField(const host::Variant& Index) const {
  // Only the exact 32-bit integer type selects by number. A 64-bit integer Variant holding 2 takes
  // the other path and looks for a column named "2". The descriptor returned still belongs to
  // FFieldDefs, so callers must not free it.
  if (Index.Type() == host::varInteger) return FFieldDefs->GetItem(Index.AsInteger());
  return FFieldDefs->FieldByName(SetVarToStr(Index));
}

TQuernFieldTypes TQuernSQL::GetFieldType(const host::Variant& Index) const {
  const TQuernFieldDef* def = GetField(Index);
  return def != nullptr ? def->FieldType : ntUnknown;
}

std::int32_t TQuernSQL::GetFieldSize(const host::Variant& Index) const {
  const TQuernFieldDef* def = GetField(Index);
  return def != nullptr ? def->Size : 0;
}

std::int32_t TQuernSQL::GetFieldLength(const host::Variant& Index) const {
  const TQuernFieldDef* def = GetField(Index);
  return def != nullptr ? def->Length : 0;
}

std::int32_t TQuernSQL::GetFieldDecimals(const host::Variant& Index) const {
  const TQuernFieldDef* def = GetField(Index);
  return def != nullptr ? def->Decimals : 0;
}

bool TQuernSQL::GetFieldNulls(const host::Variant& Index) const {
  const TQuernFieldDef* def = GetField(Index);
  return def != nullptr && def->Nulls;
}

TQuernFieldDef* TQuernSQL::RequiredField(const host::Variant& Index) const {
  TQuernFieldDef* def = GetField(Index);
  // RaiseLastError never returns, so callers can use the result without a null test. With a
  // session linked, the text is also recorded as that session's last error.
  if (def == nullptr) RaiseLastError(QdbFormatMessage(QUERN_ERR_FIELD_NOT_FOUND, SetVarToStr(Index)), 0);
  return def;
}

TQuernBlobStream* TQuernSQL::ColumnBlobStream(const TQuernFieldDef* Def) const {
  // A null result tells GetFieldData and PutFieldData that the value lives in the record image and
  // not in a stream.
  return QdbIsBlobType(Def->FieldType) ? FBlobManager->BlobByName(Def->Name) : nullptr;
}

// ---- values and state -----------------------------------------------------------------

host::Variant TQuernSQL::GetFieldValue(const host::Variant& Index) {
  // Reading a row by column numbers is the common loop: it skips the name lookup path.
  const TQuernFieldDef* def = Index.Type() == host::varInteger ? FFieldDefs->GetItem(Index.AsInteger()) : nullptr;
  // Names arrive here, and so do numbers that matched no column; RequiredField repeats the lookup
  // for the latter and raises the error.
  if (def == nullptr) def = RequiredField(Index);
  return GetFieldData(FRecordBuffer.get(), def->Offset, def->Size, def->FieldType, ColumnBlobStream(def));
}

host::Variant TQuernSQL::GetOldValue(const host::Variant& Index) {
  const TQuernFieldDef* def = RequiredField(Index);
  // Long columns have one stream only: the old value of a long column is its current one.
  return GetFieldData(FOldRecordBuffer.get(), def->Offset, def->Size, def->FieldType, ColumnBlobStream(def));
}

void TQuernSQL::SetFieldValue(const host::Variant& Index, const host::Variant& Value) {
  if (FReadOnly) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_READ_ONLY), 0);
  TQuernFieldDef* def = RequiredField(Index);
  // Null never reaches the driver's conversion. The slot is zeroed and the indicator set, while
  // the stream of a long column keeps its content.
  if (Value.IsNull()) {
    InternalClearField(def, true);
    return;
  }
  PutFieldData(FRecordBuffer.get(), def->Offset, def->Size, def->FieldType, Value, ColumnBlobStream(def));
  // The indicator changes only after the value has been written, so a conversion that raises
  // leaves the column's null state as it was.
  PutNullIndicator(FNullBuffer.get(), def->FieldNo, false);
}

bool TQuernSQL::IsFieldNull(const host::Variant& Index) const {
  const TQuernFieldDef* def = RequiredField(Index);
  return GetNullIndicator(FNullBuffer.get(), def->FieldNo);
}

bool TQuernSQL::IsFieldDirty(const host::Variant& Index) const {
  const TQuernFieldDef* def = RequiredField(Index);
  const bool nullChanged =
      GetNullIndicator(FNullBuffer.get(), def->FieldNo) != GetNullIndicator(FOldNullBuffer.get(), def->FieldNo);
  // A long column has no second stream to compare with, so its own Modified flag stands in for the
  // byte comparison.
  if (QdbIsBlobType(def->FieldType)) return ColumnBlobStream(def)->Modified() || nullChanged;
  if (def->Size < 1) return false;
  // Stored bytes are compared, not values. Putting the original bytes back makes the column
  // unchanged again, while an equal value stored in another form counts as a change.
  return nullChanged || std::memcmp(FRecordBuffer.get() + def->Offset, FOldRecordBuffer.get() + def->Offset,
                                    static_cast<std::size_t>(def->Size)) != 0;
}

bool TQuernSQL::IsDirty() const {
  if (!FActive) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_NOT_OPENED), 0);
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    // Columns are numbered from 0, and the integer Variant selects by number, so two columns are
    // never confused through their names. The first changed column ends the loop.
    if (IsFieldDirty(host::Variant(i))) return true;
  }
  return false;
}

bool TQuernSQL::CanModify() const { return FActive && !FReadOnly; }

void TQuernSQL::InternalClearField(TQuernFieldDef* Def, bool SetNull) {
  // A column without slot bytes only has its indicator changed. The old images are left alone
  // here, which is what lets IsFieldDirty notice the clearing afterwards.
  if (Def->Size > 0) std::memset(FRecordBuffer.get() + Def->Offset, 0, static_cast<std::size_t>(Def->Size));
  PutNullIndicator(FNullBuffer.get(), Def->FieldNo, SetNull);
}

void TQuernSQL::ClearField(const std::string& Name) {
  if (TQuernFieldDef* def = FFieldDefs->FieldByName(Name)) InternalClearField(def, true);
}

void TQuernSQL::ClearFieldNotNull(const std::string& Name) {
  if (TQuernFieldDef* def = FFieldDefs->FieldByName(Name)) InternalClearField(def, false);
}

void TQuernSQL::ClearRow(bool SetNull) {
  // Both state tests come before the loop, so a refused call leaves every column as it was.
  if (!FActive) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_NOT_OPENED), 0);
  if (FReadOnly) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_READ_ONLY), 0);
  for (std::int32_t i = 0; i < FFieldDefs->GetCount(); ++i) {
    TQuernFieldDef* def = FFieldDefs->GetItem(i);
    // Hidden key columns keep their bytes and indicators, so the key values read with the row
    // survive the clearing.
    if (def->KeyIndicator != kiHiddenKeyField) InternalClearField(def, SetNull);
  }
}

void TQuernSQL::Clear() { ClearRow(true); }

void TQuernSQL::ClearNotNull() { ClearRow(false); }

// ---- navigation -----------------------------------------------------------------------

namespace {

// Being noreturn, this lets the bool methods below end without a return statement. It throws
// directly, so the session's last error is not updated.
[[noreturn]] void NotSupported(const char* operation) {
  throw host::EInvalidOperation(std::string("The driver does not support ") + operation);
}

}  // namespace

bool TQuernSQL::First() { return InternalFetchFirst(); }

bool TQuernSQL::Next() { return InternalFetchNext(); }

bool TQuernSQL::Last() { NotSupported("Last"); }

bool TQuernSQL::Curr() { NotSupported("Curr"); }

bool TQuernSQL::Prev() { NotSupported("Prev"); }

bool TQuernSQL::MoveToFirst() { NotSupported("MoveToFirst"); }

bool TQuernSQL::MoveToLast() { NotSupported("MoveToLast"); }

bool TQuernSQL::Modify() { NotSupported("Modify"); }

bool TQuernSQL::Append() { NotSupported("Append"); }

bool TQuernSQL::Delete() { NotSupported("Delete"); }

bool TQuernSQL::MoveTo(std::int32_t Row) {
  if (!FActive) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_NOT_OPENED), 0);
  // The distance is signed and counted in steps. From row 5 to row 8 it is 3, and three successful
  // Next calls bring it to 0. If the third fails, 1 remains, the result is false and the cursor
  // stays where the walk stopped. A negative distance uses Prev, which raises in the base class.
  std::int32_t delta = Row - FCurrentRow;
  // Next and Prev answer False at an end (setting Eof or Bof) or after an error; either
  // way another step would not get further, so the walk stops there.
  while (delta > 0 && !FEof && Next()) --delta;
  while (delta < 0 && !FBof && Prev()) ++delta;
  return delta == 0;
}

bool TQuernSQL::Find(const std::string& Fields, const TQuernValues& Values, TQuernLocateOptions Options) {
  if (!FActive) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_NOT_OPENED), 0);
  const host::Variant keyValues = !Values.empty() && Values.front().Type() == (host::varArray | host::varVariant)
                                      ? Values.front()
                                      : host::VarArrayOf(Values);
  // The bounds are read from the array because a caller's own Variant array need not start at 0.
  const std::int32_t low = host::VarArrayLowBound(keyValues, 1);
  const std::int32_t high = host::VarArrayHighBound(keyValues, 1);

  // The key image: one slot per listed column, in list order, in the driver's format.
  std::vector<std::uint8_t> key;
  std::vector<std::string> names;
  // A text key longer than its column's slot would be cut to fit: no value of the
  // column can equal it or begin with it.
  std::vector<bool> keyTooLong;
  int pos = 1;
  while (pos <= static_cast<int>(Fields.size())) {
    // The extraction takes pos by reference and moves it past the name, which is what ends this
    // loop. Positions count from 1, hence the comparison with the full length.
    const std::string name = QdbExtractFieldName(Fields, pos);
    const TQuernFieldDef* def = FFieldDefs->FieldByName(name);
    if (def == nullptr) RaiseLastError(QdbFormatMessage(QUERN_ERR_FIELD_NOT_FOUND, name), 0);
    const std::size_t offset = key.size();
    // Slots are packed in list order, unrelated to the columns' offsets in the record. Sizes 4 and
    // 11 give offsets 0 and 4 and a 15-byte key. New bytes are zero, so a listed column without a
    // value is compared against zeros.
    key.resize(offset + static_cast<std::size_t>(def->Size > 0 ? def->Size : 0), 0);
    // The name is added only at the end of the pass, so names.size() is still the current column's
    // position. With a lower bound of 1, the second column takes element 2.
    const std::int32_t element = low + static_cast<std::int32_t>(names.size());
    bool tooLong = false;
    if (element <= high && def->Size > 0) {
      const host::Variant value = keyValues.GetElement(element);
      // The key has just been resized and may have moved, so its address is taken afresh. The null
      // stream sends even a long column's value into the slot.
      PutFieldData(key.data(), static_cast<std::int32_t>(offset), def->Size, def->FieldType, value, nullptr);
      // One byte of the slot is reserved for the terminator: a Size of 11 holds 10 bytes of text,
      // so an 11-byte key is marked too long.
      tooLong = def->FieldType == ntString && SetVarToStr(value).size() > static_cast<std::size_t>(def->Size - 1);
    }
    names.push_back(name);
    keyTooLong.push_back(tooLong);
  }
  // An empty column list matches nothing, and the cursor has not moved yet.
  if (names.empty()) return false;

  const bool partial = Options.Contains(nloPartialKey);
  const bool caseless = Options.Contains(nloCaseInsensitive);
  // This can be null while designing. Comparisons that ignore case need the session and then find
  // no match; the exact prefix test still works.
  const TQuernSession* session = GetSession();
  // Values of other types compare as values of their type: integers as integers,
  // 64-bit integers and decimals exactly, time stamps by the instant they name; the
  // options apply to text only.
  auto sameValue = [&](const TQuernFieldDef* def, const std::uint8_t* k) {
    try {
      const host::Variant field = GetFieldData(FRecordBuffer.get(), def->Offset, def->Size, def->FieldType, nullptr);
      // The offset is 0 because k already points at this column's slot in the key, whereas the
      // field is read at its offset in the record.
      const host::Variant wanted = GetFieldData(k, 0, def->Size, def->FieldType, nullptr);
      return host::VarCompareValue(field, wanted) == host::TVariantRelationship::vrEqual;
    } catch (const host::Exception&) {
      return false;  // a value that does not convert matches nothing
    }
  };
  // Columns are visited in the order used to build the key, so keyOffset stays in step with the
  // slots. The first difference rejects the row. Null indicators play no part in the comparison.
  auto rowMatches = [&] {
    std::size_t keyOffset = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const TQuernFieldDef* def = FFieldDefs->FieldByName(names[i]);
      if (def == nullptr) return false;
      const std::uint8_t* f = FRecordBuffer.get() + def->Offset;
      const std::uint8_t* k = key.data() + keyOffset;
      const bool text = def->FieldType == ntString || def->FieldType == ntMemo;
      bool match;
      // This must be tested first: the slot may hold only the cut text, and comparing that could
      // match a shorter value that is not the one sought.
      if (keyTooLong[i]) {
        match = false;
      } else if (!text) {
        // Equal values of fixed-size kinds have equal bytes; the others (decimals,
        // times) have several forms of one value (1.2 and 1.20, two offsets).
        const bool fixedForm = def->FieldType == ntInteger || def->FieldType == ntLargeint ||
                               def->FieldType == ntBoolean || def->FieldType == ntBinary || def->FieldType == ntBlob;
        match = fixedForm ? std::memcmp(f, k, static_cast<std::size_t>(def->Size)) == 0 : sameValue(def, k);
      } else if (partial) {
        const std::string fieldText = SlotText(f, def->Size);
        const std::string keyText = SlotText(k, def->Size);
        // A match needs the first occurrence to be at the very start. Key "Sm" is found at
        // position 0 in "Smith" and matches; in "Jo Smith" it is found at position 3 and does not.
        match = host::AnsiStrPos(fieldText.c_str(), keyText.c_str()) == fieldText.c_str();
        if (!match && caseless && session != nullptr) {
          // The count is the key's length, so only the beginning of the field takes part: for key
          // "smi" against "Smith", three characters.
          match = session->TranslateLICompChar(fieldText.c_str(), keyText.c_str(),
                                               static_cast<unsigned>(keyText.size()));
        }
      } else if (caseless) {
        // Here the whole slot size is passed, not the key's length, so that text following a
        // common beginning counts as a difference.
        match = session != nullptr && session->TranslateLICompChar(SlotText(f, def->Size).c_str(),
                                                                   SlotText(k, def->Size).c_str(),
                                                                   static_cast<unsigned>(def->Size));
      } else if (def->FieldType == ntString) {
        // Text ends at its terminator: what a slot holds behind it (blanks that
        // trimming left) is no part of the value.
        match = SlotText(f, def->Size) == SlotText(k, def->Size);
      } else {
        // Only ntMemo without options gets here. The entire slot is compared, including whatever
        // follows a zero byte.
        match = std::memcmp(f, k, static_cast<std::size_t>(def->Size)) == 0;
      }
      if (!match) return false;
      keyOffset += static_cast<std::size_t>(def->Size);
    }
    return true;
  };

  const std::int32_t startRow = FCurrentRow;
  bool found = false;
  // The current row is tested before any move, so repeating a successful search finds the same row
  // again. To continue to the next match, the caller must call Next first.
  while (!(found = rowMatches())) {
    if (!Next()) break;
  }
  // The base MoveTo returns by calling Prev, so going back after a failed search depends on a
  // driver that supplies it.
  if (!found) MoveTo(startRow);
  return found;
}

// ---- long values ----------------------------------------------------------------------

TQuernBlobStream* TQuernSQL::RequiredBlobStream(const host::Variant& Index, TQuernFieldDef*& Def) {
  // The descriptor goes back to the caller too, since the writing methods need its FieldNo to
  // update the null indicator.
  Def = RequiredField(Index);
  return FBlobManager->BlobByName(Def->Name);
}

void TQuernSQL::StreamToBlob(const host::Variant& Index, host::TStream* Stream) {
  if (FReadOnly) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_READ_ONLY), 0);
  if (Stream == nullptr) RaiseLastError(QdbLoadMessage(QUERN_ERR_BLOB_STREAM_INVALID), 0);
  TQuernFieldDef* def = nullptr;
  TQuernBlobStream* blob = RequiredBlobStream(Index, def);
  // The old value is dropped before copying; otherwise a 40-byte value written over a 100-byte one
  // would keep the last 60 old bytes. The argument tests above run first, so a refused call loses
  // nothing.
  blob->Clear();
  blob->CopyFrom(*Stream, 0);
  // This is reached for an empty source as well, which therefore stores an empty value that is not
  // NULL.
  PutNullIndicator(FNullBuffer.get(), def->FieldNo, false);
}

void TQuernSQL::BlobToStream(const host::Variant& Index, host::TStream* Stream) {
  if (Stream == nullptr) RaiseLastError(QdbLoadMessage(QUERN_ERR_BLOB_STREAM_INVALID), 0);
  TQuernFieldDef* def = nullptr;
  TQuernBlobStream* blob = RequiredBlobStream(Index, def);
  // The column's single stream is shared by its readers and writers, so its position may be
  // anywhere. Stream's own position is left alone until the copy is done.
  blob->Seek(0, host::soFromBeginning);
  Stream->CopyFrom(*blob, 0);
  Stream->Seek(0, host::soFromBeginning);
}

void TQuernSQL::GraphicToBlob(const host::Variant& Index, host::TPicture* Picture, TQuernGraphicType GraphicType) {
  if (FReadOnly) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_READ_ONLY), 0);
  if (Picture == nullptr) RaiseLastError(QdbLoadMessage(QUERN_ERR_BLOB_PICTURE_INVALID), 0);
  TQuernFieldDef* def = nullptr;
  TQuernBlobStream* blob = RequiredBlobStream(Index, def);
  blob->Clear();
  // The kind is not recorded in the column here, so the reader has to pass the same GraphicType to
  // BlobToGraphic.
  switch (GraphicType) {
    case gtBitmap:
      Picture->Bitmap()->SaveToStream(*blob);
      break;
    case gtMetafile:
      Picture->Metafile()->SaveToStream(*blob);
      break;
    case gtIcon:
      Picture->Icon()->SaveToStream(*blob);
      break;
  }
  PutNullIndicator(FNullBuffer.get(), def->FieldNo, false);
}

void TQuernSQL::BlobToGraphic(const host::Variant& Index, host::TPicture* Picture, TQuernGraphicType GraphicType) {
  if (Picture == nullptr) RaiseLastError(QdbLoadMessage(QUERN_ERR_BLOB_PICTURE_INVALID), 0);
  TQuernFieldDef* def = nullptr;
  TQuernBlobStream* blob = RequiredBlobStream(Index, def);
  // Loading starts at the stream's position, which a preceding write can have left at the end.
  blob->Seek(0, host::soFromBeginning);
  switch (GraphicType) {
    case gtBitmap:
      Picture->Bitmap()->LoadFromStream(*blob);
      break;
    case gtMetafile:
      Picture->Metafile()->LoadFromStream(*blob);
      break;
    case gtIcon:
      Picture->Icon()->LoadFromStream(*blob);
      break;
  }
}

// ---- conversions ----------------------------------------------------------------------

host::Variant TQuernSQL::StreamToVarByte(host::TMemoryStream* Stream) {
  if (Stream == nullptr) return host::Null();
  // An empty stream gives Null as well, because StrToVarByte answers Null for a size below 1.
  return StrToVarByte(Stream->Memory(), static_cast<std::int32_t>(Stream->Size()));
}

std::string TQuernSQL::StreamToStr(host::TMemoryStream* Stream) {
  // A std::string must not be built from a null pointer, so a stream without memory is answered
  // first. The explicit length below keeps zero bytes inside the data.
  if (Stream == nullptr || Stream->Memory() == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(Stream->Memory()), static_cast<std::size_t>(Stream->Size()));
}

}  // namespace qdb
