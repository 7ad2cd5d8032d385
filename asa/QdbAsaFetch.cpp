// TAsaSQL: block fetches into the fetch block and navigation over the open cursor.
//
// Every operation records where the library's cursor stands afterwards, as a row
// number counted like CurrentRow (LibraryRow): on the last row a block delivered (also
// when the block came back shorter than asked), on the row a positioning call went to,
// before the first row (-1) or after the last one when a fetch or move left the result.
// Relative moves are computed from that position, so they stay right after short
// blocks, after the first block shrank FetchCount, after a backwards block and after a
// long value was read from a row inside a block.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaMessages.h"
#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "core/QdbMessages.h"
#include "qdb_esql.h"

namespace qdb {

namespace {

TAsaProcs& Procs() { return AsaLibrary().Procs; }

constexpr std::int16_t kPlanLength = 300;
constexpr std::int32_t kLastRowNumber = std::numeric_limits<std::int32_t>::max();

}  // namespace

// ---- the fetch block ------------------------------------------------------------------

void TAsaSQL::ClearFetchBlock() {
  if (FFetchBuffer) {
    std::memset(FFetchBuffer.get(), 0, static_cast<std::size_t>(FRecordSize * FFetchCount));
    // Long binary slots tell the library their room before every fetch.
    for (std::int32_t c = 0; c < FFieldDefs->GetCount(); ++c) {
      const TQuernFieldDef* def = FFieldDefs->GetItem(c);
      if (def->ExtType != DT_LONGBINARY) continue;
      const auto room = static_cast<std::uint32_t>(def->Size - static_cast<std::int32_t>(sizeof(QDB_LONG_HEADER)));
      const QDB_LONG_HEADER head{room, 0, 0};
      for (std::int32_t r = 0; r < FFetchCount; ++r)
        std::memcpy(FFetchBuffer.get() + r * FRecordSize + def->Offset, &head, sizeof head);
    }
  }
  // Every indicator reads -1 (NULL) until the library overwrites it.
  if (FFetchNullBuffer)
    std::memset(FFetchNullBuffer.get(), 0xFF, static_cast<std::size_t>(FNullBufferSize * FFetchCount));
}

std::int32_t TAsaSQL::BlockFetch(std::uint16_t OffsetType, std::int32_t Offset, std::int32_t StartRow) {
  ClearFetchBlock();
  ::sqlca* ca = Sqlca();
  const std::int32_t requested = FFetchCount;
  Procs().dbpp_fetch_array(ca, FCursorName, OffsetType, Offset, FOutputDescriptor.get(), 0, 0,
                           static_cast<std::uint16_t>(requested));
  CheckCall();
  const std::int32_t code = GetLastErrorCode();
  if (code != 100) {
    NoteDeliveredRows(requested);
    if (code >= 0) MarkTruncatedTexts();
    if (FTrimOnFetch && code >= 0) TrimFetchBuffer();
  } else {
    FBufferRowCount = 0;
  }
  NoteBlockPosition(StartRow, requested, code);
  return code;
}

void TAsaSQL::NoteDeliveredRows(std::int32_t Requested) {
  // The count is the library's word; the block holds no more rows than were asked for.
  FBufferRowCount = std::clamp(Sqlca()->sqlerrd[2], 0, Requested);
}

void TAsaSQL::NoteBlockPosition(std::int32_t StartRow, std::int32_t Requested, std::int32_t Code) {
  if (Code < 0) return;  // the library reported an error: it did not move
  if (Code != 100 && FBufferRowCount > 0) {
    FLibraryRow = StartRow + std::min(FBufferRowCount, Requested) - 1;
    FLibraryPastEnd = false;
  } else if (StartRow < 0) {
    FLibraryRow = -1;
    FLibraryPastEnd = false;
  } else if (!FLibraryPastEnd) {
    // Nothing from StartRow on: the library stands after the last row, which is StartRow
    // when it asked for the row right after its own.
    FLibraryRow = StartRow;
    FLibraryPastEnd = true;
  }
}

void TAsaSQL::ShrinkAfterFirstBlock() {
  if (!FFirstFetchPending) return;
  // A result smaller than one block keeps blocks of its own size from now on.
  if (FBufferRowCount < FFetchCount) FFetchCount = FBufferRowCount;
  if (FFetchCount < 1) FFetchCount = 1;
  FFirstFetchPending = false;
}

void TAsaSQL::MarkTruncatedTexts() {
  for (std::int32_t c = 0; c < FFieldDefs->GetCount(); ++c) {
    const TQuernFieldDef* def = FFieldDefs->GetItem(c);
    if (!AsaIsTextValue(def->FieldType) || def->Size < 2) continue;
    for (std::int32_t r = 0; r < FBufferRowCount; ++r) {
      std::int16_t indicator;
      std::memcpy(&indicator, FFetchNullBuffer.get() + r * FNullBufferSize + 2 * def->FieldNo, sizeof indicator);
      // A cut decimal or date would read as another value: it reads as none instead.
      if (indicator <= 0) continue;
      std::uint8_t* slot = FFetchBuffer.get() + r * FRecordSize + def->Offset;
      slot[0] = static_cast<std::uint8_t>(kAsaTruncatedMark);
      slot[1] = 0;
    }
  }
}

void TAsaSQL::TrimFetchBuffer() {
  for (std::int32_t c = 0; c < FFieldDefs->GetCount(); ++c) {
    const TQuernFieldDef* def = FFieldDefs->GetItem(c);
    if (def->FieldType != ntString) continue;
    for (std::int32_t r = 0; r < FBufferRowCount; ++r) {
      // The cut blanks are cleared too, so the slot holds the trimmed value and nothing
      // else, as one the application set holds.
      char* text = reinterpret_cast<char*>(FFetchBuffer.get() + r * FRecordSize + def->Offset);
      const std::size_t padded = strnlen(text, static_cast<std::size_t>(def->Size));
      if (padded == static_cast<std::size_t>(def->Size)) continue;  // no terminator: nothing to trim safely
      const std::size_t kept = std::strlen(QdbTrimTrailBlanks(text));
      std::memset(text + kept, 0, padded - kept);
    }
  }
}

void TAsaSQL::ConvertFetchedBuffers() {
  FCurrentRowAppended = false;
  if (FRecordBuffer) {
    std::memcpy(FRecordBuffer.get(), FFetchBuffer.get() + FBufferRow * FRecordSize,
                static_cast<std::size_t>(FRecordSize));
    std::memcpy(FOldRecordBuffer.get(), FRecordBuffer.get(), static_cast<std::size_t>(FRecordSize));
  }
  if (FNullBuffer) {
    std::memcpy(FNullBuffer.get(), FFetchNullBuffer.get() + FBufferRow * FNullBufferSize,
                static_cast<std::size_t>(FNullBufferSize));
    std::memcpy(FOldNullBuffer.get(), FNullBuffer.get(), static_cast<std::size_t>(FNullBufferSize));
  }
  FBlobManager->ClearBlobs();
}

bool TAsaSQL::PositionLibrary(std::int32_t Delta) {
  ::sqlca* ca = Sqlca();
  Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_RELATIVE, Delta, nullptr, 0, 0);
  return ca->sqlcode == 0;
}

std::int32_t TAsaSQL::ResultRowCount() {
  if (FRecordCountExact) return FRecordCount;
  ::sqlca* ca = Sqlca();
  // Positions without values, counted from 1 as the library counts them; after the
  // first one (the last row) the library knows where the result ends, so the search
  // costs no further round trips.
  bool lastFound = false;
  const auto found = [&](std::int32_t absolute) {
    Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_ABSOLUTE, absolute, nullptr, 0, 0);
    lastFound = ca->sqlcode == 0;
    return lastFound;
  };
  std::int32_t present = 0;   // rows 1..present exist
  std::int32_t absent = -1;   // row absent does not; -1 while unknown
  std::int32_t lastProbe = -1;
  if (found(-1)) {
    present = 1;
    for (std::int32_t probe = std::max(FRecordCount, 2); absent < 0 && present < kLastRowNumber;) {
      lastProbe = probe;
      if (found(probe)) {
        present = probe;
        probe = probe > kLastRowNumber / 2 ? kLastRowNumber : probe * 2;
      } else {
        absent = probe;
      }
      if (ca->sqlcode < 0) break;
    }
    while (ca->sqlcode >= 0 && absent - present > 1) {
      const std::int32_t middle = present + (absent - present) / 2;
      lastProbe = middle;
      if (found(middle))
        present = middle;
      else
        absent = middle;
    }
  }
  if (ca->sqlcode < 0) {
    CheckCall();
    // Where the library stands is unknown now; the next move starts from before the first row.
    FLibraryRow = -1;
    FLibraryPastEnd = false;
    if (FActive) Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_ABSOLUTE, 0, nullptr, 0, 0);
    return -1;
  }
  FRecordCount = present;
  FRecordCountExact = true;
  if (lastProbe < 0) {
    // Only the last row was asked for: the library stands on it, or after an empty result.
    FLibraryRow = present > 0 ? present - 1 : -1;
    FLibraryPastEnd = false;
  } else if (lastFound) {
    FLibraryRow = lastProbe - 1;
    FLibraryPastEnd = false;
  } else {
    FLibraryRow = present;
    FLibraryPastEnd = true;
  }
  return present;
}

bool TAsaSQL::AlignLibraryCursor() {
  if (!FActive) return false;
  // Acting on the row the library's cursor stands on would reach another row.
  if (FCurrentRowAppended) RaiseLastError<EAsaException>(QdbLoadMessage(QDBASA_ERR_APPENDED_ROW), 0);
  if (FLibraryRow == FCurrentRow && !FLibraryPastEnd) return true;
  if (FCurrentRow < 0 || FBufferRowCount <= 0) return false;  // no row to stand on
  if (!PositionLibrary(FCurrentRow - FLibraryRow)) return false;
  FLibraryRow = FCurrentRow;
  FLibraryPastEnd = false;
  return true;
}

// ---- the driver's fetch operations ----------------------------------------------------

bool TAsaSQL::InternalFetchFirst() {
  const std::int32_t code = BlockFetch(QDB_FETCH_ABSOLUTE, 1, 0);
  FBof = code == 100;
  FEof = code == 100;
  ShrinkAfterFirstBlock();
  FBufferRow = 0;
  ConvertFetchedBuffers();
  FCurrentRow = FBufferRowCount > 0 ? 0 : -1;
  return FBufferRowCount > 0;
}

bool TAsaSQL::InternalFetchNext() {
  if (FBufferRow < FBufferRowCount - 1) {
    ++FBufferRow;
    ++FCurrentRow;
    ConvertFetchedBuffers();
    return true;
  }
  const bool wasEof = FEof;
  // The block after the current row, wherever the library stands now.
  const std::int32_t start = FCurrentRow + 1;
  const std::int32_t code = BlockFetch(QDB_FETCH_RELATIVE, FLibraryPastEnd ? 1 : start - FLibraryRow, start);
  if (!wasEof) ++FCurrentRow;
  FEof = code == 100;
  if (FBufferRowCount > 0) FBof = false;
  ShrinkAfterFirstBlock();
  FBufferRow = 0;
  ConvertFetchedBuffers();
  return FBufferRowCount > 0;
}

// ---- navigation -----------------------------------------------------------------------

void TAsaSQL::CursorOpenNeeded() {
  if (!FActive) RaiseLastError<EAsaException>(QdbLoadMessage(QUERN_ERR_CURS_NOT_OPENED), 0);
}

bool TAsaSQL::First() {
  CursorOpenNeeded();
  return InternalFetchFirst();
}

bool TAsaSQL::Next() {
  CursorOpenNeeded();
  return InternalFetchNext();
}

bool TAsaSQL::Last() {
  CursorOpenNeeded();
  // Positions count from the real end, never from an estimate.
  const std::int32_t rows = ResultRowCount();
  if (rows < 0) return false;
  // The block that ends with the last row; for a result shorter than a block, the
  // library starts it at the first row.
  const std::int32_t code = BlockFetch(QDB_FETCH_ABSOLUTE, -FFetchCount, std::max(rows - FFetchCount, 0));
  FBof = code == 100;
  FEof = code == 100;
  FBufferRow = std::max(FBufferRowCount - 1, 0);
  ConvertFetchedBuffers();
  if (FBufferRowCount > 0) {
    FCurrentRow = rows - 1;
    return true;
  }
  FCurrentRow = rows;
  return false;
}

bool TAsaSQL::Curr() {
  CursorOpenNeeded();
  // The current row again, with the rows after it.
  BlockFetch(QDB_FETCH_RELATIVE, FCurrentRow - FLibraryRow, FCurrentRow);
  FBufferRow = 0;
  ConvertFetchedBuffers();
  return FBufferRowCount > 0;
}

bool TAsaSQL::Prev() {
  CursorOpenNeeded();
  if (FBufferRow > 0) {
    --FBufferRow;
    --FCurrentRow;
    ConvertFetchedBuffers();
    return FBufferRowCount > 0;
  }
  ClearFetchBlock();
  if (!FBof) {
    // The block that ends with the row before the current one, so that walking on
    // backwards stays inside it; near the start it begins with the first row.
    const std::int32_t wanted = FCurrentRow - 1;
    const std::int32_t start = wanted < 0 ? wanted : std::max(wanted - FFetchCount + 1, 0);
    ::sqlca* ca = Sqlca();
    const std::int32_t requested = FFetchCount;
    Procs().dbpp_fetch_array(ca, FCursorName, QDB_FETCH_RELATIVE, start - FLibraryRow, FOutputDescriptor.get(), 0, 0,
                             static_cast<std::uint16_t>(requested));
    CheckCall();
    --FCurrentRow;
    const std::int32_t code = GetLastErrorCode();
    FBof = code == 100;
    if (!FBof) {
      NoteDeliveredRows(requested);
      FBufferRow = std::clamp(wanted - start, 0, std::max(FBufferRowCount - 1, 0));
      if (FTrimOnFetch && code >= 0) TrimFetchBuffer();
    }
    if (FBof) FBufferRowCount = 0;
    NoteBlockPosition(start, requested, code);
  }
  if (FBof) {
    FBufferRow = 0;
    FBufferRowCount = 0;
  }
  if (FBufferRowCount > 0) FEof = false;
  ConvertFetchedBuffers();
  return FBufferRowCount > 0;
}

bool TAsaSQL::MoveToFirst() {
  CursorOpenNeeded();
  ClearFetchBlock();
  ::sqlca* ca = Sqlca();
  Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_ABSOLUTE, 1, nullptr, 0, 0);
  CheckCall();
  FEof = GetLastErrorCode() == 100;
  if (!FEof) {
    Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_RELATIVE, -1, nullptr, 0, 0);
    CheckCall();
    FBof = GetLastErrorCode() == 100;
  }
  FLibraryRow = -1;
  FLibraryPastEnd = false;
  FBufferRow = 0;
  FBufferRowCount = 0;
  ConvertFetchedBuffers();
  FCurrentRow = -1;
  return GetLastErrorCode() >= 0;
}

bool TAsaSQL::MoveToLast() {
  CursorOpenNeeded();
  if (ResultRowCount() < 0) return false;
  ClearFetchBlock();
  ::sqlca* ca = Sqlca();
  Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_ABSOLUTE, -1, nullptr, 0, 0);
  CheckCall();
  FBof = GetLastErrorCode() == 100;
  if (!FBof) {
    Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_RELATIVE, 1, nullptr, 0, 0);
    CheckCall();
    FEof = GetLastErrorCode() == 100;
  }
  FLibraryRow = FRecordCount;
  FLibraryPastEnd = true;
  FBufferRow = 0;
  FBufferRowCount = 0;
  ConvertFetchedBuffers();
  FCurrentRow = FRecordCount;
  return GetLastErrorCode() >= 0;
}

bool TAsaSQL::MoveTo(std::int32_t Row) {
  CursorOpenNeeded();
  ClearFetchBlock();
  const std::int32_t delta = Row - FLibraryRow;
  ::sqlca* ca = Sqlca();
  Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_RELATIVE, delta, nullptr, 0, 0);
  CheckCall();
  const bool ok = GetLastErrorCode() >= 0;
  if (GetLastErrorCode() == 100) {
    // The move left the result: stand before the first or after the last row.
    if (ca->sqlerrd[2] < 0 || delta < 0) return MoveToFirst();
    if (ca->sqlerrd[2] > 0 || delta > 0) return MoveToLast();
    return ok;
  }
  if (!ok) return false;
  FLibraryRow = Row;
  FLibraryPastEnd = false;
  FBof = false;
  FEof = false;
  FBufferRow = 0;
  FBufferRowCount = 0;
  ConvertFetchedBuffers();
  FCurrentRow = Row;
  return true;
}

bool TAsaSQL::Resume() {
  CursorOpenNeeded();
  ::sqlca* ca = Sqlca();
  Procs().dbpp_resume(ca, FCursorName);
  FRecordCount = std::abs(ca->sqlerrd[2]);
  FRecordCountExact = ca->sqlerrd[2] >= 0;
  CheckCall();
  if (GetLastErrorCode() < 0 || GetLastErrorCode() == 105) {
    FStillInProc = false;
    return false;
  }
  FBufferRow = 0;
  FBufferRowCount = 0;
  FCurrentRow = -1;
  FBof = false;
  FEof = false;
  // A new result set: its cursor stands before its first row, and its first block
  // decides its block size as at an open.
  FLibraryRow = -1;
  FLibraryPastEnd = false;
  FFirstFetchPending = true;
  return InternalDescribeOpen(FReadOnly) && InternalFetchNext();
}

std::string TAsaSQL::Explain() {
  std::string result;
  CursorOpenNeeded();
  char plan[kPlanLength + 1] = {};
  const TAsaDescriptor d(Procs().alloc_sqlda(1));
  SQLVAR& v = d->sqlvar[0];
  v.sqltype = DT_STRING;
  v.sqllen = kPlanLength;
  v.sqldata = plan;
  d->sqld = d->sqln;
  Procs().dbpp_explain(Sqlca(), FCursorName, 0, d.get());
  if (CheckCall()) result.assign(plan, strnlen(plan, sizeof plan));
  return result;
}

// ---- long columns ---------------------------------------------------------------------

TQuernBlobStream* TAsaSQL::InternalCreateBlobStream(const std::string& Name) {
  return new TAsaBlobStream(FBlobManager.get(), Name);
}

bool TAsaSQL::IsBlobTruncated(TQuernBlobStream* Stream) {
  if (FOutputDescriptor == nullptr) return true;
  const std::int32_t fieldNo = Stream->GetFieldNo();
  if (fieldNo < 0 || fieldNo >= FFieldDefs->GetCount()) return true;
  // The library reports a value longer than its slot with its length in the indicator.
  std::int16_t indicator;
  std::memcpy(&indicator, FNullBuffer.get() + 2 * fieldNo, sizeof indicator);
  return indicator > 0;
}

}  // namespace qdb
