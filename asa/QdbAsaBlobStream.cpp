// TAsaBlobStream: the value of a long column of the cursor's current row, loaded from
// the server in pieces when the stream is first sized or read.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "qdb_esql.h"

namespace qdb {

namespace {

// One binary host variable holds a 16-bit count and at most 32765 bytes behind it.
constexpr std::int32_t kPieceBuffer = 32767;

TAsaProcs& Procs() { return AsaLibrary().Procs; }

}  // namespace

TAsaBlobStream::~TAsaBlobStream() = default;

std::int32_t TAsaBlobStream::GetBlobSize() {
  const std::int32_t own = TQuernBlobStream::GetBlobSize();
  if (own > 0 || Modified()) return own;  // a value written by the application stays
  if (Manager() == nullptr) return own;
  auto* sql = dynamic_cast<TAsaSQL*>(Manager()->SQL());
  if (sql == nullptr) return own;
  // Loading replaces the content, not the position: Seek(40) then Read reads from 40.
  const std::int64_t position = position_;
  Clear();
  position_ = position;
  ::sqlca* ca = sql->AsaSession()->CurrentSqlca();
  // A failed load is reported, never answered as an empty value. The report may end the
  // session (a lost connection), which frees this stream: nothing here is touched after.
  auto reportFailure = [&] {
    if (ca->sqlcode < 0) sql->Check(nullptr, 0, 0, true);
  };
  // The library reads the column of the row its cursor stands on, which inside a
  // block of several rows need not be the current one.
  ca->sqlcode = 0;
  if (!sql->AlignLibraryCursor()) {
    reportFailure();
    return own;
  }
  const TAsaDescriptor d(Procs().alloc_sqlda(1));
  // The library writes the count and the bytes it delivers; nothing else is read.
  std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[kPieceBuffer]);
  d->sqld = d->sqln;
  d->sqlvar[0].sqltype = DT_BINARY;
  d->sqlvar[0].sqllen = static_cast<std::int16_t>(kPieceBuffer);
  d->sqlvar[0].sqldata = piece.get();
  std::vector<std::uint8_t> value;
  std::int32_t offset = 0, last = 0, code = 0;
  const auto column = static_cast<std::uint16_t>(GetFieldNo() + 1);
  do {
    offset += last;
    Procs().dbpp_get_data(ca, sql->CursorName(), column, offset, d.get(), 0);
    code = ca->sqlcode;
    if (code == 0 || code == 101) {
      std::uint16_t count;
      std::memcpy(&count, piece.get(), sizeof count);
      last = std::min<std::int32_t>(count, kPieceBuffer - 2);
      value.insert(value.end(), piece.get() + 2, piece.get() + 2 + last);
    }
  } while (code == 101 && last > 0);  // a piece without bytes would never end the load
  if (code != 0) {
    reportFailure();
    return own;
  }
  memory_ = std::move(value);
  return DataSize();
}

bool TAsaBlobStream::ValueInRow(const std::uint8_t* Values, const std::uint8_t* Nulls, std::string_view& Value) {
  if (Modified() || Manager() == nullptr || Manager()->SQL() == nullptr) return false;
  const TQuernFieldDef* def = Manager()->SQL()->FieldDefs()->GetItem(GetFieldNo());
  if (def == nullptr || def->Size <= 0) return false;
  std::int16_t indicator;
  std::memcpy(&indicator, Nulls + 2 * def->FieldNo, sizeof indicator);
  if (indicator == -1) {
    Value = {};
    return true;
  }
  // A positive indicator is the length of a value the slot could not hold.
  if (indicator != 0) return false;
  const std::uint8_t* slot = Values + def->Offset;
  if (def->FieldType == ntMemo && def->ExtType == DT_STRING) {
    const std::size_t length = strnlen(reinterpret_cast<const char*>(slot), static_cast<std::size_t>(def->Size));
    if (length == static_cast<std::size_t>(def->Size)) return false;  // no terminator: not known whole
    Value = std::string_view(reinterpret_cast<const char*>(slot), length);
    return true;
  }
  if (def->FieldType == ntBlob && def->ExtType == DT_LONGBINARY) {
    QDB_LONG_HEADER head{};
    if (def->Size < static_cast<std::int32_t>(sizeof head)) return false;
    std::memcpy(&head, slot, sizeof head);
    const auto room = static_cast<std::uint32_t>(def->Size - static_cast<std::int32_t>(sizeof head));
    if (head.stored_len != head.untrunc_len || head.stored_len > room) return false;
    Value = std::string_view(reinterpret_cast<const char*>(slot) + sizeof head, head.stored_len);
    return true;
  }
  return false;
}

std::int64_t TAsaBlobStream::Read(void* Buffer, std::int64_t Count) {
  if (Memory() == nullptr) GetBlobSize();
  empty_ = Memory() == nullptr;
  // Seek does not clamp: before the start there is nothing to read.
  if (empty_ || position_ < 0) return 0;
  const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(Count, DataSize() - position_));
  if (n > 0) std::memcpy(Buffer, memory_.data() + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

}  // namespace qdb
