// TAsaSQL: positioned changes through the open cursor. Update sends only the changed
// columns; insert sends every column that is not NULL. Long values travel in server
// variables named after their columns (connection-level), which live for one change.
// A long value that cannot be uploaded fails the change before anything is sent.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "core/QdbMessages.h"
#include "qdb_esql.h"

namespace qdb {

namespace {

TAsaProcs& Procs() { return AsaLibrary().Procs; }

}  // namespace

std::string AsaQuoteIdentifier(const std::string& Name) {
  std::string quoted = "\"";
  for (char c : Name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + '"';
}

void TAsaSQL::ChangeableCursorNeeded() {
  CursorOpenNeeded();
  if (FReadOnly) RaiseLastError<EAsaException>(QdbLoadMessage(QUERN_ERR_CURS_READ_ONLY), 0);
}

bool TAsaSQL::CurrentRowReached() {
  // Without a current row the library answers the change itself.
  if (AlignLibraryCursor() || FCurrentRow < 0 || FBufferRowCount <= 0) return true;
  // The positioning failed: its outcome is reported, and no other row is changed.
  CheckCall();
  return false;
}

bool TAsaSQL::SendLongValue(const TQuernFieldDef* Def, ::sqlvar& Var, host::TStrings* Names) {
  TQuernBlobStream* stream = FBlobManager->BlobByName(Def->Name);
  if (!InternalCreateBlobVariable(Def->Name, stream->Memory(), stream->DataSize())) return false;
  Names->Add(Def->Name);
  // The library looks a type-600 variable up by its bare name.
  Var.sqltype = DT_VARIABLE;
  Var.sqldata = const_cast<char*>(Def->Name.c_str());
  return true;
}

bool TAsaSQL::Modify() {
  ChangeableCursorNeeded();
  const std::int32_t n = FFieldDefs->GetCount();
  const TAsaDescriptor d(Procs().alloc_sqlda(static_cast<std::uint32_t>(n)));
  d->sqld = d->sqln;
  host::TStringList names;
  // Until the update is sent, the variables made serve nothing (a later one could not be
  // made, or raised), and one left behind would block the next create of its name.
  auto drop = [this](host::TStringList* made) { DropServerVariablesQuietly(made); };
  std::unique_ptr<host::TStringList, decltype(drop)> unsent(&names, drop);
  std::uint8_t* data = FRecordBuffer.get();
  bool changed = false;
  for (std::int32_t c = 0; c < n; ++c) {
    const TQuernFieldDef* def = FFieldDefs->GetItem(c);
    if (IsFieldDirty(host::Variant(c))) {
      SQLVAR& v = d->sqlvar[c];
      v.sqlname = FOutputDescriptor->sqlvar[c].sqlname;
      if (IsFieldNull(host::Variant(c))) {
        *v.sqlind = -1;
      } else {
        *v.sqlind = 0;
        if (QdbIsBlobType(def->FieldType)) {
          // Sent without its data the column would be set to NULL.
          if (!SendLongValue(def, v, &names)) return false;
        } else {
          v.sqltype = FOutputDescriptor->sqlvar[c].sqltype;
          v.sqllen = FOutputDescriptor->sqlvar[c].sqllen;
          v.sqldata = data;
        }
      }
      changed = true;
    }
    data += def->Size;
  }
  if (!changed) return true;
  if (!CurrentRowReached()) return false;
  ::sqlca* ca = Sqlca();
  Procs().dbpp_update(ca, FCursorName, d.get());
  unsent.release();
  // The drops keep the update's outcome.
  SQLCA dropFailure{};
  const bool dropped = InternalDropBlobVariables(&names, &dropFailure);
  const bool result = CheckCallAndAutoCommit();
  if (result) {
    std::memcpy(FOldRecordBuffer.get(), FRecordBuffer.get(), static_cast<std::size_t>(FRecordSize));
    std::memcpy(FOldNullBuffer.get(), FNullBuffer.get(), static_cast<std::size_t>(FNullBufferSize));
    FBlobManager->ClearBlobs();
  }
  if (result && !dropped) ReportDropFailure(dropFailure);
  return result;
}

bool TAsaSQL::Append() {
  ChangeableCursorNeeded();
  const std::int32_t n = FFieldDefs->GetCount();
  const TAsaDescriptorNoInd d(Procs().alloc_sqlda_noind(static_cast<std::uint32_t>(n)));
  d->sqld = d->sqln;
  host::TStringList names;
  auto drop = [this](host::TStringList* made) { DropServerVariablesQuietly(made); };
  std::unique_ptr<host::TStringList, decltype(drop)> unsent(&names, drop);
  std::uint8_t* data = FRecordBuffer.get();
  for (std::int32_t c = 0; c < n; ++c) {
    const TQuernFieldDef* def = FFieldDefs->GetItem(c);
    // A NULL column goes without a name, so that the server gives it its default (its
    // generated key, for instance) and NULL only when it has none.
    if (!IsFieldNull(host::Variant(c))) {
      SQLVAR& v = d->sqlvar[c];
      const SQLVAR& out = FOutputDescriptor->sqlvar[c];
      v.sqlname = out.sqlname;
      if (QdbIsBlobType(def->FieldType)) {
        // Sent without its data the column would be stored as NULL.
        if (!SendLongValue(def, v, &names)) return false;
      } else {
        v.sqltype = out.sqltype;
        v.sqllen = out.sqllen;
        v.sqldata = data;
      }
    }
    data += def->Size;
  }
  ::sqlca* ca = Sqlca();
  // The row comes back as the server stored it, through the output descriptor into
  // the fetch block.
  Procs().dbpp_put_into(ca, FCursorName, d.get(), FOutputDescriptor.get());
  unsent.release();
  SQLCA dropFailure{};
  const bool dropped = InternalDropBlobVariables(&names, &dropFailure);
  if (ca->sqlcode == 100) {
    FBufferRowCount = 0;
  } else {
    NoteDeliveredRows(FFetchCount);
    if (FTrimOnFetch && ca->sqlcode >= 0) TrimFetchBuffer();
  }
  const SQLCA outcome = *ca;
  // The library writes the stored row into the block's first row.
  FBufferRow = 0;
  ConvertFetchedBuffers();
  const bool inserted = outcome.sqlcode >= 0 && outcome.sqlcode != 100;
  // A cursor that shows its own inserts (a keyset) holds the row after its last one;
  // standing there, the row shown is the cursor's current row. Otherwise the cursor
  // cannot reach the row shown.
  FCurrentRowAppended = inserted && !ReachAppendedRow();
  *ca = outcome;
  const bool result = CheckCallAndAutoCommit();
  if (result && !dropped) ReportDropFailure(dropFailure);
  return result;
}

bool TAsaSQL::ReachAppendedRow() {
  if (!FRecordCountExact || FRecordCount < 0 || FRecordCount == INT32_MAX) return false;
  // Only an insert of this cursor joins its membership (others' join at the next open).
  ::sqlca* ca = Sqlca();
  Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_ABSOLUTE, FRecordCount + 1, nullptr, 0, 0);
  if (ca->sqlcode != 0) {
    // Where the library stands after the probe is not known; the next move starts
    // from before the first row.
    Procs().dbpp_fetch(ca, FCursorName, QDB_FETCH_ABSOLUTE, 0, nullptr, 0, 0);
    FLibraryRow = -1;
    FLibraryPastEnd = false;
    return false;
  }
  ++FRecordCount;
  FCurrentRow = FRecordCount - 1;
  FLibraryRow = FCurrentRow;
  FLibraryPastEnd = false;
  FBof = false;
  FEof = false;
  return true;
}

bool TAsaSQL::Delete() {
  ChangeableCursorNeeded();
  if (!CurrentRowReached()) return false;
  Procs().dbpp_delete(Sqlca(), FCursorName, nullptr, nullptr);
  const bool result = CheckCallAndAutoCommit();
  return result;
}

}  // namespace qdb
