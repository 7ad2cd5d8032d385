/*
 * Keeps a statement's two independent halves: a cursor side that describes, opens and closes a
 * query, and an executable side that runs a statement and hands back its output variables. Each
 * has its own prepared text, prepared flag and variable list. A text is converted by
 * StatementToOem before it is compared or prepared, and running the same text again reuses the
 * prepared statement. Values become one variant array, are laid out in a variable buffer, and are
 * bound again after the list was rebuilt. The base Internal operations near the end maintain the
 * state fields that these steps test.
 */
#include "core/QdbSQL.h"

#include <cstring>
#include <utility>

#include "core/QdbHelpers_p.h"
#include "core/QdbMessages.h"
#include "host/Exceptions.h"
#include "host/Properties.h"
#include "host/SysUtils.h"

namespace qdb {

namespace {

constexpr std::int32_t kMaxBlobSize = 32763;
constexpr std::int32_t kMaxFetchCount = 1000;

// make_unique zero-fills the array. A size of zero or less gives an empty block, not a null
// pointer.
std::unique_ptr<std::uint8_t[]> ZeroBlock(std::int32_t size) {
  return std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size > 0 ? size : 0));
}

// The type must match exactly, so a byte array does not pass as a list of values and stays one
// binary value.
bool IsVariantArrayOfVariants(const host::Variant& v) { return v.Type() == (host::varArray | host::varVariant); }

// The constant exists for its initialiser, which registers the Session property during static
// initialisation.
const bool published = [] {
  host::TPublisher<TQuernSQL, host::TComponent>().Component<TQuernSession>("Session", &TQuernSQL::LinkedSession,
                                                                            &TQuernSQL::SetSession);
  return true;
}();

}  // namespace

TQuernSQL::TQuernSQL(host::TComponent* AOwner)
    : host::TComponent(AOwner),
      FFieldDefs(std::make_unique<TQuernFieldDefs>()),
      FOpenVariables(std::make_unique<TQuernVariableDefs>()),
      FExecVariables(std::make_unique<TQuernVariableDefs>()),
      FOutVariables(std::make_unique<TQuernVariableDefs>()),
      FBlobManager(std::make_unique<TQuernBlobManager>(this)) {}

// Virtual calls made from here reach the bodies of this class, so a derived class that replaces
// the unprepare operations must call ReleaseStatement in its own destructor; the call here then
// returns at once. The session is left last because unprepare steps that use Check need it.
TQuernSQL::~TQuernSQL() {
  ReleaseStatement();
  FBlobManager.reset();
  FOutVariables.reset();
  FExecVariables.reset();
  FOpenVariables.reset();
  FFieldDefs.reset();
  if (FSession != nullptr) FSession->RemoveQuery(this);
}

// The flag is set before the work, so a repeated call does nothing. Each side has its own try
// block: a failure on the cursor side must not keep the executable side prepared, and an exception
// leaving a noexcept function would end the program.
void TQuernSQL::ReleaseStatement() noexcept {
  if (released_) return;
  released_ = true;
  Destroying();
  try {
    UnprepareOpen();
  } catch (...) {
  }
  try {
    UnprepareExecute();
  } catch (...) {
  }
}

// Answers null instead of raising while the component is in design state, so callers must test the
// result as StatementToOem does.
TQuernSession* TQuernSQL::GetSession() const {
  if (FSession == nullptr && !ComponentState().Contains(host::csDesigning)) {
    throw EQuernException(QdbLoadMessage(QUERN_ERR_SESS_NIL), 0);
  }
  return FSession;
}

// Raises in design state too, which lets callers use the result without a null test.
TQuernSession* TQuernSQL::RequiredSession() const {
  if (FSession == nullptr) throw EQuernException(QdbLoadMessage(QUERN_ERR_SESS_NIL), 0);
  return FSession;
}

// Setting the same session again leaves an open cursor alone. FSession is not assigned here: the
// link is left to RemoveQuery and AddQuery. Null just detaches the statement.
void TQuernSQL::SetSession(TQuernSession* Value) {
  if (Value == FSession) return;
  if (FSession != nullptr) {
    // Unprepared on the other session, the statement numbers would drop that
    // session's statements of the same numbers and leave these held.
    InternalClose();
    if (FPrepared) UnprepareOpen();
    if (FExecPrepared) UnprepareExecute();
    FSession->RemoveQuery(this);
  }
  if (Value != nullptr) Value->AddQuery(this);
}

bool TQuernSQL::Check(void* Data, std::int32_t Arg1, std::int32_t Arg2, bool Raise) {
  return RequiredSession()->Check(Data, Arg1, Arg2, Raise);
}

std::int32_t TQuernSQL::GetLastErrorCode() const { return RequiredSession()->LastErrorCode(); }

std::string TQuernSQL::GetLastError() const { return RequiredSession()->LastError(); }

// Converts in place, with the same buffer as source and target, so the text keeps its length.
void TQuernSQL::StatementToOem(std::string& SQL) const {
  const TQuernSession* session = GetSession();
  if (session == nullptr || !session->OEMConvert() || SQL.empty()) return;
  session->TranslateChar(SQL.data(), SQL.data(), static_cast<int>(SQL.size()), true);
}

bool TQuernSQL::GetStillInProc() { return false; }

bool TQuernSQL::Resume() { return false; }

// With this answer GetOutVar always goes on to read the slot; a driver that can tell a NULL output
// has to replace it.
bool TQuernSQL::InternalOutVarIsNull(std::int32_t) { return false; }

// ---- cursor side ----------------------------------------------------------------------

bool TQuernSQL::PrepareOpen(std::string SQL) {
  StatementToOem(SQL);
  // Unlike Describe and Open, this drops the statement even when the text is unchanged.
  UnprepareOpen();
  return InternalPrepareOpen(SQL);
}

bool TQuernSQL::Describe(std::string SQL) {
  StatementToOem(SQL);
  CloseOrUnprepareFor(SQL, false);
  // Still prepared here means the same text: the cursor was just closed and the statement is kept,
  // so InternalDescribe runs only after a new prepare.
  if (FPrepared) return true;
  return InternalPrepareOpen(SQL) && InternalDescribe();
}

bool TQuernSQL::Open(std::string SQL, const TQuernValues& Values, bool ReadOnly) {
  return OpenText(std::move(SQL), Values, ReadOnly, /*FetchFirst=*/false);
}

bool TQuernSQL::OpenRead(std::string SQL, const TQuernValues& Values) {
  return OpenText(std::move(SQL), Values, true, /*FetchFirst=*/true);
}

bool TQuernSQL::OpenWrite(std::string SQL, const TQuernValues& Values) {
  return OpenText(std::move(SQL), Values, false, /*FetchFirst=*/true);
}

bool TQuernSQL::OpenPrepared(const TQuernValues& Values, bool ReadOnly) {
  return OpenPreparedStatement(Values, ReadOnly, /*FetchFirst=*/false);
}

bool TQuernSQL::OpenReadPrepared(const TQuernValues& Values) {
  return OpenPreparedStatement(Values, true, /*FetchFirst=*/true);
}

bool TQuernSQL::OpenWritePrepared(const TQuernValues& Values) {
  return OpenPreparedStatement(Values, false, /*FetchFirst=*/true);
}

// The comparison is exact, so a difference in case or blanks alone prepares anew. Closing keeps
// the prepared statement, its variables and their binding for the next open.
void TQuernSQL::CloseOrUnprepareFor(const std::string& SQL, bool Unprepare) {
  if (Unprepare || SQL != FPreparedOpenSQL)
    UnprepareOpen();
  else
    InternalClose();
}

bool TQuernSQL::OpenText(std::string SQL, const TQuernValues& Values, bool ReadOnly, bool FetchFirst) {
  // Must come before the comparison: FPreparedOpenSQL holds the converted text, and an unconverted
  // one could look like a different statement.
  StatementToOem(SQL);
  // OpenWrite prepares again a statement last opened or described read-only; Open
  // with ReadOnly False does not.
  CloseOrUnprepareFor(SQL, FetchFirst && !ReadOnly && FReadOnly);
  // Set after the step above, because UnprepareOpen clears the variable list and would discard the
  // values.
  InternalSetVariables(InternalCheckVarValues(Values), FOpenVariables.get());
  if (!FPrepared && !InternalPrepareOpen(SQL)) return false;
  return BindOpenAndFetch(ReadOnly, FetchFirst);
}

bool TQuernSQL::OpenPreparedStatement(const TQuernValues& Values, bool ReadOnly, bool FetchFirst) {
  if (!FPrepared) RaiseLastError(QdbLoadMessage(QUERN_ERR_CURS_NOT_PREPARED), 0);
  InternalClose();
  InternalSetVariables(InternalCheckVarValues(Values), FOpenVariables.get());
  return BindOpenAndFetch(ReadOnly, FetchFirst);
}

// Bound survives when the variable list is reused: opening with 5 and then with 7 overwrites the
// value in the same buffer and skips the second bind. For a fetching open, False can also mean
// that no row was found.
bool TQuernSQL::BindOpenAndFetch(bool ReadOnly, bool FetchFirst) {
  if (!FOpenVariables->Bound && !InternalBindOpenVariables(nullptr)) return false;
  if (!InternalOpen(ReadOnly)) return false;
  // An empty result stays open without AfterOpen.
  if (FetchFirst && !(FUniDirectional ? InternalFetchNext() : InternalFetchFirst())) return false;
  if (AfterOpen) AfterOpen(this);
  return true;
}

void TQuernSQL::Close() { InternalClose(); }

// The cursor is closed before its statement is dropped, and the buffer the driver may be bound to
// goes last. The variables are cleared even when nothing is prepared, since a failed prepare
// leaves them filled.
void TQuernSQL::UnprepareOpen() {
  InternalClose();
  if (FPrepared) InternalUnprepareOpen();
  FOpenVariables->Clear();
}

// ---- executable side ------------------------------------------------------------------

bool TQuernSQL::PrepareExecute(std::string SQL) {
  StatementToOem(SQL);
  UnprepareExecute();
  return InternalPrepareExecute(SQL);
}

bool TQuernSQL::Execute(std::string SQL, const TQuernValues& Values) {
  StatementToOem(SQL);
  if (SQL != FPreparedExecSQL) UnprepareExecute();
  InternalSetVariables(InternalCheckVarValues(Values), FExecVariables.get());
  // Zeroed before the run, so a failed execution does not leave the outputs of the previous one
  // behind.
  FOutVariables->ClearBuffer();
  // One list serves binding and execution and so must outlive both. If the variables are still
  // bound, InternalExecute receives it empty.
  host::TStringList list;
  if (!FExecPrepared && !InternalPrepareExecute(SQL)) return false;
  if (!FExecVariables->Bound && !InternalBindExecVariables(&list)) return false;
  return InternalExecute(&list);
}

bool TQuernSQL::ExecutePrepared(const TQuernValues& Values) {
  if (!FExecPrepared) RaiseLastError(QdbLoadMessage(QUERN_ERR_STMT_NOT_PREPARED), 0);
  InternalSetVariables(InternalCheckVarValues(Values), FExecVariables.get());
  FOutVariables->ClearBuffer();
  host::TStringList list;
  if (!FExecVariables->Bound && !InternalBindExecVariables(&list)) return false;
  return InternalExecute(&list);
}

// The output variables go too, so they have to be read before Execute is called with a different
// text.
void TQuernSQL::UnprepareExecute() {
  if (FExecPrepared) InternalUnprepareExecute();
  FExecVariables->Clear();
  FOutVariables->Clear();
}

host::Variant TQuernSQL::GetOutVar(const host::Variant& Index) {
  // Only a varInteger index counts as a position, from 0. Any other type is looked up as a name: a
  // 64-bit 1 searches for a variable named "1".
  const TQuernFieldDef* def = Index.Type() == host::varInteger ? FOutVariables->GetItem(Index.AsInteger())
                                                               : FOutVariables->FieldByName(host::VarToStr(Index));
  if (def == nullptr) RaiseLastError(QdbFormatMessage(QUERN_ERR_PARAM_NOT_FOUND, host::VarToStr(Index)), 0);
  // Without this test a NULL output would read as the zero bytes of its slot.
  if (InternalOutVarIsNull(def->FieldNo)) return host::Null();
  return GetFieldData(FOutVariables->Buffer(), def->Offset, def->Size, def->FieldType, nullptr);
}

// ---- host variables -------------------------------------------------------------------

host::Variant TQuernSQL::InternalCheckVarValues(const TQuernValues& Values) {
  // An array of variants in first place is taken as the whole list, and values after it are
  // ignored. A single NULL means no variables at all, while 5 and NULL together give two.
  if (!Values.empty() && IsVariantArrayOfVariants(Values.front())) return Values.front();
  if (Values.size() == 1 && Values.front().IsNull()) return host::Null();
  return host::VarArrayOf(Values);
}

// Length starts as the fixed slot size of the type; only values promoted to a long type get their
// own length. Dates map to ntDateTime, and NULL or an unlisted type stays ntUnknown.
TQuernFieldTypes TQuernSQL::InternalGetVariableTypeAndLength(const host::Variant& Value, std::int32_t& Length) {
  TQuernFieldTypes type = ntUnknown;
  switch (Value.Type()) {
    case host::varSmallint:
    case host::varInteger:
      type = ntInteger;
      break;
    case host::varInt64:
      type = ntLargeint;
      break;
    case host::varFMTBcd:
      type = ntBcd;
      break;
    case host::varSQLTimeStamp:
      type = ntDateTime;
      break;
    case host::varSQLTimeStampOffset:
      type = ntDateTimeOffset;
      break;
    case host::varSingle:
    case host::varDouble:
      type = ntFloat;
      break;
    case host::varCurrency:
      type = ntCurrency;
      break;
    case host::varDate:
      type = ntDateTime;
      break;
    case host::varOleStr:
    case host::varString:
      type = ntString;
      break;
    case host::varBoolean:
      type = ntBoolean;
      break;
    case host::varArray | host::varByte:
      type = ntBinary;
      break;
    default:
      break;
  }
  Length = InternalGetVariableLength(type);
  if (type == ntString) {
    const auto length = static_cast<std::int64_t>(Value.AsString().size());
    // The terminator needs a byte: in a slot of 256, a text of 255 bytes fits and one of 256
    // becomes a memo of length 256.
    if (length + 1 > Length) {
      type = ntMemo;
      Length = static_cast<std::int32_t>(length);
    }
  } else if (type == ntBinary) {
    const std::int64_t count = std::int64_t{host::VarArrayHighBound(Value, 1)} + 1;
    // A binary variable holds its 16-bit count before the bytes, as a text holds its
    // terminator after them: an array that leaves no room for it travels as a long value.
    if (count + 2 > Length) {
      type = ntBlob;
      Length = static_cast<std::int32_t>(count);
    }
  }
  return type;
}

bool TQuernSQL::InternalNeedNewVariables(const host::Variant& V, TQuernVariableDefs* Defs) {
  // A value that is no array forces a rebuild, which empties the list left by an earlier call.
  if (!V.IsArray()) return true;
  const std::int32_t low = host::VarArrayLowBound(V, 1);
  const std::int32_t count = host::VarArrayHighBound(V, 1) - low + 1;
  if (Defs->GetCount() != count) return true;
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t length = 0;
    const TQuernFieldTypes type = InternalGetVariableTypeAndLength(V.GetElement(low + i), length);
    const TQuernFieldDef* def = Defs->GetItem(i);
    // Two short texts of different lengths share type and slot size, so the list is kept. A long
    // value always forces a rebuild, which clears Bound and makes the bind run again.
    if (def == nullptr || def->FieldType != type || def->Size != length || QdbIsBlobType(type)) return true;
  }
  return false;
}

void TQuernSQL::InternalSetVariables(const host::Variant& V, TQuernVariableDefs* Defs) {
  const bool isArray = V.IsArray();
  const std::int32_t low = isArray ? host::VarArrayLowBound(V, 1) : 0;
  const std::int32_t count = isArray ? host::VarArrayHighBound(V, 1) - low + 1 : 0;
  if (InternalNeedNewVariables(V, Defs)) {
    Defs->Clear();
    for (std::int32_t i = 0; i < count; ++i) {
      std::int32_t length = 0;
      const TQuernFieldTypes type = InternalGetVariableTypeAndLength(V.GetElement(low + i), length);
      InternalAddFieldDef(Defs, "?", type, InternalGetVariableExtType(type), length, 0, 0, false, kiRegularField);
    }
    // Allocated once all descriptors are listed, as the size is their sum: slots of 4 and 8 bytes
    // lie at offsets 0 and 4 in a block of 12.
    Defs->SetBufSize(Defs->Size());
  }
  for (std::int32_t i = 0; i < Defs->GetCount() && i < count; ++i) {
    const TQuernFieldDef* def = Defs->GetItem(i);
    // On reuse the values are overwritten at the same addresses, so an existing binding stays
    // valid.
    PutFieldData(Defs->Buffer(), def->Offset, def->Size, def->FieldType, V.GetElement(low + i), nullptr);
  }
}

// ---- descriptors and images -----------------------------------------------------------

TQuernFieldDef* TQuernSQL::InternalAddFieldDef(TQuernFieldDefs* Defs, const std::string& Name,
                                               TQuernFieldTypes FieldType, std::int32_t ExtType, std::int32_t Size,
                                               std::int32_t Length, std::int32_t Decimals, bool Nulls,
                                               TQuernKeyIndicator KeyIndicator) {
  // Names are made unique against the result columns, also for variable lists.
  std::string candidate = Name;
  // A third column called NAME finds NAME and NAME_1 taken and becomes NAME_2. Variables are not
  // checked against each other, so several may be called "?" and are told apart by index.
  for (int i = 1; FFieldDefs->IndexOf(candidate) >= 0; ++i) candidate = Name + "_" + std::to_string(i);
  TQuernFieldDef* def = Defs->AddFieldDef(candidate);
  def->FieldType = FieldType;
  def->ExtType = ExtType;
  def->Size = Size;
  def->Length = Length;
  def->Decimals = Decimals;
  def->Nulls = Nulls;
  def->KeyIndicator = KeyIndicator;
  return def;
}

// FRecordSize and FNullBufferSize must be set beforehand. The row count is recorded so that the
// block's size stays known if FFetchCount changes later: 50 rows of 100 bytes take 5000.
void TQuernSQL::InternalAllocOpenBuffer() {
  FFetchBufferRows = FFetchCount;
  FFetchBuffer = ZeroBlock(FRecordSize * FFetchBufferRows);
  FRecordBuffer = ZeroBlock(FRecordSize);
  FOldRecordBuffer = ZeroBlock(FRecordSize);
  FFetchNullBuffer = ZeroBlock(FNullBufferSize * FFetchBufferRows);
  FNullBuffer = ZeroBlock(FNullBufferSize);
  FOldNullBuffer = ZeroBlock(FNullBufferSize);
}

// Runs on unprepare, not on close, so a reopened statement finds its buffers and blob streams
// again.
void TQuernSQL::InternalFreeOpenBuffer() {
  FBlobManager->Clear();
  FFetchBuffer.reset();
  FRecordBuffer.reset();
  FOldRecordBuffer.reset();
  FFetchNullBuffer.reset();
  FNullBuffer.reset();
  FOldNullBuffer.reset();
  FFetchBufferRows = 0;
  FRecordSize = 0;
  FNullBufferSize = 0;
}

// ---- base bodies of the driver operations ---------------------------------------------

bool TQuernSQL::InternalPrepareOpen(const std::string& SQL) {
  QdbExtractTableName(SQL, FTableName);
  // Later opens compare against this text and test this flag, so a driver's own body must keep
  // both up to date.
  FPreparedOpenSQL = SQL;
  FPrepared = true;
  return true;
}

// Active with both ends set: the columns are known but there is no row to read.
bool TQuernSQL::InternalDescribe() {
  FCurrentRow = -1;
  FBof = true;
  FEof = true;
  FReadOnly = true;
  FActive = true;
  return true;
}

// The position is before the first row, with neither end reported until a fetch decides.
bool TQuernSQL::InternalOpen(bool ReadOnly) {
  FCurrentRow = -1;
  FBof = false;
  FEof = false;
  FReadOnly = ReadOnly;
  FActive = true;
  return true;
}

// Also called on a statement that is already closed, so a replacement must tolerate repeated
// calls. FReadOnly keeps its value, which OpenWrite tests later.
void TQuernSQL::InternalClose() {
  FBufferRow = 0;
  FBufferRowCount = 0;
  FCurrentRow = -1;
  FBof = true;
  FEof = true;
  FRecordCount = 0;
  FActive = false;
}

void TQuernSQL::InternalUnprepareOpen() {
  InternalFreeOpenBuffer();
  FFieldDefs->Clear();
  FTableName.clear();
  FPreparedOpenSQL.clear();
  FPrepared = false;
}

bool TQuernSQL::InternalPrepareExecute(const std::string& SQL) {
  FPreparedExecSQL = SQL;
  FExecPrepared = true;
  return true;
}

void TQuernSQL::InternalUnprepareExecute() {
  FPreparedExecSQL.clear();
  FExecPrepared = false;
}

// ---- properties -----------------------------------------------------------------------

void TQuernSQL::SetBlobSize(std::int32_t Value) {
  // A value out of range is ignored, not clamped, and the previous setting stays. 0 is accepted
  // here but not by SetMaxFetchCount.
  if (Value >= 0 && Value <= kMaxBlobSize) FBlobSize = Value;
}

void TQuernSQL::SetMaxFetchCount(std::int32_t Value) {
  if (Value >= 1 && Value <= kMaxFetchCount) FMaxFetchCount = Value;
}

// ---- conversions ----------------------------------------------------------------------

std::string TQuernSQL::SetVarToStr(const host::Variant& Value) {
  // These conversions answer with an empty or zero value when the host cannot convert, so a caller
  // cannot tell a failure from a real zero. Exceptions outside the host's class still pass
  // through.
  try {
    return host::VarToStr(Value);
  } catch (const host::Exception&) {
    return {};
  }
}

std::int32_t TQuernSQL::SetVarToInt(const host::Variant& Value) {
  try {
    // Tested first so that True gives 1 whatever AsInteger would make of a Boolean.
    if (Value.Type() == host::varBoolean) return Value.AsBoolean() ? 1 : 0;
    return Value.AsInteger();
  } catch (const host::Exception&) {
    return 0;
  }
}

double TQuernSQL::SetVarToFloat(const host::Variant& Value) {
  try {
    if (Value.Type() == host::varBoolean) return Value.AsBoolean() ? 1.0 : 0.0;
    return Value.AsDouble();
  } catch (const host::Exception&) {
    return 0.0;
  }
}

bool TQuernSQL::SetVarToBoolean(const host::Variant& Value) {
  try {
    return Value.AsBoolean();
  } catch (const host::Exception&) {
    return false;
  }
}

host::TDateTime TQuernSQL::SetVarToDateTime(const host::Variant& Value) {
  try {
    return Value.AsDate();
  } catch (const host::Exception&) {
    return 0.0;
  }
}

host::Variant TQuernSQL::StrToVarByte(const void* Buffer, std::int32_t Size) {
  // An empty value comes back as NULL, and Buffer is not touched in that case.
  if (Size < 1) return host::Null();
  return host::VarByteArrayOf(std::string_view(static_cast<const char*>(Buffer), static_cast<std::size_t>(Size)));
}

}  // namespace qdb
