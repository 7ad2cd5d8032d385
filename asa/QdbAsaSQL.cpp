#include "asa/QdbAsaSQL.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaSession.h"
#include "core/QdbMessages.h"
#include "host/Properties.h"
#include "host/SysUtils.h"
#include "qdb_esql.h"

namespace qdb {

namespace {

constexpr const char* kModule = szQuernLibraryShortName;
// Largest piece of a long value in one binary host variable (32767 less the count).
constexpr std::int32_t kPieceSize = 32765;
constexpr std::int32_t kSqlVarLimit = 32767;  // sqln is 16 bits
// InternalExecute puts this code into a copied sqlca when an output value was cut although the
// library answered 0.
constexpr std::int32_t kWarnTruncated = 101;

// Runs a clean-up step when the scope ends, also when an exception passes.
template <typename F>
class Finally {
public:
  explicit Finally(F f) : f_(std::move(f)) {}
  // A destructor is implicitly noexcept, so an exception leaving the step would end the program.
  // Guards run in reverse order of declaration: what a step uses must be declared before its
  // guard.
  ~Finally() { f_(); }
  // A copy would run the same step a second time.
  Finally(const Finally&) = delete;
  Finally& operator=(const Finally&) = delete;

private:
  F f_;
};

// A name that fills the whole field has no terminating zero, so the length is bounded by the
// field's size.
std::string VarName(const SQLVAR& v) {
  return std::string(v.sqlname.data, strnlen(v.sqlname.data, QDB_SQLNAME_LEN));
}

TAsaProcs& Procs() { return AsaLibrary().Procs; }

// A long column's slot when BlobSize is 0: room for the short values most long
// columns hold (names, notes, hashes), so that they arrive with the row.
constexpr std::int32_t kDefaultLongSlot = 256;
constexpr std::int32_t kLongHeader = sizeof(QDB_LONG_HEADER);

// With 2000 columns and 25 rows wanted, 32767 / 2000 allows 16 rows, since 25 x 2000 entries would
// overflow the count. A wanted count of 0 or less becomes 1.
std::int32_t AtMostVarLimit(std::int32_t fetchCount, std::int32_t columns) {
  // N x FetchCount variables must fit into the descriptor's 16-bit count.
  if (columns > 0) fetchCount = std::min(fetchCount, kSqlVarLimit / columns);
  return std::max(fetchCount, 1);
}

}  // namespace

// Descriptors from alloc_sqlda go back through free_sqlda, those from alloc_sqlda_noind through
// free_sqlda_noind. The smart pointer type chosen at the allocation decides which, so the two
// types must not be swapped.
void TAsaDescriptorFree::operator()(::sqlda* Descriptor) const { Procs().free_sqlda(Descriptor); }

void TAsaDescriptorNoIndFree::operator()(::sqlda* Descriptor) const { Procs().free_sqlda_noind(Descriptor); }

// ---- statement ------------------------------------------------------------------------

TAsaSQL::TAsaSQL(host::TComponent* AOwner) : TQuernSQL(AOwner) {}

TAsaSQL::~TAsaSQL() {
  ReleaseStatement();
  // An orphan was prepared but has no columns and never became Prepared, so the ordinary unprepare
  // does not drop it. Without a session there is no connection to drop it on.
  if (FOrphanStatement && FSession != nullptr) {
    try {
      DropOrphanStatement();
    } catch (...) {
      // Destruction never raises; the session keeps the drop's error.
    }
  }
}

// A missing session and a session of another class both end in the same exception, because the
// cast yields null for either. Callers can therefore use the result without testing it.
TAsaSession* TAsaSQL::AsaSession() const {
  auto* session = dynamic_cast<TAsaSession*>(FSession);
  if (session == nullptr) throw EAsaException(QdbLoadMessage(QUERN_ERR_SESS_NIL), 0);
  return session;
}

::sqlca* TAsaSQL::Sqlca() const { return AsaSession()->CurrentSqlca(); }

// FWantExceptions decides whether a failure is raised or only answered with false, so callers must
// be correct for both: clean-up belongs in a guard, not after this call.
bool TAsaSQL::CheckCall() { return Check(nullptr, 0, 0, FWantExceptions); }

void TAsaSQL::LibraryNeeded() { AsaSession()->InternalLibraryHandleNeeded(); }

std::int32_t TAsaSQL::InternalGetVariableLength(TQuernFieldTypes FieldType) { return AsaVariableLength(FieldType); }

std::int32_t TAsaSQL::InternalGetVariableExtType(TQuernFieldTypes FieldType) {
  return AsaVariableExtType(FieldType);
}

// Serves query columns and output parameters alike. The name, the null flag and the described type
// are read first, because the descriptor entry is then overwritten with the type and size the
// driver wants delivered. The null flag is masked off for the mapping and put back afterwards.
void TAsaSQL::InternalInitFieldDef(TQuernFieldDefs* Defs, std::int32_t Index, void* Descriptor,
                                   std::int32_t LongSize) {
  SQLVAR& v = static_cast<SQLDA*>(Descriptor)->sqlvar[Index];
  const std::string name = VarName(v);
  const bool nulls = (v.sqltype & QDB_NULLS_ALLOWED) != 0;
  const TAsaColumnMapping m = AsaMapColumnType(v.sqltype & QDB_TYPE_MASK, v.sqllen, LongSize);
  // From now on the library delivers the column as ExtType in at most Size bytes.
  v.sqltype = static_cast<std::int16_t>(m.ExtType | (nulls ? QDB_NULLS_ALLOWED : 0));
  v.sqllen = static_cast<std::int16_t>(m.Size);
  InternalAddFieldDef(Defs, name, m.FieldType, m.ExtType, m.Size, m.Length, m.Decimals, nulls, kiRegularField);
}

// ---- prepare, describe, open, close ---------------------------------------------------

void TAsaSQL::DropOrphanStatement() {
  // Cleared before the drop, so that a drop that raises is not tried again by the next close,
  // prepare or destructor.
  FOrphanStatement = false;
  InternalDropStatement(FOpenStatementNo);
}

// Ends in one of three ways: several result sets, described only once the cursor is open; no
// columns, where the statement is kept as an orphan; or an ordinary query, described now. In each
// failure after the prepare the statement is dropped again.
bool TAsaSQL::InternalPrepareOpen(const std::string& SQL) {
  LibraryNeeded();
  if (FOrphanStatement) DropOrphanStatement();
  FMultiResult = false;
  TAsaStatementPool& pool = AsaSession()->StatementPool();
  // A free number from the pool is handed back to the library; with 0 the library chooses one and
  // writes it into FOpenStatementNo, which the later calls then use.
  FOpenStatementNo = static_cast<std::int16_t>(pool.Next());
  ::sqlca* ca = Sqlca();
  Procs().dbpp_prepare(ca, nullptr, kModule, &FOpenStatementNo, SQL.c_str(), nullptr, 1);
  if (!CheckCall()) return false;

  bool result = false;
  // Freed after the clean-up below, on every exit.
  TAsaDescriptorNoInd probe;
  // Set up only once the prepare has succeeded, since before that there is no statement to drop.
  // It also covers exceptions raised by the describes below.
  Finally releaseOnFailure([&] {
    if (!result) {
      FOutputDescriptor.reset();
      InternalDropStatement(FOpenStatementNo);
    }
  });
  pool.Use(FOpenStatementNo);
  // Read now, because the describe that follows reuses the sqlca.
  const std::int32_t kind = ca->sqlerrd[3];
  probe.reset(Procs().alloc_sqlda_noind(0));
  Procs().dbpp_describe(ca, nullptr, kModule, &FOpenStatementNo, probe.get(), QDB_DESCRIBE_FIXED_COLUMNS);
  if (CheckCall()) {
    std::int16_t columns = probe->sqld;
    // May set columns to 0, which leads to the orphan branch below even though the describe found
    // columns.
    FMultiResult = InternalHasMultiResultSet(SQL, kind, columns);
    if (FMultiResult) {
      // Forgets every number of the session, the one just marked included. The next prepare then
      // passes 0, and a later Drop of this number finds no entry and changes nothing.
      pool.Clear();
      result = TQuernSQL::InternalPrepareOpen(SQL);
    } else if (columns == 0) {
      // Nothing to describe: success without becoming Prepared.
      result = true;
      // The true result keeps releaseOnFailure from dropping the statement, so this flag is what
      // gets it dropped later: by the next prepare, the close or the destructor.
      FOrphanStatement = true;
    } else {
      result = InternalDescribePrepare() && TQuernSQL::InternalPrepareOpen(SQL);
    }
  }
  return result;
}

// Looks at the sqlca of the describe just made, so no other library call may come between. A call
// statement with an equals sign anywhere in its text, such as "? = call f()", is taken as one that
// returns a value: it is no result set, and ColumnCount becomes 0.
bool TAsaSQL::InternalHasMultiResultSet(const std::string& SQL, std::int32_t Kind, std::int16_t& ColumnCount) {
  bool result = Sqlca()->sqlerrd[2] == 0 && AsaLibrary().Generation != lgUnversioned;
  if (result && Kind == QDB_STATEMENT_CALL && SQL.find('=') != std::string::npos) {
    ColumnCount = 0;
    result = false;
  }
  return result;
}

// Describes twice: an empty descriptor only learns the number of columns, then one large enough
// for a whole block is filled. With 10 columns and FMaxFetchCount 25 it gets 250 entries, of which
// the describe supplies the first 10 and BuildOutputLayout the rest.
bool TAsaSQL::InternalDescribePrepare() {
  ::sqlca* ca = Sqlca();
  FOutputDescriptor.reset();
  FOutputDescriptor.reset(Procs().alloc_sqlda_noind(0));
  Procs().dbpp_describe(ca, nullptr, kModule, &FOpenStatementNo, FOutputDescriptor.get(), QDB_DESCRIBE_OUTPUT);
  if (!CheckCall()) return false;
  const std::int32_t n = FOutputDescriptor->sqld;
  FOutputDescriptor.reset();
  FFetchCount = AtMostVarLimit(FMaxFetchCount, n);
  FOutputDescriptor.reset(Procs().alloc_sqlda_noind(static_cast<std::uint32_t>(n * FFetchCount)));
  Procs().dbpp_describe(ca, nullptr, kModule, &FOpenStatementNo, FOutputDescriptor.get(), QDB_DESCRIBE_OUTPUT);
  // A BlobSize of 1000 gives long columns a slot of 1004 bytes; 0 gives them the default of 256.
  BuildOutputLayout(n, FBlobSize > 0 ? FBlobSize + 4 : kDefaultLongSlot);
  return true;
}

// Expects a descriptor with N x FFetchCount entries whose first N are described. The first pass
// settles types and sizes, then the buffers are allocated, and the second pass points every entry
// at its place in them. Entry r * N + c belongs to column c of row r: with 3 columns, row 2 column
// 1 is entry 7.
void TAsaSQL::BuildOutputLayout(std::int32_t N, std::int32_t LongSize) {
  SQLDA* d = FOutputDescriptor.get();
  const std::int32_t rows = FFetchCount;
  // Puts all entries in use; the describe counted just the columns of one row.
  d->sqld = d->sqln;
  FRecordSize = 0;
  FNullBufferSize = 0;
  FFieldDefs->Clear();
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < N; ++c) {
      if (r == 0) {
        InternalInitFieldDef(FFieldDefs.get(), c, d, LongSize);
        // Bytes come with their length (a long header), so that a value that fits the
        // slot is read from it whole, zero bytes included.
        TQuernFieldDef* def = FFieldDefs->GetItem(c);
        if (def != nullptr && def->FieldType == ntBlob) {
          SQLVAR& v = d->sqlvar[c];
          def->ExtType = DT_LONGBINARY;
          // Leaves room for at least one data byte behind the header, however small the mapped
          // size is.
          def->Size = std::max(def->Size, kLongHeader + 1);
          v.sqltype = static_cast<std::int16_t>(DT_LONGBINARY | (v.sqltype & QDB_NULLS_ALLOWED));
          v.sqllen = static_cast<std::int16_t>(def->Size);
        }
        FRecordSize += d->sqlvar[c].sqllen;
        // One 16-bit indicator for each column; GetNullIndicator relies on this spacing.
        FNullBufferSize += 2;
      } else {
        // Later rows repeat row 0, so the library describes each column once.
        SQLVAR& v = d->sqlvar[r * N + c];
        v.sqltype = d->sqlvar[c].sqltype;
        v.sqllen = d->sqlvar[c].sqllen;
        v.sqlname = d->sqlvar[c].sqlname;
      }
    }
  }
  // Needs the record and indicator sizes summed above, and the buffer pointers may be read only
  // after it.
  InternalAllocOpenBuffer();
  FBlobManager->Clear();
  std::uint8_t* data = FFetchBuffer.get();
  std::uint8_t* ind = FFetchNullBuffer.get();
  const std::int32_t columns = std::min(N, FFieldDefs->GetCount());
  for (std::int32_t r = 0; r < rows; ++r) {
    for (std::int32_t c = 0; c < columns; ++c) {
      const TQuernFieldDef* def = FFieldDefs->GetItem(c);
      SQLVAR& v = d->sqlvar[r * N + c];
      // Slots follow each other without padding, column by column and row by row, so a number may
      // start at an unaligned address. This is why GetFieldData and PutFieldData copy numbers with
      // memcpy instead of casting the pointer.
      v.sqldata = data;
      v.sqlind = reinterpret_cast<std::int16_t*>(ind);
      data += def->Size;
      ind += 2;
      // One stream serves a long column for all rows of the block, so it is made in the first row
      // only.
      if (r == 0 && QdbIsBlobType(def->FieldType)) InternalCreateBlobStream(def->Name);
    }
  }
}

// The base passes no list: the server variables of long values are this statement's
// own, dropped right after the open (InternalOpen), or here when the binding fails.
bool TAsaSQL::InternalBindOpenVariables(host::TStrings*) {
  // Released before the names are cleared, because its entries for long values point into those
  // strings.
  FOpenDescriptor.reset();
  FOpenBlobParamNames.clear();
  bool bound = false;
  Finally dropUnlessBound([&] {
    if (!bound) DropServerVariablesQuietly(&FOpenBlobVariables);
  });
  bound = InternalBindVariables(&FOpenStatementNo, FOpenVariables.get(), &FOpenDescriptor, &FOpenBlobVariables);
  FOpenVariables->Bound = bound;
  return bound;
}

// A statement with several result sets has no columns yet at this point and still counts as
// described; InternalDescribeOpen supplies them after the open.
bool TAsaSQL::InternalDescribe() { return FFieldDefs->GetCount() > 0 || FMultiResult; }

// Declares and opens the cursor, then finishes in one of two ways: a layout made at prepare is
// used as it is, while several result sets or a unique cursor are described again from the open
// cursor. A one-way cursor ignores FCursorType altogether.
bool TAsaSQL::InternalOpen(bool ReadOnly) {
  // Also when BeforeOpen raises: the long values' server variables serve this open only.
  Finally dropLongValues([this] { DropServerVariablesQuietly(&FOpenBlobVariables); });
  std::uint32_t options = ReadOnly ? QDB_CURSOR_READ_ONLY : QDB_CURSOR_WRITABLE;
  if (FUniDirectional) {
    options |= QDB_CURSOR_FORWARD_ONLY;
  } else {
    switch (FCursorType) {
      case actFixedScroll:
        options |= QDB_CURSOR_FIXED_SCROLL;
        break;
      case actInsensitive:
        options |= QDB_CURSOR_INSENSITIVE;
        break;
      case actUnique:
        options |= QDB_CURSOR_UNIQUE;
        break;
      case actDefault:
        break;
    }
  }
  // The options are already computed, so a handler that changes the cursor type does not affect
  // this open.
  if (BeforeOpen) BeforeOpen(this);
  // Statement 7 gives the module name followed by "-7". Modify, Append, Delete and the close all
  // address the cursor by this name, so it must stay unchanged while the cursor is open.
  std::snprintf(FCursorName, sizeof FCursorName, "%s-%d", kModule, static_cast<int>(FOpenStatementNo));
  ::sqlca* ca = Sqlca();
  Procs().dbpp_declare(ca, FCursorName, nullptr, kModule, &FOpenStatementNo, options);
  Procs().dbpp_open(ca, FCursorName, nullptr, kModule, &FOpenStatementNo, FOpenDescriptor.get(), 0, 0, options);
  // The open has read the long values; the drops keep its outcome.
  DropServerVariablesQuietly(&FOpenBlobVariables);
  // A negative count is an estimate: -120 is kept as 120 rows with FRecordCountExact false.
  // Reading it after the drops works because each drop restores the sqlca.
  FRecordCount = std::abs(ca->sqlerrd[2]);
  FRecordCountExact = ca->sqlerrd[2] >= 0;
  CheckCall();
  // The code is tested instead of CheckCall's answer, so that a warning, which is positive, lets
  // the open go on.
  if (GetLastErrorCode() < 0) return false;
  FTrimOnFetch = AsaSession()->TrimBlanks();
  bool result;
  if (FMultiResult || (!FUniDirectional && FCursorType == actUnique)) {
    result = TQuernSQL::InternalOpen(ReadOnly);
    if (result) {
      // Raised whatever FWantExceptions says, before an attempt to describe a cursor that has no
      // rows to give.
      if (GetLastErrorCode() == 105) RaiseLastError<EAsaException>(QdbLoadMessage(QUERN_ERR_CURS_NOT_QUERY), 0);
      result = InternalDescribeOpen(ReadOnly);
    }
  } else {
    // Writable cursors move one row at a time. Read-only cursors with long columns read
    // blocks too: a long value's stream moves the library's cursor onto its row first.
    FFetchCount = !ReadOnly ? 1 : FFetchBufferRows;
    result = TQuernSQL::InternalOpen(ReadOnly);
  }
  if (result) FStillInProc = FMultiResult;
  FFirstFetchPending = true;
  // Positions noted for an earlier cursor mean nothing to this one, so the next fetch starts
  // afresh.
  FLibraryRow = -1;
  FLibraryPastEnd = false;
  return result;
}

// Replaces the layout by one taken from the open cursor. The row count can be fixed only when the
// number of columns is known, so a block of several rows needs a larger descriptor and a third
// describe; for a single row the second one suffices.
bool TAsaSQL::InternalDescribeOpen(bool ReadOnly) {
  ::sqlca* ca = Sqlca();
  FOutputDescriptor.reset();
  InternalFreeOpenBuffer();
  // The columns go with their images: a describe that fails leaves none to read.
  FFieldDefs->Clear();
  FOutputDescriptor.reset(Procs().alloc_sqlda_noind(0));
  Procs().dbpp_describe_cursor(ca, FCursorName, FOutputDescriptor.get(), QDB_DESCRIBE_OUTPUT);
  if (!CheckCall()) return false;
  const std::int32_t n = FOutputDescriptor->sqld;
  FOutputDescriptor.reset();
  FOutputDescriptor.reset(Procs().alloc_sqlda_noind(static_cast<std::uint32_t>(n)));
  Procs().dbpp_describe_cursor(ca, FCursorName, FOutputDescriptor.get(), QDB_DESCRIBE_OUTPUT);
  FFetchCount = !ReadOnly ? 1 : AtMostVarLimit(FMaxFetchCount, n);
  if (FFetchCount > 1) {
    FOutputDescriptor.reset();
    FOutputDescriptor.reset(Procs().alloc_sqlda_noind(static_cast<std::uint32_t>(n * FFetchCount)));
    Procs().dbpp_describe_cursor(ca, FCursorName, FOutputDescriptor.get(), QDB_DESCRIBE_OUTPUT);
  }
  BuildOutputLayout(n, FBlobSize > 0 ? FBlobSize + 4 : kDefaultLongSlot);
  return true;
}

void TAsaSQL::InternalClose() {
  if (FActive) {
    if (!IsDestroying() && BeforeClose) BeforeClose(this);
    {
      const TAsaSession::TStatementOnItsOwn alone(*AsaSession());
      Procs().dbpp_close(Sqlca(), FCursorName);
    }
    InternalAutoCommit();
    FStillInProc = false;
    // Closed before AfterClose runs: a handler that closes again finds nothing to close.
    FActive = false;
    if (!IsDestroying() && AfterClose) AfterClose(this);
  }
  if (FOrphanStatement) DropOrphanStatement();
  TQuernSQL::InternalClose();
}

// Used after each call that may change data. A failure is committed by the guard, a success or
// warning by the code after it; in both cases InternalAutoCommit does nothing while the
// application holds a transaction.
bool TAsaSQL::CheckCallAndAutoCommit() {
  bool result;
  {
    // A failed statement's transaction ends too, also when its error is raised; its
    // own error is the one reported.
    Finally commitAfterFailure([this] {
      if (GetLastErrorCode() < 0) InternalAutoCommit();
    });
    result = CheckCall();
  }
  if (GetLastErrorCode() < 0) return result;
  // The change is only done once committed: a commit that fails (a deferred
  // constraint, a lost server) undid it and is reported like the statement's own error.
  if (InternalAutoCommit() && Sqlca()->sqlcode < 0) return CheckCall();
  return result;
}

// True means that a commit was sent, not that it succeeded: the caller has to look at the sqlca
// for that.
bool TAsaSQL::InternalAutoCommit() {
  TAsaSession* session = AsaSession();
  if (session->InTransaction() || !session->AutoCommit()) return false;
  Procs().dbpp_commit(Sqlca(), 0);
  return true;
}

// Overwrites the sqlca and checks nothing, so the caller must have examined any outcome it needs.
// The number is free for the next prepare from here on.
void TAsaSQL::InternalDropStatement(std::int16_t& StatementNo) {
  AsaSession()->StatementPool().Drop(StatementNo);
  Procs().dbpp_dropstmt(Sqlca(), nullptr, kModule, &StatementNo);
}

void TAsaSQL::InternalUnprepareOpen() {
  FOutputDescriptor.reset();
  FOpenDescriptor.reset();
  // Tested before the base method runs. An orphan is not Prepared and so is not dropped here.
  if (FPrepared) InternalDropStatement(FOpenStatementNo);
  TQuernSQL::InternalUnprepareOpen();
}

// ---- executable side ------------------------------------------------------------------

bool TAsaSQL::InternalPrepareExecute(const std::string& SQL) {
  LibraryNeeded();
  FExecStatementNo = static_cast<std::int16_t>(AsaSession()->StatementPool().Next());
  Procs().dbpp_prepare(Sqlca(), nullptr, kModule, &FExecStatementNo, SQL.c_str(), nullptr, 1);
  if (!CheckCall()) return false;
  // Marked only after a successful prepare, so a failed one takes no number out of circulation.
  AsaSession()->StatementPool().Use(FExecStatementNo);
  return TQuernSQL::InternalPrepareExecute(SQL);
}

bool TAsaSQL::InternalBindExecVariables(host::TStrings* List) {
  FExecDescriptor.reset();
  FExecOutDescriptor.reset();
  // The strings go after the descriptors, whose entries point to their characters.
  FBlobParamNames.clear();
  bool ok = false;
  // Without a binding nothing executes, so nothing else would drop what was made.
  Finally dropUnlessBound([&] {
    if (!ok) DropServerVariablesQuietly(List);
  });
  // Output parameters are described only when the inputs are bound. Both lists share one outcome,
  // so neither counts as bound when the other failed.
  ok = InternalBindVariables(&FExecStatementNo, FExecVariables.get(), &FExecDescriptor, List) &&
       InternalBindOutVariables(&FExecStatementNo, FOutVariables.get(), &FExecOutDescriptor, List);
  FExecVariables->Bound = ok;
  FOutVariables->Bound = ok;
  return ok;
}

bool TAsaSQL::InternalExecute(host::TStrings* List) {
  ::sqlca* ca = Sqlca();
  {
    const TAsaSession::TStatementOnItsOwn alone(*AsaSession());
    Procs().dbpp_execute_into(ca, nullptr, kModule, &FExecStatementNo, FExecDescriptor.get(),
                              FExecOutDescriptor.get());
  }
  FRowsProcessed = ca->sqlerrd[2];
  // The library cuts an output longer than its slot (32766 characters of a long value)
  // with code 0 and says so only in sqlwarn: the cut value must not pass for the whole.
  SQLCA truncated = *ca;
  const bool cut = ca->sqlcode == 0 && ca->sqlwarn[QDB_SQLWARN_TRUNCATED] == QDB_SQLWARN_SET;
  // Every variable is dropped whatever the execution's outcome, and the drops keep its
  // code, message and state.
  SQLCA dropFailure{};
  const bool dropped = InternalDropBlobVariables(List, &dropFailure);
  const bool result = CheckCallAndAutoCommit();
  if (result && !dropped) ReportDropFailure(dropFailure);
  if (result && dropped && cut) {
    const SQLCA outcome = *ca;
    Finally restore([&] { *ca = outcome; });
    truncated.sqlcode = kWarnTruncated;
    std::memcpy(truncated.sqlstate, "01004", sizeof truncated.sqlstate);  // string data, right truncation
    *ca = truncated;
    return Check(nullptr, 0, 0, false);  // a warning: recorded, never raised, and false
  }
  return result;
}

void TAsaSQL::InternalUnprepareExecute() {
  FExecDescriptor.reset();
  FExecOutDescriptor.reset();
  if (FExecPrepared) InternalDropStatement(FExecStatementNo);
  TQuernSQL::InternalUnprepareExecute();
}

// Pairs the statement's placeholders with the values in Defs, in order. Placeholders that only
// return something use up no value: when the second of three is such a one, values 0 and 1 go to
// entries 0 and 2. Entries point into the buffer of Defs, which therefore must not be reallocated
// before the statement has run.
bool TAsaSQL::InternalBindVariables(void* Statement, TQuernVariableDefs* Defs, void* Descriptor,
                                    host::TStrings* List) {
  if (Defs->GetCount() == 0) return true;
  auto* statement = static_cast<a_sql_statement_number*>(Statement);
  TAsaDescriptor& d = *static_cast<TAsaDescriptor*>(Descriptor);
  ::sqlca* ca = Sqlca();
  d.reset(Procs().alloc_sqlda(0));
  Procs().dbpp_describe(ca, nullptr, kModule, statement, d.get(), QDB_DESCRIBE_INPUT);
  if (!CheckCall()) return false;  // the probe stays in Descriptor, whose owner frees it
  const std::int32_t n = d->sqld;
  d.reset();
  d.reset(Procs().alloc_sqlda(static_cast<std::uint32_t>(n)));
  Procs().dbpp_describe(ca, nullptr, kModule, statement, d.get(), QDB_DESCRIBE_INPUT);

  std::uint8_t* data = Defs->Buffer();
  std::int32_t k = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    SQLVAR& v = d->sqlvar[i];
    // After an input describe this field holds the parameter's direction bits. They are copied out
    // first, because the same field is then set to -1 for NULL.
    std::int16_t& indicator = *v.sqlind;
    const auto bits = static_cast<std::uint16_t>(indicator);
    if ((bits & QDB_PARAM_OUTPUT) != 0 && (bits & QDB_PARAM_INPUT) == 0) {
      indicator = -1;  // a parameter that only returns a value takes no host value
      continue;
    }
    TQuernFieldDef* def = k < Defs->GetCount() ? Defs->GetItem(k) : nullptr;
    if (def != nullptr) {
      def->Name = VarName(v);
      if (def->FieldType == ntUnknown) {
        indicator = -1;
      } else if (QdbIsBlobType(def->FieldType)) {
        // InternalLocalExecute binds without a list, so sending a piece of a long value cannot
        // start another upload.
        if (List != nullptr) {
          const std::string name = host::Format("blobparam%d", {i + 1});
          // Sent without its data the value would reach the server as NULL.
          if (!InternalCreateBlobVariable(name, data, def->Size)) return false;
          List->Add(name);
          // A deque leaves its existing strings in place when one is added. The descriptor keeps
          // pointers to their characters, which a growing vector could move.
          std::deque<std::string>& names = Defs == FOpenVariables.get() ? FOpenBlobParamNames : FBlobParamNames;
          names.push_back(name);
          v.sqltype = DT_VARIABLE;
          v.sqldata = names.back().data();
        }
      } else {
        v.sqltype = static_cast<std::int16_t>(def->ExtType);
        v.sqllen = static_cast<std::int16_t>(def->Size);
        v.sqldata = data;
      }
      // Advances for NULL values too, since every value has its slot in the buffer.
      data += def->Size;
    } else {
      indicator = -1;  // more placeholders than values: the rest go as NULL
    }
    ++k;
  }
  return true;
}

bool TAsaSQL::InternalBindOutVariables(void* Statement, TQuernVariableDefs* Defs, void* Descriptor,
                                       host::TStrings*) {
  auto* statement = static_cast<a_sql_statement_number*>(Statement);
  TAsaDescriptor& d = *static_cast<TAsaDescriptor*>(Descriptor);
  ::sqlca* ca = Sqlca();
  d.reset(Procs().alloc_sqlda(0));
  Procs().dbpp_describe(ca, nullptr, kModule, statement, d.get(), QDB_DESCRIBE_OUTPUT);
  if (!CheckCall()) return false;
  const std::int32_t n = d->sqld;
  d.reset();
  // Without outputs the descriptor stays null; the execution is then given none, and
  // InternalOutVarIsNull answers false for every index.
  if (n <= 0) return true;
  d.reset(Procs().alloc_sqlda(static_cast<std::uint32_t>(n)));
  Procs().dbpp_describe(ca, nullptr, kModule, statement, d.get(), QDB_DESCRIBE_OUTPUT);
  Defs->Clear();
  for (std::int32_t i = 0; i < n; ++i) InternalInitFieldDef(Defs, i, d.get(), kAsaLongVariableSize);
  // The buffer is sized only when all definitions exist, and the pointers are taken after that, so
  // that none refers to an older buffer.
  Defs->SetBufSize(Defs->Size());
  std::uint8_t* data = Defs->Buffer();
  for (std::int32_t i = 0; i < n; ++i) {
    d->sqlvar[i].sqldata = data;
    data += Defs->GetItem(i)->Size;
  }
  return true;
}

// An index out of range, or no output descriptor, counts as not NULL.
bool TAsaSQL::InternalOutVarIsNull(std::int32_t Index) {
  const SQLDA* d = FExecOutDescriptor.get();
  if (d == nullptr || Index < 0 || Index >= d->sqld) return false;
  const std::int16_t* indicator = d->sqlvar[Index].sqlind;
  return indicator != nullptr && *indicator == -1;
}

// For the driver's own small statements. Without values the text is executed directly; with values
// a temporary statement is prepared, bound, executed and dropped. Nothing is committed here,
// unlike in ExecuteImmediate.
bool TAsaSQL::InternalLocalExecute(const std::string& SQL, const host::Variant& Values) {
  ::sqlca* ca = Sqlca();
  if (Values.IsNull()) {
    Procs().dbpp_execute_imm(ca, SQL.c_str(), 2);
    return CheckCall();
  }
  TAsaStatementPool& pool = AsaSession()->StatementPool();
  a_sql_statement_number statement = static_cast<a_sql_statement_number>(pool.Next());
  Procs().dbpp_prepare(ca, nullptr, kModule, &statement, SQL.c_str(), nullptr, 1);
  if (!CheckCall()) return false;
  // Freed after the statement is dropped, on every exit.
  TAsaDescriptor d;
  TQuernVariableDefs defs;
  Finally dropStatement([&] { InternalDropStatement(statement); });
  pool.Use(statement);
  InternalSetVariables(Values, &defs);
  if (!InternalBindVariables(&statement, &defs, &d, nullptr)) return false;
  Procs().dbpp_execute_into(ca, nullptr, kModule, &statement, d.get(), nullptr);
  // The outcome is checked before the guard drops the statement and thereby overwrites the sqlca.
  return CheckCall();
}

// Creates the variable, gives it a starting value and appends the data piece by piece. 70000 bytes
// travel as pieces of 32765, 32765 and 4470 bytes. A false answer leaves the caller nothing to
// drop, as the variable has been dropped here if it was created.
bool TAsaSQL::InternalCreateBlobVariable(const std::string& Name, const void* Data, std::int32_t Size) {
  // Quoted, a name (a column's, say) cannot change what these statements do.
  const std::string variable = AsaQuoteIdentifier(Name);
  if (!InternalLocalExecute(host::Format("create variable %s long binary", {variable}), host::Null())) return false;
  bool result = false;
  // A variable left half-filled would also make the next create of its name fail.
  Finally dropUnlessFilled([&] {
    if (!result) DropServerVariableQuietly(Name);
  });
  if (!InternalLocalExecute(host::Format("set %s=''", {variable}), host::Null())) return false;
  if (Data != nullptr) {
    const std::string append = host::Format("set %s=%s || :blob_host", {variable, variable});
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    std::int32_t pos = 0;
    // Runs at least once, so a Size of 0 sends one empty piece. The loop goes on after a warning
    // and stops at an error.
    do {
      const std::int32_t piece = std::min(Size - pos, kPieceSize);
      InternalLocalExecute(append, host::VarArrayOf({StrToVarByte(bytes + pos, piece)}));
      pos += piece;
    } while (pos < Size && GetLastErrorCode() >= 0);
  }
  // Stricter than the loop: a warning after the last statement also counts as failure, and the
  // guard then drops the variable.
  result = GetLastErrorCode() == 0;
  return result;
}

// Goes round Check, so the drop neither raises nor replaces the outcome of the statement before
// it. Failure, when given, receives the sqlca of a failed drop for ReportDropFailure.
bool TAsaSQL::DropServerVariableQuietly(const std::string& Name, ::sqlca* Failure) {
  ::sqlca* ca = Sqlca();
  const SQLCA outcome = *ca;
  Procs().dbpp_execute_imm(ca, host::Format("drop variable %s", {AsaQuoteIdentifier(Name)}).c_str(), 2);
  const bool dropped = ca->sqlcode == 0;
  if (!dropped && Failure != nullptr) *Failure = *ca;
  *ca = outcome;
  return dropped;
}

void TAsaSQL::DropServerVariablesQuietly(host::TStrings* Names) {
  if (Names == nullptr) return;
  InternalDropBlobVariables(Names);
  // With the list emptied, a second call does nothing. InternalOpen relies on this: it drops right
  // after the open and once more when it ends.
  Names->Clear();
}

// A failed drop stops nothing: the variables after it are dropped all the same.
bool TAsaSQL::InternalDropBlobVariables(host::TStrings* List, ::sqlca* Failure) {
  if (List == nullptr) return true;
  bool dropped = true;
  for (int i = 0; i < List->Count(); ++i) {
    // The drop stands left of && so that it also runs after an earlier failure. Failure is passed
    // only until the first one: if the second and third of three drops fail, it keeps the second's
    // error.
    dropped = DropServerVariableQuietly(List->Strings(i), dropped ? Failure : nullptr) && dropped;
  }
  return dropped;
}

// Lends the failed drop's sqlca to Check so that the error is recorded, then puts the statement's
// own outcome back. The final false keeps it from being raised, as the statement itself succeeded.
void TAsaSQL::ReportDropFailure(const ::sqlca& Failure) {
  ::sqlca* ca = Sqlca();
  const SQLCA outcome = *ca;
  Finally restore([&] { *ca = outcome; });
  *ca = Failure;
  Check(nullptr, 0, 0, false);
}

bool TAsaSQL::ExecuteImmediate(const std::string& SQL) {
  LibraryNeeded();
  ::sqlca* ca = Sqlca();
  {
    const TAsaSession::TStatementOnItsOwn alone(*AsaSession());
    Procs().dbpp_execute_imm(ca, SQL.c_str(), 2);
  }
  FRowsProcessed = ca->sqlerrd[2];
  return CheckCallAndAutoCommit();
}

// ---- value conversion -----------------------------------------------------------------

bool TAsaSQL::GetNullIndicator(const std::uint8_t* Buffer, std::int32_t FieldNo) const {
  std::int16_t indicator;
  // Field 3 has its indicator in bytes 6 and 7. Only -1 counts as NULL; other values do not.
  std::memcpy(&indicator, Buffer + 2 * FieldNo, sizeof indicator);
  return indicator == -1;
}

void TAsaSQL::PutNullIndicator(std::uint8_t* Buffer, std::int32_t FieldNo, bool IsNull) {
  const std::int16_t indicator = IsNull ? -1 : 0;
  std::memcpy(Buffer + 2 * FieldNo, &indicator, sizeof indicator);
}

namespace {

// Moves the stream's position: it is first set to the end to learn the size, then to the start for
// reading. The text is cut to the bytes actually read.
std::string StreamText(TQuernBlobStream* stream) {
  const std::int64_t size = stream->Seek(0, host::soFromEnd);
  std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
  stream->Seek(0, host::soFromBeginning);
  const std::int64_t got = text.empty() ? 0 : stream->Read(text.data(), size);
  text.resize(static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
  return text;
}

}  // namespace

std::string TAsaSQL::ColumnAt(std::int32_t Offset, TQuernFieldTypes FieldType) const {
  // Only for an error's text: the value's slot says which column it is.
  for (std::int32_t c = 0; FFieldDefs != nullptr && c < FFieldDefs->GetCount(); ++c) {
    const TQuernFieldDef* def = FFieldDefs->GetItem(c);
    if (def->Offset == Offset && def->FieldType == FieldType) return def->Name;
  }
  return "at offset " + std::to_string(Offset);
}

host::Variant TAsaSQL::GetFieldData(const std::uint8_t* Buffer, std::int32_t Offset, std::int32_t Size,
                                    TQuernFieldTypes FieldType, TQuernBlobStream* BlobStream) {
  const std::uint8_t* p = Buffer + Offset;
  // Runs once per text value: the session is looked at only when conversion is on.
  auto fromOem = [&](std::string& s) {
    if (!s.empty() && (FSession == nullptr || FSession->OEMConvert()))
      AsaSession()->TranslateChar(s.data(), s.data(), static_cast<int>(s.size()), false);
  };
  auto slotText = [&] {
    const auto* text = reinterpret_cast<const char*>(p);
    std::string s(text, strnlen(text, static_cast<std::size_t>(std::max(Size, 0))));
    fromOem(s);
    return host::Variant(std::move(s));
  };
  switch (FieldType) {
    case ntString:
      return slotText();
    case ntInteger: {
      std::int32_t v;
      std::memcpy(&v, p, sizeof v);
      return host::Variant(v);
    }
    case ntLargeint: {
      std::int64_t v;
      std::memcpy(&v, p, sizeof v);
      return host::Variant(static_cast<long long>(v));
    }
    case ntFloat:
    case ntCurrency: {
      double v;
      std::memcpy(&v, p, sizeof v);
      return host::Variant(v);
    }
    case ntBcd:
    case ntDate:
    case ntTime:
    case ntDateTime:
    case ntDateTimeOffset:
      return AsaTextSlotToVariant(FieldType, p, Size, ColumnAt(Offset, FieldType));
    case ntBoolean:
      return host::Variant(*p != 0);
    case ntBinary:
      return host::VarByteArrayOf(
          std::string_view(reinterpret_cast<const char*>(p) + 2, static_cast<std::size_t>(std::max(Size - 2, 0))));
    case ntMemo:
      // A value the application wrote, or one longer than the slot, is the stream's.
      if (BlobStream != nullptr && (BlobStream->Modified() || IsBlobTruncated(BlobStream))) {
        std::string s = StreamText(BlobStream);
        fromOem(s);
        return host::Variant(std::move(s));
      }
      return slotText();
    case ntBlob:
      if (BlobStream != nullptr) {
        // A cursor's column: the slot starts with the long header (BuildOutputLayout).
        QDB_LONG_HEADER head{};
        if (Size >= kLongHeader) std::memcpy(&head, p, sizeof head);
        const auto room = static_cast<std::uint32_t>(std::max(Size - kLongHeader, 0));
        if (BlobStream->Modified() || Size < kLongHeader || head.stored_len < head.untrunc_len ||
            head.stored_len > room)
          return host::VarByteArrayOf(StreamText(BlobStream));
        return host::VarByteArrayOf(
            std::string_view(reinterpret_cast<const char*>(p) + kLongHeader, head.stored_len));
      }
      return host::VarByteArrayOf(
          std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(std::max(Size, 0))));
    default:
      return host::Null();
  }
}

void TAsaSQL::PutFieldData(std::uint8_t* Buffer, std::int32_t Offset, std::int32_t Size, TQuernFieldTypes FieldType,
                           const host::Variant& Value, TQuernBlobStream* BlobStream) {
  std::uint8_t* p = Buffer + Offset;
  switch (FieldType) {
    case ntString: {
      if (Size < 1) return;
      const std::string t = SetVarToStr(Value);
      const std::size_t n = std::min(t.size(), static_cast<std::size_t>(Size - 1));
      std::memcpy(p, t.data(), n);
      p[n] = 0;
      if (n > 0) AsaSession()->TranslateChar(reinterpret_cast<char*>(p), reinterpret_cast<char*>(p), static_cast<int>(n), true);
      break;
    }
    case ntInteger: {
      const std::int32_t v = SetVarToInt(Value);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case ntLargeint: {
      std::int64_t v = 0;
      try {
        v = Value.IsNull() ? 0 : Value.AsInt64();
      } catch (const host::Exception&) {
        v = 0;  // as the other conversion routines fall back
      }
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case ntFloat:
    case ntCurrency: {
      const double v = SetVarToFloat(Value);
      std::memcpy(p, &v, sizeof v);
      break;
    }
    case ntBcd:
    case ntDate:
    case ntTime:
    case ntDateTime:
    case ntDateTimeOffset:
      AsaVariantToTextSlot(FieldType, Value, p, Size);
      break;
    case ntBoolean:
      *p = SetVarToBoolean(Value) ? 1 : 0;
      break;
    case ntBinary: {
      if (!host::VarIsByteArray(Value) || Size < 2) return;
      const std::size_t n = std::min(host::VarArrayElementCount(Value), static_cast<std::size_t>(Size - 2));
      const auto count = static_cast<std::uint16_t>(n);
      std::memcpy(p, &count, sizeof count);
      if (n > 0) std::memcpy(p + 2, host::VarArrayData(Value), n);
      break;
    }
    case ntMemo: {
      if (!host::VarIsStr(Value)) return;
      std::string t = Value.AsString();
      if (!t.empty()) AsaSession()->TranslateChar(t.data(), t.data(), static_cast<int>(t.size()), true);
      if (BlobStream != nullptr) {
        BlobStream->Clear();
        BlobStream->Write(t.data(), static_cast<std::int64_t>(t.size()));
      } else {
        std::memcpy(p, t.data(), std::min(t.size(), static_cast<std::size_t>(std::max(Size, 0))));
      }
      break;
    }
    case ntBlob: {
      if (!host::VarIsByteArray(Value)) return;
      const std::size_t n = host::VarArrayElementCount(Value);
      const void* data = host::VarArrayData(Value);
      if (BlobStream != nullptr) {
        BlobStream->Clear();
        BlobStream->Write(data, static_cast<std::int64_t>(n));
      } else if (n > 0) {
        std::memcpy(p, data, std::min(n, static_cast<std::size_t>(std::max(Size, 0))));
      }
      break;
    }
    default:
      break;
  }
}

// ---- published properties -------------------------------------------------------------

namespace {

// Initialising this constant runs the registration while the program or library is loaded; its
// value has no other use.
const bool published = [] {
  using S = TAsaSQL;
  host::RegisterClass<S>();
  host::TPublisher<S, TQuernSQL>()
      .Enum<TAsaCursorType>("CursorType", &S::CursorType, &S::SetCursorType,
                            {"actDefault", "actFixedScroll", "actInsensitive", "actUnique"})
      .Boolean("UniDirectional", &S::UniDirectional, &S::SetUniDirectional)
      .Boolean("WantExceptions", &S::WantExceptions, &S::SetWantExceptions, false)
      .Integer("MaxFetchCount", &S::MaxFetchCount, &S::SetMaxFetchCount, 25)
      // How the cursor was last opened: shown, never written (it is no setting).
      .Boolean("ReadOnly", &S::ReadOnly, nullptr, false)
      .StoredIf([](S&) { return false; })
      .Event("AfterOpen", &S::AfterOpen)
      .Event("BeforeOpen", &S::BeforeOpen)
      .Event("AfterClose", &S::AfterClose)
      .Event("BeforeClose", &S::BeforeClose);
  return true;
}();

}  // namespace

}  // namespace qdb
