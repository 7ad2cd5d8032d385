// TQuernDataset: record buffers, field values, bookmarks and navigation over one
// statement, and the cursor life cycle and editing through it.
#include "dataset/QdbDataset.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/QdbHelpers.h"
#include "core/QdbMessages.h"
#include "dataset/QdbDatasetMessages.h"
#include "host/Properties.h"
#include "host/SysUtils.h"

namespace qdb {

namespace {

// Offsets inside the bookmark area.
constexpr int kBookmarkFlagOffset = 4;
// The bookmark area starts with the row in bytes 0 to 3, as WriteBookmark stores it, then the flag
// in byte 4, so the record number begins at byte 5. A number of 0 means that no record is kept for
// the bookmark.
constexpr int kBookmarkNumberOffset = 5;
// The number of a kept record fills the area's last 3 bytes.
constexpr std::uint32_t kMaxBookmarkNumber = 0xFFFFFF;
// How many rows before and after its row Refresh looks for the record shown.
constexpr std::int32_t kRefreshReach = 250;

// Puts the three bytes together lowest first, whatever the byte order of the machine. Number 300
// is stored as 44, 1, 0 and read back as 44 + 1 * 256 = 300.
std::uint32_t BookmarkNumber(const void* Bookmark) {
  const auto* bytes = static_cast<const std::uint8_t*>(Bookmark) + kBookmarkNumberOffset;
  return bytes[0] | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16);
}

// Stores the low 24 bits and drops the rest, which is why GetBookmarkData hands out no new number
// once kMaxBookmarkNumber records are kept.
void PutBookmarkNumber(void* Bookmark, std::uint32_t Number) {
  auto* bytes = static_cast<std::uint8_t*>(Bookmark) + kBookmarkNumberOffset;
  for (int i = 0; i < 3; ++i) bytes[i] = static_cast<std::uint8_t>(Number >> (8 * i));
}

// A long value kept in memory for the record being edited.
class TPendingValue final : public TQuernBlobStream {
public:
  TPendingValue() : TQuernBlobStream(nullptr, {}) {}

  // Copies at most what is left after the position. With 10 bytes held and the position at 8, a
  // request for 5 gives 2 and the next one gives 0. A position past the end makes the difference
  // negative, which the outer max turns into 0.
  std::int64_t Read(void* Buffer, std::int64_t Count) override {
    if (position_ < 0) return 0;
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(Count, DataSize() - position_));
    if (n > 0) std::memcpy(Buffer, memory_.data() + position_, static_cast<std::size_t>(n));
    position_ += n;
    return n;
  }
  std::int32_t GetBlobSize() override { return DataSize(); }
  // The stored value as the starting point of a change: held, not yet a change.
  void Start(std::vector<std::uint8_t> Bytes) {
    // Clearing modified_ matters to SendPendingValues, which skips unmodified values: a read-write
    // stream that is opened but not written to sends nothing to the server.
    memory_ = std::move(Bytes);
    position_ = 0;
    modified_ = false;
    empty_ = memory_.empty();
  }
};

// The host's database error with one of the dataset layer's texts.
[[noreturn]] void DatasetError(const TQuernMessage& Message, const host::TComponent* Component) {
  host::DatabaseError(QdbLoadMessage(Message), Component);
}

// Returns the first parameter whose name matches without regard to case, or null. CreateParamDesc
// uses it to notice a name that the catalogue lists more than once.
const TQuernParam* ParamNamed(const TQuernParams& Params, const std::string& Name) {
  for (int i = 0; i < Params.Count(); ++i)
    if (host::SameText(Params.GetParam(i)->Name(), Name)) return Params.GetParam(i);
  return nullptr;
}

}  // namespace

TQuernDataset::TQuernDataset(host::TComponent* AOwner)
    : host::TDataSet(AOwner),
      FSQL(std::make_unique<host::TStringList>()),
      FParams(std::make_unique<TQuernParams>(this)),
      FDataLink(std::make_unique<TQuernDataLink>(this)) {
  // From here on a change of the SQL list leads to QueryChanged, which takes over the new text.
  // The members it works with already exist, since they were built in the initializer list.
  FSQL->OnChange = [this](host::TObject* Sender) { QueryChanged(Sender); };
}

// ReleaseForDestruction must come first, because closing and unpreparing still use the statement,
// the parameters and the link. Once the link is gone GetDataSource answers null, as it tests
// FDataLink.
TQuernDataset::~TQuernDataset() {
  ReleaseForDestruction();
  FDataLink.reset();
  FQuernSQL.reset();
  FSQL.reset();
  FParams.reset();
}

// Destroying comes before Disconnect because SetDBFlag looks at csDestroying and then does not
// call the session's CloseSession. The field streams are detached first, so one that outlives the
// dataset holds no pointer to it.
void TQuernDataset::ReleaseForDestruction() noexcept {
  Destroying();
  DetachFieldStreams();
  // A destructor cannot report: what Disconnect could not do is left to the session.
  try {
    Disconnect();
  } catch (...) {
  }
}

// Creates the statement at first use. Its exceptions are switched off, so that a failed call
// answers false and Check can raise the failure as a dataset error. Code that must not create a
// statement, such as FreeStatement or IsCursorOpen, tests FQuernSQL directly.
TQuernSQL* TQuernDataset::QuernSQL() {
  if (!FQuernSQL) {
    FQuernSQL.reset(CreateQuernSQL());
    FQuernSQL->SetWantExceptions(false);
  }
  return FQuernSQL.get();
}

// ---- session and statement life cycle --------------------------------------------------

TQuernSession* TQuernDataset::GetSession() {
  // A statement that cannot be created or cannot name its session counts here as having no
  // session. Callers must expect null; SetDBFlag turns it into QUERN_ERR_SESS_NIL when a session
  // is really needed.
  try {
    return QuernSQL()->GetSession();
  } catch (const host::Exception&) {
    return nullptr;
  }
}

// The session cannot change under a prepared statement, since the prepare belongs to the old
// connection; the caller has to unprepare first.
void TQuernDataset::SetSession(TQuernSession* Value) {
  CheckUnPrepared();
  QuernSQL()->SetSession(Value);
  DataEvent(host::dePropertyChange, 0);
}

// Storing the value already held is accepted even while prepared; a real change is refused then.
// The value takes effect through GetCanModify, which GetCursor passes on when it opens the cursor.
void TQuernDataset::SetReadOnly(bool Value) {
  if (Value == FReadOnly) return;
  CheckUnPrepared();
  FReadOnly = Value;
}

void TQuernDataset::CheckUnPrepared() {
  if (FPrepared) DatasetError(SQdbDataSetPrepared, this);
}

// Turns a false answer into the statement's last error. It has to follow the failing call
// directly, before another call on the same statement can replace that error.
void TQuernDataset::Check(bool Status) {
  if (!Status) QuernCheckError(QuernSQL()->GetLastError(), QuernSQL()->GetLastErrorCode());
}

bool TQuernDataset::GetStillInProc() { return QuernSQL()->GetStillInProc(); }

// The flags are the reasons for which the dataset holds its session: the first one set opens it,
// the last one cleared lets it go. Prepare followed by Open counts one use of the session, not
// two; Close then clears dfCursor but the statement stays prepared, until UnPrepare clears
// dfPrepare and the session is released.
void TQuernDataset::SetDBFlag(TQuernDBFlag Flag, bool Value) {
  const auto requiredSession = [this] {
    TQuernSession* session = GetSession();
    if (session == nullptr) throw EQuernException(QdbLoadMessage(QUERN_ERR_SESS_NIL), 0);
    return session;
  };
  if (Value && !FDBFlags.Contains(Flag)) {
    // The session is opened before the flag is stored, so a failed connect leaves the set empty
    // and a later attempt opens the session again.
    if (FDBFlags.Empty()) requiredSession()->OpenSession();
    FDBFlags.Include(Flag);
  } else if (!Value && FDBFlags.Contains(Flag)) {
    FDBFlags.Exclude(Flag);
    if (FDBFlags.Empty()) {
      // Unpreparing comes before CloseSession, because CloseSession may end the connection when
      // this was its last user and KeepConnection is off.
      SetPrepared(false);
      if (!ComponentState().Contains(host::csDestroying)) requiredSession()->CloseSession();
    }
  }
}

void TQuernDataset::Prepare() {
  SetDBFlag(dfPrepare, true);
  try {
    SetPrepared(true);
  } catch (...) {
    // A failed prepare does not hold the session.
    SetDBFlag(dfPrepare, false);
    throw;
  }
}

void TQuernDataset::UnPrepare() {
  SetPrepared(false);
  SetDBFlag(dfPrepare, false);
}

void TQuernDataset::SetPrepare(bool Value) {
  if (Value)
    Prepare();
  else
    UnPrepare();
}

// Needs an inactive dataset even when the value does not change. FPrepared is stored at the very
// end, so a step that raises leaves the former value in place.
void TQuernDataset::SetPrepared(bool Value) {
  CheckInactive();
  if (Value == FPrepared) return;
  if (Value) {
    // An empty parameter list is described anew; an existing one is kept and just used to build
    // the call. Both hooks do nothing in this class, but a stored procedure writes its statement
    // text in them, so they must run before the text is tested and prepared below.
    if (FParams->Count() == 0)
      CreateParamDesc();
    else
      SetServerParams();
    // With FDescribeOnly the dataset counts as prepared though no statement was sent to the
    // server; CopyParams uses this to read a parameter list. Otherwise a text shorter than two
    // characters, such as a lone line break, is refused as empty.
    if (!FDescribeOnly) {
      if (FStatementText.size() < 2) DatasetError(SQdbEmptySQLStatement, this);
      PrepareSQL(FStatementText);
    }
  } else {
    FreeStatement();
  }
  FPrepared = Value;
}

// Lets go of the prepared sides without touching FPrepared or the flags.
// TQuernCustomStoredProc::GetCursor relies on that: after this call the base GetCursor finds
// neither side prepared and prepares the changed text.
void TQuernDataset::FreeStatement() {
  if (!FQuernSQL) return;
  if (FQuernSQL->Prepared()) FQuernSQL->UnprepareOpen();
  if (FQuernSQL->ExecPrepared()) FQuernSQL->UnprepareExecute();
}

// The flag that caused the prepare tells which side is wanted: dfCursor the open side, dfExecSQL
// or dfExecProc the execute side. With dfPrepare alone neither is known, and the text has to be
// described first.
void TQuernDataset::PrepareSQL(const std::string& Text) {
  TQuernSQL* sql = QuernSQL();
  if (FDBFlags.Contains(dfCursor)) {
    Check(sql->PrepareOpen(Text));
  } else if (FDBFlags.Contains(dfExecSQL) || FDBFlags.Contains(dfExecProc)) {
    Check(sql->PrepareExecute(Text));
  } else {
    // An explicit prepare: whether the text returns rows decides the side.
    std::unique_ptr<TQuernSQL> probe(CreateQuernSQL());
    // The probe is a statement of its own on the same session, so describing leaves the dataset's
    // statement as it was. It is unprepared and freed before the real prepare starts. A failed
    // describe answers false and so leads to the execute side, where Check reports what is wrong
    // with the text.
    probe->SetSession(GetSession());
    probe->SetWantExceptions(false);
    const bool returnsRows = probe->Describe(Text);
    probe->UnprepareOpen();
    probe.reset();
    if (returnsRows)
      Check(sql->PrepareOpen(Text));
    else
      Check(sql->PrepareExecute(Text));
  }
}

void TQuernDataset::Disconnect() {
  Close();
  UnPrepare();
}

void TQuernDataset::SetQuery(host::TStrings* Value) {
  // Assigning an equal text must not close an open dataset, so the comparison comes before
  // Disconnect.
  if (Value->Text() == FSQL->Text()) return;
  Disconnect();
  // The update bracket makes the assignment count as one change, so that QueryChanged does not
  // rebuild the parameters from a half-copied text. It is closed on the failing path too, or the
  // list would stay in update mode.
  FSQL->BeginUpdate();
  try {
    FSQL->Assign(Value);
  } catch (...) {
    FSQL->EndUpdate();
    throw;
  }
  FSQL->EndUpdate();
}

// The text is taken over even while loading, since Prepare works from FStatementText and not from
// the list.
void TQuernDataset::QueryChanged(host::TObject*) {
  FStatementText = FSQL->Text();
  // While loading, the parameters come from the form file.
  if (ComponentState().Contains(host::csLoading)) return;
  // A new text needs a new prepare.
  Disconnect();
  if (FParamCheck || ComponentState().Contains(host::csDesigning)) {
    try {
      // The new list is built aside and swapped in when it is complete. AssignValues first carries
      // over what the old parameters held, so editing the text does not lose values already given.
      auto fresh = std::make_unique<TQuernParams>(this);
      CreateParams(*fresh, FStatementText);
      fresh->AssignValues(FParams.get());
      FParams = std::move(fresh);
    } catch (const std::exception&) {
      // A text whose parameters cannot be built keeps the ones it had.
    }
  }
  DataEvent(host::dePropertyChange, 0);
}

namespace {

bool IsQuote(char C) { return C == '\'' || C == '"'; }

bool EndsMarkerName(char C) { return C == '\n' || C == '\r' || C == ' ' || C == ')' || C == ',' || C == ';'; }

// A marker's name also ends at a cast, so that :id::int is the parameter id cast to int.
bool StartsCast(const std::string& Text, std::size_t P) { return Text[P] == ':' && Text[P + 1] == ':'; }

// A name written in quotes loses its opening and closing apostrophe, then its
// opening and closing double quote.
std::string Unquoted(std::string Name) {
  // The order of the two passes decides about nested quotes: an apostrophe pair around a
  // double-quoted name loses both pairs, while a double-quoted name with apostrophes inside loses
  // the double quotes and keeps the apostrophes.
  for (const char quote : {'\'', '"'}) {
    if (!Name.empty() && Name.front() == quote) Name.erase(0, 1);
    if (!Name.empty() && Name.back() == quote) Name.pop_back();
  }
  return Name;
}

}  // namespace

// Adds one parameter for each marker, in the order of the text; a name used twice gives two
// parameters. In "id = :id::int and t = ':x'" the first colon starts the name id, the cast ends
// it, the double colon is skipped as a pair, and the colon between the apostrophes is passed over
// because inQuote is set.
void TQuernDataset::CreateParams(TQuernParams& List, const std::string& Text) {
  // One in-quote flag for apostrophes and double quotes alike; inside names too.
  bool inQuote = false;
  std::size_t p = 0;
  // Text[Text.size()] is the terminating zero.
  while (p < Text.size()) {
    const char c = Text[p];
    if (c == ':' && !inQuote && Text[p + 1] == ':') {
      // PostgreSQL's cast: the server gets both colons, and no marker starts.
      p += 2;
    } else if (c == ':' && !inQuote) {
      const std::size_t start = p;
      bool quoted = false;
      ++p;
      // Inside quotes the ending characters count as part of the name, so :"a b", reads up to the
      // comma and gives a b once Unquoted has run. Outside quotes :a b gives just a.
      while (p < Text.size() && (inQuote || (!EndsMarkerName(Text[p]) && !StartsCast(Text, p)))) {
        if (IsQuote(Text[p])) {
          inQuote = !inQuote;
          // Just a quote directly after the colon makes the whole name a quoted one; a quote
          // further on flips the flag but is left in the name.
          if (p == start + 1) quoted = true;
        }
        ++p;
      }
      std::string name = Text.substr(start + 1, p - start - 1);
      if (quoted) name = Unquoted(std::move(name));
      auto* param = new TQuernParam(&List, name);
      param->SetAlias(name);
      // The terminator (or the cast) is looked at again by the loop.
    } else {
      if (IsQuote(c)) inQuote = !inQuote;
      ++p;
    }
  }
}

// Takes over values for the parameters the text defines and leaves the list itself alone, unlike
// the stored procedure's version, which replaces the list.
void TQuernDataset::SetParamsList(TQuernParams* Value) {
  CheckInactive();
  FParams->AssignValues(Value);
}

host::TDataSource* TQuernDataset::GetDataSource() { return FDataLink ? FDataLink->DataSource() : nullptr; }

void TQuernDataset::SetDataSource(host::TDataSource* Value) {
  // A source that leads back to this dataset would make it follow itself, each refresh causing the
  // next.
  if (IsLinkedTo(Value)) host::DatabaseError(host::SCircularDataLink, this);
  FDataLink->SetDataSource(Value);
}

// Fills the parameters the application has not bound from the master's fields of the same name. A
// bound one keeps its value, even if the master has such a field. Without a data source, or with
// one that has no dataset, nothing changes.
void TQuernDataset::SetParamsFromCursor() {
  host::TDataSource* source = GetDataSource();
  if (source == nullptr || source->DataSet() == nullptr) return;
  host::TDataSet* master = source->DataSet();
  master->FieldDefs().Update();
  for (int i = 0; i < FParams->Count(); ++i) {
    TQuernParam* param = FParams->GetParam(i);
    if (param->Bound()) continue;
    param->AssignField(master->FieldByName(param->Name()));
    // Filled anew from the master at every open.
    param->SetBound(false);
  }
}

void TQuernDataset::RefreshParams() {
  host::TDataSource* source = GetDataSource();
  host::TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  // Without a master to follow nothing changes, and the controls (and details) hear
  // nothing: telling them would re-open the details for no change.
  if (master == nullptr || !master->Active() || master->State() == host::dsSetKey) return;
  // Controls stay disabled during the close and open, so they do not show the closed state in
  // between. Both ways out enable them again, which keeps the calls paired.
  DisableControls();
  try {
    // The statement stays prepared across the re-open (the prepare flag is held for
    // it), so a move of the master costs the new cursor only; a failed open lets the
    // statement and the session go as any failed open does.
    const bool hold = !FDBFlags.Contains(dfPrepare);
    // The flag is taken here just when it is not held yet, and dropped again on the same
    // condition; a Prepare made by the application is therefore still in force after the refresh.
    if (hold) SetDBFlag(dfPrepare, true);
    try {
      Close();
      Open();
    } catch (...) {
      if (hold) SetDBFlag(dfPrepare, false);
      throw;
    }
    if (hold) SetDBFlag(dfPrepare, false);
  } catch (...) {
    EnableControls();
    throw;
  }
  EnableControls();
}

void TQuernDataLink::ActiveChanged() {
  if (FDataset->Active()) FDataset->RefreshParams();
}

void TQuernDataLink::RecordChanged(host::TField* Field) {
  // A null Field means that the master's record as a whole changed, as after a move. A change of
  // one field while the master is edited does not re-open the detail.
  if (Field == nullptr && FDataset->Active()) FDataset->RefreshParams();
}

void TQuernDataLink::CheckBrowseMode() {
  if (FDataset->Active()) FDataset->CheckBrowseMode();
}

// The flag holds the session for the run and tells PrepareSQL to use the execute side. Clearing it
// afterwards also unprepares the statement, unless dfPrepare is set; preparing once before several
// runs saves the repeated prepare.
void TQuernCustomDataset::ExecSQL() {
  CheckInactive();
  SetDBFlag(dfExecSQL, true);
  try {
    CreateCursor(false);
  } catch (...) {
    SetDBFlag(dfExecSQL, false);
    throw;
  }
  SetDBFlag(dfExecSQL, false);
}

void TQuernDataset::CreateParamDesc() {}

// Both hooks are empty here because a plain SQL text gets its parameters from CreateParams when
// the text changes; a stored procedure fills them from the catalogue and builds its call.
void TQuernDataset::SetServerParams() {}

// The order matters: the master's values have to be in the parameters before GetCursor reads them
// through InputValues.
void TQuernDataset::CreateCursor(bool GenHandle) {
  if (FSQL->Count() == 0) DatasetError(SQdbEmptySQLStatement, this);
  SetPrepared(true);
  if (GetDataSource() != nullptr) SetParamsFromCursor();
  GetCursor(GenHandle);
}

host::Variant TQuernDataset::InputValues() { return FParams->GetParamValues(); }

// If an explicit prepare chose the open side and the text is then executed, ExecPrepared is false
// and Prepared true: the open side is unprepared, the execute side prepared, and the run goes on.
// When the wanted side is already prepared, the statement is just run again with new values.
void TQuernDataset::GetCursor(bool GenHandle) {
  const host::Variant values = InputValues();
  TQuernSQL* sql = QuernSQL();
  // An explicit prepare chose one side from the text; running it the other way (a
  // procedure that returns rows, executed once) moves the prepare to that side. Only
  // one side is prepared at a time: output variables take other names beside the
  // columns of a prepared cursor.
  if (GenHandle) {
    if (!sql->Prepared()) {
      if (sql->ExecPrepared()) sql->UnprepareExecute();
      Check(sql->PrepareOpen(FStatementText));
    }
    Check(sql->OpenPrepared({values}, !GetCanModify()));
  } else {
    if (!sql->ExecPrepared()) {
      if (sql->Prepared()) sql->UnprepareOpen();
      Check(sql->PrepareExecute(FStatementText));
    }
    Check(sql->ExecutePrepared({values}));
  }
}

void TQuernDataset::CreateHandle() {
  CreateCursor(true);
  // Hooked after the open has succeeded, so that a failing open does not come back through
  // StatementClosed. CloseCursor removes the hook before it closes the statement itself.
  QuernSQL()->AfterClose = [this](host::TObject* Sender) { StatementClosed(Sender); };
}

void TQuernDataset::StatementClosed(host::TObject*) {
  // Unhooked first: the close below closes the statement again.
  QuernSQL()->AfterClose = nullptr;
  // Tells DoBeforeClose that the close comes from below, so errors of the details' pending edits
  // are swallowed there. It is reset on both paths, or a later ordinary close would hide such
  // errors as well.
  FClosedUnder = true;
  try {
    Disconnect();
  } catch (...) {
    FClosedUnder = false;
    throw;
  }
  FClosedUnder = false;
  DataEvent(host::dePropertyChange, 0);
}

void TQuernDataset::OpenCursor(bool InfoQuery) {
  // During Resume the statement is already open on its next result set, so neither the flag nor
  // the handle is set up again; the host part alone runs.
  if (!FResuming) {
    SetDBFlag(dfCursor, true);
    CreateHandle();
  }
  host::TDataSet::OpenCursor(InfoQuery);
}

void TQuernDataset::CloseCursor() {
  // The host closes first, while the statement is still open. The statement follows, unhooked, and
  // the flag goes last, because clearing it may unprepare the statement and release the session.
  host::TDataSet::CloseCursor();
  if (FResuming) return;
  if (FQuernSQL) {
    FQuernSQL->AfterClose = nullptr;
    FQuernSQL->Close();
  }
  SetDBFlag(dfCursor, false);
}

bool TQuernDataset::IsCursorOpen() { return FQuernSQL && FQuernSQL->Active(); }

void TQuernDataset::InternalOpen() {
  // Marking the definitions as out of date forces them to be read from the statement again, since
  // its columns may differ from those of the last open.
  FieldDefs().SetUpdated(false);
  FieldDefs().Update();
  if (DefaultFields()) CreateFields();
  BindFields(true);
  SetBookmarkSize(BookmarkAreaSize);
  TQuernSQL* sql = QuernSQL();
  // A record buffer holds, in this order, the statement's values, the calculated fields, the
  // bookmark area and the null indicators. With 100 bytes of values, 20 of calculated fields, an
  // area of 8 and 5 indicator bytes, the bookmark is at 120, the indicators at 128 and the buffer
  // takes 133. The sizes are read after the fields are bound, and the methods below rely on these
  // offsets.
  FBookmarkOffset = sql->RecordSize() + CalcFieldsSize();
  FNullOffset = FBookmarkOffset + BookmarkAreaSize;
  FRecBufSize = FNullOffset + sql->NullBufferSize();
  sql->MoveToFirst();
  FAtLast = false;
}

void TQuernDataset::InternalClose() {
  // Streams are detached before the values they point into are dropped. The kept bookmark records
  // go as well, so they last from one open to the next close, while a re-open inside
  // RefreshCursorOn keeps them.
  DetachFieldStreams();
  DropPendingValues();
  FBookmarkRecords.clear();
  FBookmarkNumbers.clear();
  ++FCursorGeneration;
  BindFields(false);
  if (DefaultFields()) DestroyFields();
}

void TQuernDataset::InternalInitFieldDefs() {
  host::TFieldDefs& defs = FieldDefs();
  defs.Clear();
  TQuernSQL* sql = QuernSQL();
  const std::int32_t count = sql->GetFieldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::string column = sql->GetFieldName(i);
    std::string name = column;
    // Repeated column names get a number, as field names must differ: three columns called id
    // become id, id_1 and id_2. The check runs against the definitions made so far, so a made-up
    // name that is taken is skipped too.
    for (int j = 1; defs.IndexOf(name) >= 0; ++j) name = column + "_" + std::to_string(j);
    const host::Variant index(static_cast<std::int32_t>(i));
    // The low seven bits hold the type; the top bit is masked off here as it is in CurrentRowIs.
    const auto type = static_cast<TQuernFieldTypes>(sql->GetFieldType(index) & 0x7F);
    const std::int32_t size = sql->GetFieldSize(index);
    host::TFieldType hostType = host::ftUnknown;
    int hostSize = 0;
    switch (type) {
      case ntString:
        hostType = host::ftString;
        hostSize = size - 1;  // the image holds a terminating zero
        break;
      case ntInteger: hostType = host::ftInteger; break;
      case ntLargeint: hostType = host::ftLargeint; break;
      case ntFloat: hostType = host::ftFloat; break;
      case ntCurrency: hostType = host::ftCurrency; break;
      case ntBcd:
        hostType = host::ftFMTBcd;
        hostSize = sql->GetFieldDecimals(index);
        break;
      case ntDate: hostType = host::ftDate; break;
      // Times and date-times keep their microseconds (and offsets) in SQL time stamps.
      case ntTime:
      case ntDateTime: hostType = host::ftTimeStamp; break;
      case ntDateTimeOffset: hostType = host::ftTimeStampOffset; break;
      case ntBoolean: hostType = host::ftBoolean; break;
      case ntBinary:
        hostType = host::ftBytes;
        hostSize = size - 2;  // the image holds a 16-bit length first
        break;
      case ntMemo: hostType = host::ftMemo; break;
      case ntBlob: hostType = host::ftBlob; break;
      default: break;
    }
    // Field numbers start at 1 while statement columns start at 0, so GetFieldData and
    // SetFieldData subtract 1. For a decimal column the size carries the decimals and the
    // precision the total length.
    auto* def = new host::TFieldDef(&defs, name, hostType, hostSize, false, i + 1);
    def->SetPrecision(type == ntBcd ? sql->GetFieldLength(index) : 0);
  }
}

// A result set of a procedure that is still running cannot be edited, whatever ReadOnly says.
bool TQuernDataset::GetCanModify() {
  return host::TDataSet::GetCanModify() && !FReadOnly && !GetStillInProc();
}

void TQuernDataset::InternalHandleException() {
  // The host has no application-wide exception handler; the exception (an open
  // failing while a form file is read in the designer) ends here.
}

// Continues a procedure that stopped at a result set. If the call brings it to its end, the
// dataset disconnects; if it stops at another result set, the dataset shows that one. A procedure
// already finished raises.
void TQuernDataset::Resume() {
  if (!GetStillInProc()) DatasetError(SQdbStoredProcCompleted, this);
  CheckActive();
  QuernSQL()->Resume();
  if (!GetStillInProc()) {
    Disconnect();
    return;
  }
  // Closed and opened through the host, so that fields and buffers follow the new
  // columns, while the statement stays open on its new result set.
  FResuming = true;
  // With FResuming set, CloseCursor and OpenCursor leave the statement and the flags alone. The
  // reset on the failing path is needed, or the next Close would not close the statement.
  try {
    Close();
    Open();
  } catch (...) {
    FResuming = false;
    throw;
  }
  FResuming = false;
}

// ---- record buffers ---------------------------------------------------------------------

host::TRecordBuffer TQuernDataset::AllocRecordBuffer() { return new char[static_cast<std::size_t>(FRecBufSize)]; }

void TQuernDataset::FreeRecordBuffer(host::TRecordBuffer& Buffer) {
  delete[] Buffer;
  Buffer = nullptr;
}

std::uint16_t TQuernDataset::GetRecordSize() { return static_cast<std::uint16_t>(QuernSQL()->RecordSize()); }

// Zeroes the values and sets the indicator bytes to 0xFF, so that a new record starts with its
// columns NULL; SetFieldData clears the indicator of a column once it gets a value. Calculated
// fields and bookmark are outside these two ranges and are set elsewhere.
void TQuernDataset::InternalInitRecord(host::TRecordBuffer Buffer) {
  TQuernSQL* sql = QuernSQL();
  std::memset(Buffer, 0, static_cast<std::size_t>(sql->RecordSize()));
  std::memset(Buffer + FNullOffset, 0xFF, static_cast<std::size_t>(sql->NullBufferSize()));
}

void TQuernDataset::ClearCalcFields(host::TRecordBuffer Buffer) {
  std::memset(Buffer + QuernSQL()->RecordSize(), 0, static_cast<std::size_t>(CalcFieldsSize()));
}

void TQuernDataset::InitRecord(host::TRecordBuffer Buffer) {
  // Long values pending from an earlier edit must not end up in the new record. The bookmark gets
  // row -1, which GetRecNo passes on as -1.
  DropPendingValues();
  host::TDataSet::InitRecord(Buffer);
  WriteBookmark(Buffer, -1, host::bfInserted);
}

void TQuernDataset::DoOnNewRecord() {
  // A detail's new record belongs to the master's record: the fields its parameters
  // take from the master start with the master's values.
  host::TDataSource* source = GetDataSource();
  host::TDataSet* master = source != nullptr ? source->DataSet() : nullptr;
  if (master != nullptr && master->Active() && !master->IsEmpty()) {
    for (int i = 0; i < FParams->Count(); ++i) {
      const TQuernParam* param = FParams->GetParam(i);
      if (param->Bound()) continue;
      host::TField* from = master->FindField(param->Name());
      host::TField* to = FindField(param->Name());
      // A field that is missing on either side, read-only or not a data field is left as it is,
      // since storing into it could raise and spoil the insert.
      if (from == nullptr || to == nullptr || to->ReadOnly() || to->FieldKind() != host::fkData) continue;
      to->SetAsVariant(from->AsVariant());
    }
  }
  // The inherited call comes last, so that the application's handler finds the master's values in
  // place and can overwrite them.
  host::TDataSet::DoOnNewRecord();
}

void TQuernDataset::DoBeforeClose() {
  // The details post or cancel their pending edits, with their events, as when this
  // dataset moves to another record.
  if (State() != host::dsInactive) {
    if (!FClosedUnder) {
      DataEvent(host::deCheckBrowseMode, 0);
    } else {
      // The session is closing its statements: what cannot be posted now (the
      // connection is gone) stays the session's last error; raising here would stop
      // the session's close halfway.
      try {
        DataEvent(host::deCheckBrowseMode, 0);
      } catch (const std::exception&) {
      }
    }
  }
  host::TDataSet::DoBeforeClose();
}

void TQuernDataset::WriteBookmark(host::TRecordBuffer Buffer, std::int32_t Row, host::TBookmarkFlag Flag) {
  // The zeroed array leaves the record number at 0: a fresh buffer has no kept record until
  // GetBookmarkData is asked for a bookmark.
  char data[BookmarkAreaSize] = {};
  std::memcpy(data, &Row, sizeof Row);
  data[kBookmarkFlagOffset] = static_cast<char>(Flag);
  SetBookmarkData(Buffer, data);
}

std::int32_t TQuernDataset::BookmarkRow(const void* Bookmark) {
  std::int32_t row;
  // Copied rather than read through a cast, because a bookmark pointer need not be aligned for a
  // 32-bit value.
  std::memcpy(&row, Bookmark, sizeof row);
  return row;
}

host::TGetResult TQuernDataset::GetRecord(host::TRecordBuffer Buffer, host::TGetMode GetMode, bool DoCheck) {
  TQuernSQL* sql = QuernSQL();
  // Starts as a failure, so a move that gives no row and is at neither end of the cursor is
  // reported as an error and not taken for an end.
  TQuernFetchError outcome = TQuernFetchError::FetchError;
  switch (GetMode) {
    case host::gmCurrent:
      if (sql->Curr())
        outcome = TQuernFetchError::NoError;
      else if (sql->Bof())
        outcome = TQuernFetchError::BOFError;
      else if (sql->Eof())
        outcome = TQuernFetchError::EOFError;
      break;
    case host::gmNext:
      if (sql->Next())
        outcome = TQuernFetchError::NoError;
      else if (sql->Eof())
        outcome = TQuernFetchError::EOFError;
      break;
    case host::gmPrior:
      if (sql->Prev())
        outcome = TQuernFetchError::NoError;
      else if (sql->Bof())
        outcome = TQuernFetchError::BOFError;
      break;
  }
  const auto nullBytes = static_cast<std::size_t>(sql->NullBufferSize());
  switch (outcome) {
    case TQuernFetchError::NoError:
      std::memcpy(Buffer, sql->RecordBuffer(), static_cast<std::size_t>(sql->RecordSize()));
      std::memcpy(Buffer + FNullOffset, sql->NullBuffer(), nullBytes);
      // The bookmark is written before the calculated fields run, because GetRecNo, called from
      // such a calculation, reads the row out of the buffer.
      WriteBookmark(Buffer, sql->CurrentRow(), host::bfCurrent);
      GetCalcFields(Buffer);
      return host::grOK;
    case TQuernFetchError::BOFError:
    case TQuernFetchError::EOFError:
      // At either end just the indicators and the bookmark are filled. Row -1 with the matching
      // flag marks the buffer as standing on no record.
      std::memcpy(Buffer + FNullOffset, sql->NullBuffer(), nullBytes);
      WriteBookmark(Buffer, -1, outcome == TQuernFetchError::BOFError ? host::bfBOF : host::bfEOF);
      return outcome == TQuernFetchError::BOFError ? host::grBOF : host::grEOF;
    case TQuernFetchError::FetchError:
      break;
  }
  if (DoCheck) Check(false);
  return host::grError;
}

bool TQuernDataset::GetCurrentRecord(host::TRecordBuffer Buffer) {
  // Records that are not in the cursor, such as one being inserted, have nothing to copy.
  // UpdateCursorPos then puts the statement on the active record; this happens even for a null
  // Buffer, although the answer is false. The copy holds the values without the null indicators.
  if (IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != host::bfCurrent) return false;
  UpdateCursorPos();
  if (Buffer == nullptr) return false;
  std::memcpy(Buffer, QuernSQL()->RecordBuffer(), static_cast<std::size_t>(QuernSQL()->RecordSize()));
  return true;
}

// Chooses the buffer that field access works on in the present state. Null means there is no
// record to read: GetFieldData then answers false, and a blob stream stays closed.
host::TRecordBuffer TQuernDataset::GetActiveRecBuf() {
  switch (State()) {
    case host::dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case host::dsEdit:
    case host::dsInsert:
    case host::dsNewValue:
      return ActiveBuffer();
    case host::dsCalcFields:
      return CalcBuffer();
    default:
      return nullptr;
  }
}

bool TQuernDataset::GetFieldData(host::TField* Field, void* Buffer) {
  host::TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) return false;
  TQuernSQL* sql = QuernSQL();
  // Positive field numbers are columns of the statement; the others live in the calculated part,
  // where each field has one byte that is 1 when a value is present, followed by the value. A null
  // Buffer asks just whether there is a value.
  if (Field->FieldNo() > 0) {
    const std::int32_t column = Field->FieldNo() - 1;
    const TQuernFieldDef* def = sql->FieldDefs()->GetItem(column);
    const bool isNull = sql->GetNullIndicator(reinterpret_cast<std::uint8_t*>(record + FNullOffset), column);
    if (!isNull && Buffer != nullptr && def != nullptr)
      RecBufToField(*def, reinterpret_cast<std::uint8_t*>(record + def->Offset), Buffer);
    return !isNull;
  }
  const host::TDataSetState state = State();
  if (state != host::dsBrowse && state != host::dsEdit && state != host::dsInsert && state != host::dsCalcFields)
    return false;
  const char* slot = record + sql->RecordSize() + Field->Offset();
  const bool hasValue = slot[0] == 1;
  if (hasValue && Buffer != nullptr) std::memcpy(Buffer, slot + 1, static_cast<std::size_t>(Field->DataSize()));
  return hasValue;
}

void TQuernDataset::SetFieldData(host::TField* Field, const void* Buffer) {
  const host::TDataSetState state = State();
  if (!host::dsWriteModes.Contains(state)) host::DatabaseError(host::SNotEditing, this);
  host::TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) return;
  TQuernSQL* sql = QuernSQL();
  if (Field->FieldNo() <= 0) {
    char* slot = record + sql->RecordSize() + Field->Offset();
    // A null Buffer clears the presence byte and leaves the old bytes behind it, which
    // GetFieldData then ignores.
    slot[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(slot + 1, Buffer, static_cast<std::size_t>(Field->DataSize()));
  } else {
    if (state == host::dsCalcFields) host::DatabaseError(host::SNotEditing, this);
    if (Field->ReadOnly() && state != host::dsSetKey && state != host::dsFilter)
      host::DatabaseErrorFmt(host::SFieldReadOnly, {Field->DisplayName()}, this);
    // Validation runs before the record is touched, so a value that is refused leaves the old one
    // in place.
    Field->Validate(Buffer);
    const std::int32_t column = Field->FieldNo() - 1;
    const TQuernFieldDef* def = sql->FieldDefs()->GetItem(column);
    auto* nulls = reinterpret_cast<std::uint8_t*>(record + FNullOffset);
    if (Buffer != nullptr && def != nullptr) {
      FieldToRecBuf(*def, reinterpret_cast<std::uint8_t*>(record + def->Offset), Buffer);
      sql->PutNullIndicator(nulls, column, false);
    } else {
      sql->PutNullIndicator(nulls, column, true);
    }
  }
  if (state != host::dsCalcFields && state != host::dsNewValue)
    DataEvent(host::deFieldChange, reinterpret_cast<intptr_t>(Field));
}

int TQuernDataset::Translate(const char* Src, char* Dest, bool ToOem) {
  // The inherited call fills Dest first. The session then converts from Src into Dest again, but
  // just when OEMConvert is set; otherwise Dest keeps what the host put there.
  const int length = host::TDataSet::Translate(Src, Dest, ToOem);
  TQuernSession* session = GetSession();
#ifdef QDB_EARLIER_HOST
  // The earlier host's Translate reports no result: convert after every translation.
  if (session != nullptr) session->TranslateChar(Src, Dest, static_cast<int>(std::strlen(Src)), ToOem);
#else
  if (length > 0 && session != nullptr)
    session->TranslateChar(Src, Dest, static_cast<int>(std::strlen(Src)), ToOem);
#endif
  return length;
}

std::unique_ptr<host::TStream> TQuernDataset::CreateBlobStream(host::TField* Field, host::TBlobStreamMode Mode) {
  // The statement may stand on another row after reading ahead, and its long values belong to its
  // current row; so it is moved to the active record before the stream is made.
  UpdateCursorPos();
  auto* blobField = dynamic_cast<host::TBlobField*>(Field);
  if (blobField == nullptr) throw host::EInvalidOperation("Invalid class typecast");
  return std::make_unique<TQuernDatasetBlobStream>(blobField, Mode);
}

// ---- bookmarks and navigation ---------------------------------------------------------------

void TQuernDataset::GetBookmarkData(host::TRecordBuffer Buffer, void* Data) {
  std::memcpy(Data, Buffer + FBookmarkOffset, BookmarkAreaSize);
  const std::int32_t row = BookmarkRow(Data);
  // A bookmark that already has a number, or does not stand on a fetched row, is returned as it
  // is. Otherwise the record gets a number and its image is saved.
  if (BookmarkNumber(Data) != 0 || row < 0 || GetBookmarkFlag(Buffer) != host::bfCurrent) return;
  // The record is kept, so that the bookmark finds it after the cursor re-opened.
  const auto key = std::make_pair(FCursorGeneration, row);
  // Asking again for the same row of the same cursor returns the same number instead of saving a
  // second image: row 7 of generation 3 gets number 1 at first and is found under (3, 7)
  // afterwards. When no more numbers are free, number stays 0 and the bookmark works by row alone.
  auto known = FBookmarkNumbers.find(key);
  std::uint32_t number = 0;
  if (known != FBookmarkNumbers.end()) {
    number = known->second;
  } else if (FBookmarkRecords.size() < kMaxBookmarkNumber) {
    const auto* values = reinterpret_cast<const std::uint8_t*>(Buffer);
    FBookmarkRecords.push_back({FCursorGeneration, row, ImageOf(values, values + FNullOffset), row});
    number = static_cast<std::uint32_t>(FBookmarkRecords.size());
    FBookmarkNumbers.emplace(key, number);
  }
  PutBookmarkNumber(Data, number);
}

// Answers 0 unless the number exists and its record was kept for the row that the bookmark names.
// The row comparison catches a bookmark from before a close whose number now belongs to another
// record. It uses BookmarkRow, which stays fixed, and not Row, which follows the record through
// re-opens.
std::uint32_t TQuernDataset::KeptRecordOf(const void* Bookmark) const {
  const std::uint32_t number = BookmarkNumber(Bookmark);
  if (number == 0 || number > FBookmarkRecords.size()) return 0;
  return FBookmarkRecords[number - 1].BookmarkRow == BookmarkRow(Bookmark) ? number : 0;
}

// Expects a non-zero number from KeptRecordOf. In the same cursor generation the kept row still
// holds; after a re-open the record is searched through the whole cursor, once, and its new row
// and generation are stored. The search moves the statement, so callers have to allow for a
// changed position.
bool TQuernDataset::BookmarkRecordFound(std::uint32_t Number) {
  TBookmarkRecord& kept = FBookmarkRecords[Number - 1];
  if (kept.Generation == FCursorGeneration) return true;
  if (!FindRecord(kept.Record, kept.Row, -1)) return false;
  kept.Generation = FCursorGeneration;
  kept.Row = QuernSQL()->CurrentRow();
  FBookmarkNumbers.emplace(std::make_pair(kept.Generation, kept.Row), Number);
  return true;
}

void TQuernDataset::SetBookmarkData(host::TRecordBuffer Buffer, const void* Data) {
  std::memcpy(Buffer + FBookmarkOffset, Data, BookmarkAreaSize);
}

host::TBookmarkFlag TQuernDataset::GetBookmarkFlag(host::TRecordBuffer Buffer) {
  return static_cast<host::TBookmarkFlag>(Buffer[FBookmarkOffset + kBookmarkFlagOffset]);
}

void TQuernDataset::SetBookmarkFlag(host::TRecordBuffer Buffer, host::TBookmarkFlag Value) {
  Buffer[FBookmarkOffset + kBookmarkFlagOffset] = static_cast<char>(Value);
}

void TQuernDataset::InternalGotoBookmark(const void* Bookmark) {
  std::int32_t row = BookmarkRow(Bookmark);
  const std::uint32_t number = KeptRecordOf(Bookmark);
  if (number != 0) {
    if (!BookmarkRecordFound(number)) {
      // The search moved the cursor; the records shown stay as they were.
      CursorPosChanged();
      DatasetError(SQdbBookmarkGone, this);
    }
    // The kept row replaces the one in the bookmark. If the record was row 12 and a re-open put it
    // at 15, the bookmark still says 12 but the move goes to 15.
    row = FBookmarkRecords[number - 1].Row;
  }
  if (QuernSQL()->MoveTo(row)) QuernSQL()->Curr();
}

void TQuernDataset::InternalSetToRecord(host::TRecordBuffer Buffer) { InternalGotoBookmark(Buffer + FBookmarkOffset); }

int TQuernDataset::CompareBookmarks(const void* Bookmark1, const void* Bookmark2) {
  // Orders by the rows stored in the bookmarks; a null bookmark sorts behind a given one, and two
  // nulls are equal.
  if (Bookmark1 == nullptr) return Bookmark2 == nullptr ? 0 : 1;
  if (Bookmark2 == nullptr) return -1;
  const std::int32_t row1 = BookmarkRow(Bookmark1);
  const std::int32_t row2 = BookmarkRow(Bookmark2);
  return row1 < row2 ? -1 : (row1 > row2 ? 1 : 0);
}

bool TQuernDataset::BookmarkValid(const void* Bookmark) {
  CheckActive();
  // Looking for a kept record may move the statement, so the host is told that the position it
  // knows no longer holds.
  CursorPosChanged();
  if (Bookmark == nullptr) return false;
  if (const std::uint32_t number = KeptRecordOf(Bookmark)) return BookmarkRecordFound(number);
  const std::int32_t row = BookmarkRow(Bookmark);
  return row >= 0 && row < GetRecordCount();
}

void TQuernDataset::InternalFirst() {
  QuernSQL()->MoveToFirst();
  FAtLast = false;
}

void TQuernDataset::InternalLast() {
  QuernSQL()->MoveToLast();
  // Remembered because later searches move the statement: Locate, Lookup and RefreshCursorOn use
  // it to return to the end.
  FAtLast = true;
}

int TQuernDataset::GetRecordCount() {
  CheckActive();
  return QuernSQL()->RecordCount();
}

int TQuernDataset::GetRecNo() {
  CheckActive();
  host::TRecordBuffer buffer = State() == host::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr) return -1;
  const std::int32_t row = BookmarkRow(buffer + FBookmarkOffset);
  // Rows count from 0 and record numbers from 1, so row 0 is record 1; -1 stays -1 for a buffer
  // that stands on no row.
  return row == -1 ? -1 : row + 1;
}

void TQuernDataset::SetRecNo(int Value) {
  CheckBrowseMode();
  if (!IsSequenced() || Value == GetRecNo()) return;
  // The before-scroll event runs ahead of the move, the after-scroll event just when the move
  // succeeded. Value - 1 turns the record number back into a row.
  DoBeforeScroll();
  CursorPosChanged();
  if (QuernSQL()->MoveTo(Value - 1)) {
    Resync({host::rmCenter});
    DoAfterScroll();
  }
}

// ---- editing ------------------------------------------------------------------------------

void TQuernDataset::DoBeforeEdit() {
  // Allows one comparison per edit. InternalEdit sets the flag when it finds the row changed and
  // raises; if it is called again for the same edit, it lets the edit go on.
  FEditChecked = false;
  host::TDataSet::DoBeforeEdit();
}

void TQuernDataset::InternalEdit() {
  if (FEditChecked) return;
  host::TRecordBuffer record = GetActiveRecBuf();
  if (record == nullptr) return;
  const std::int32_t row = BookmarkRow(record + FBookmarkOffset);
  if (row == -1) return;
  TQuernSQL* sql = QuernSQL();
  // Reads the row again and compares it with the buffer being edited, so that a change made in the
  // meantime is noticed before the user overwrites it. A record without a row, such as a new one,
  // was passed over above.
  Check(sql->MoveTo(row));
  Check(sql->Curr());
  const bool same =
      std::memcmp(sql->RecordBuffer(), record, static_cast<std::size_t>(sql->RecordSize())) == 0 &&
      std::memcmp(sql->NullBuffer(), record + FNullOffset, static_cast<std::size_t>(sql->NullBufferSize())) == 0;
  if (!same) {
    FEditChecked = true;
    DatasetError(SQdbRowChanged, this);
  }
}

// Moves values and indicators into the statement, leaving out calculated fields and bookmark. Long
// values are not part of this copy; SendPendingValues has to follow it.
void TQuernDataset::CopyRecordToStatement(host::TRecordBuffer Buffer) {
  TQuernSQL* sql = QuernSQL();
  std::memcpy(sql->RecordBuffer(), Buffer, static_cast<std::size_t>(sql->RecordSize()));
  std::memcpy(sql->NullBuffer(), Buffer + FNullOffset, static_cast<std::size_t>(sql->NullBufferSize()));
}

void TQuernDataset::InternalPost() {
  host::TRecordBuffer record = ActiveBuffer();
  // Taken before the write because the re-open below depends on it: a record added at the end
  // whose stored image is not found again leaves the dataset at the last row.
  const bool atEnd = GetBookmarkFlag(record) == host::bfEOF;
  CopyRecordToStatement(record);
  SendPendingValues();
  TQuernSQL* sql = QuernSQL();
  if (State() == host::dsEdit)
    Check(sql->Modify());
  else
    Check(sql->Append());
  // The images hold the record as written (an insert: as the server stored it).
  const TRecordImage written = ImageOf(sql->RecordBuffer(), sql->NullBuffer());
  // Dropped once the server has accepted the record. If Check raises, the pending values are still
  // there for another attempt to post.
  DropPendingValues();
  ReopenAfterWrite(&written, atEnd);
}

void TQuernDataset::InternalAddRecord(host::TRecordBuffer Buffer, bool Append) {
  CopyRecordToStatement(Buffer);
  SendPendingValues();
  Check(QuernSQL()->Append());
  const TRecordImage written = ImageOf(QuernSQL()->RecordBuffer(), QuernSQL()->NullBuffer());
  DropPendingValues();
  ReopenAfterWrite(&written, Append);
}

void TQuernDataset::ReopenAfterWrite(const TRecordImage* Written, bool AtEnd) {
  try {
    // The record is looked for in the whole cursor, since a new or changed key can place it
    // anywhere in the order.
    if (!RefreshCursorOn(Written, -1) && AtEnd) QuernSQL()->MoveToLast();
  } catch (const host::Exception& e) {
    // The change is on the server; an edit over a closed cursor could only fail again.
    // Not a database error, so that no post-error handler retries a change made.
    const std::string message = QdbFormatMessage(SQdbPostedNotReopened, e.what());
    const auto* failure = dynamic_cast<const EQuernDatasetError*>(&e);
    const std::int32_t code = failure != nullptr ? failure->ErrorCode : 0;
    try {
      Close();
    } catch (...) {
      // Closing runs the close events; what they raise does not hide the outcome.
    }
    throw EQuernException(message, code);
  }
}

void TQuernDataset::InternalDelete() {
  TQuernSQL* sql = QuernSQL();
  // The record after the deleted one takes its place; it is read first, so that the
  // dataset finds it again in the re-opened cursor, wherever others' changes put it.
  const std::int32_t row = sql->CurrentRow();
  // Stays empty when the deleted row is the last one; ReopenAfterWrite then gets null and goes by
  // the old row number.
  TRecordImage following;
  const bool hasFollowing = row >= 0 && sql->Next();
  if (hasFollowing) following = ImageOf(sql->RecordBuffer(), sql->NullBuffer());
  // Reading the following record moved the statement, so it must go back, or the delete would hit
  // the wrong row.
  Check(sql->MoveTo(row));
  Check(sql->Delete());
  ReopenAfterWrite(hasFollowing ? &following : nullptr, false);
}

void TQuernDataset::InternalCancel() {
  DropPendingValues();
  // The statement's own streams are cleared as well, so that nothing of the cancelled edit is left
  // for the next write.
  QuernSQL()->BlobManager()->ClearBlobs();
}

void TQuernDataset::InternalRefresh() {
  if (GetStillInProc()) DatasetError(SQdbStoredProcRefresh, this);
  host::TRecordBuffer shown = IsEmpty() ? nullptr : ActiveBuffer();
  // A buffer that is not on a fetched row has no values worth searching for; the refresh then goes
  // by row number alone.
  if (shown == nullptr || GetBookmarkFlag(shown) != host::bfCurrent) shown = nullptr;
  const auto* values = reinterpret_cast<const std::uint8_t*>(shown);
  const TRecordImage record = shown != nullptr ? ImageOf(values, values + FNullOffset) : TRecordImage{};
  try {
    // The record shown may have changed (then no row holds its values any more): the
    // search stays near its row, where rows others added or removed before it put it.
    RefreshCursorOn(shown != nullptr ? &record : nullptr, kRefreshReach);
  } catch (...) {
    // No cursor to show: the dataset closes rather than stay open over nothing.
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

// Opens the cursor again with the current parameter values and puts it on Record, answering true
// when that was found. Otherwise it goes to the old row number and answers false. The hook is
// removed for the close, or StatementClosed would disconnect the whole dataset.
bool TQuernDataset::RefreshCursorOn(const TRecordImage* Record, std::int32_t Reach) {
  TQuernSQL* sql = QuernSQL();
  sql->AfterClose = nullptr;
  sql->Close();
  sql->AfterClose = [this](host::TObject* Sender) { StatementClosed(Sender); };
  GetCursor(true);
  // Marks the kept bookmark rows as out of date; each is searched again when it is next used, not
  // here.
  ++FCursorGeneration;
  const std::int32_t target = GetRecNo() - 1;
  if (Record != nullptr && FindRecord(*Record, target, Reach)) return true;
  sql->MoveToFirst();
  // Approaches the target from the nearer end: for row 80 of 100 rows, 80 is more than 50, so the
  // statement goes to the last row first and moves back from there.
  if (FAtLast || (IsSequenced() && target > sql->RecordCount() / 2)) sql->MoveToLast();
  sql->MoveTo(target);
  return false;
}

TQuernDataset::TRecordImage TQuernDataset::ImageOf(const std::uint8_t* Values, const std::uint8_t* Nulls) {
  TQuernSQL* sql = QuernSQL();
  TRecordImage image;
  // A null pointer leaves its part empty; CurrentRowIs then sees a wrong size and reports no
  // match.
  if (Values != nullptr) image.Values.assign(Values, Values + sql->RecordSize());
  if (Nulls != nullptr) image.Nulls.assign(Nulls, Nulls + sql->NullBufferSize());
  return image;
}

// Compares column by column and not the whole image, because bytes that do not belong to a value
// may differ between two reads of the same record. An image whose sizes do not fit the present
// columns does not match.
bool TQuernDataset::CurrentRowIs(const TRecordImage& Record) {
  TQuernSQL* sql = QuernSQL();
  const std::uint8_t* values = sql->RecordBuffer();
  const std::uint8_t* nulls = sql->NullBuffer();
  if (values == nullptr || nulls == nullptr || Record.Values.size() != static_cast<std::size_t>(sql->RecordSize()) ||
      Record.Nulls.size() != static_cast<std::size_t>(sql->NullBufferSize()))
    return false;
  const TQuernFieldDefs* defs = sql->FieldDefs();
  for (std::int32_t c = 0; c < defs->GetCount(); ++c) {
    const TQuernFieldDef* def = defs->GetItem(c);
    const auto type = static_cast<TQuernFieldTypes>(def->FieldType & 0x7F);
    // Long values are not in the images whole.
    if (QdbIsBlobType(type)) continue;
    const bool isNull = sql->GetNullIndicator(nulls, c);
    // NULL matches NULL and nothing else; when both are NULL the value bytes are not looked at.
    if (isNull != sql->GetNullIndicator(Record.Nulls.data(), c)) return false;
    if (isNull) continue;
    const std::uint8_t* a = values + def->Offset;
    const std::uint8_t* b = Record.Values.data() + def->Offset;
    const auto size = static_cast<std::size_t>(def->Size);
    if (type == ntString) {
      // What follows the terminator is not part of the value.
      const std::size_t length = strnlen(reinterpret_cast<const char*>(a), size);
      if (length != strnlen(reinterpret_cast<const char*>(b), size) || std::memcmp(a, b, length) != 0) return false;
    } else if (type == ntBinary && size >= 2) {
      std::uint16_t la = 0, lb = 0;
      std::memcpy(&la, a, 2);
      std::memcpy(&lb, b, 2);
      // The compared length is limited to what the column can hold: in a column of 12 bytes, 2 of
      // them for the length, at most 10 bytes are compared.
      if (la != lb || std::memcmp(a + 2, b + 2, std::min<std::size_t>(la, size - 2)) != 0) return false;
    } else if (std::memcmp(a, b, size) != 0) {
      return false;
    }
  }
  return true;
}

// Tries the row Hint first, then reads forward and takes the first match; a negative Reach means
// the whole cursor. Hint 1000 with Reach 250 starts at 749, so that Next delivers row 750, and
// looks at 501 rows up to 1250. For Hint 100 the start is cut to 0 and the same 501 rows are read
// from there. The statement's position changes even when nothing is found.
bool TQuernDataset::FindRecord(const TRecordImage& Record, std::int32_t Hint, std::int32_t Reach) {
  TQuernSQL* sql = QuernSQL();
  if (Hint >= 0 && sql->MoveTo(Hint) && sql->CurrentRow() == Hint && sql->Curr() && CurrentRowIs(Record)) return true;
  const std::int32_t first = Reach < 0 ? 0 : std::max(Hint - Reach, 0);
  if (first == 0)
    sql->MoveToFirst();
  else
    sql->MoveTo(first - 1);
  for (std::int64_t seen = 0; (Reach < 0 || seen <= 2 * std::int64_t{Reach}) && sql->Next(); ++seen)
    if (CurrentRowIs(Record)) return true;
  return false;
}

// ---- pending long values ------------------------------------------------------------------

TQuernBlobStream* TQuernDataset::PendingValue(int FieldNo, bool Create) {
  // One value per field number, shared by the streams opened on that field during an edit, so a
  // second stream sees what the first one wrote. Without Create a missing value answers null.
  auto known = FPendingValues.find(FieldNo);
  if (known != FPendingValues.end()) return known->second.get();
  if (!Create) return nullptr;
  return (FPendingValues[FieldNo] = std::make_unique<TPendingValue>()).get();
}

void TQuernDataset::DropPendingValues() {
  if (FPendingValues.empty()) return;
  // Works on a copy of the list because Detach removes the stream from it. Detaching comes before
  // the clear, since the streams hold plain pointers to these values.
  for (TQuernDatasetBlobStream* stream : std::vector<TQuernDatasetBlobStream*>(FFieldStreams))
    if (stream->FPending != nullptr) stream->Detach();
  FPendingValues.clear();
}

void TQuernDataset::SendPendingValues() {
  TQuernSQL* sql = QuernSQL();
  for (const auto& [fieldNo, value] : FPendingValues) {
    // A value that was not written to is left alone, so the column keeps what the server has.
    if (!value->Modified()) continue;
    const TQuernFieldDef* def = sql->FieldDefs()->GetItem(fieldNo - 1);
    if (def == nullptr) continue;
    TQuernBlobStream* column = sql->BlobManager()->BlobByName(def->Name);
    // Emptied first, so that a shorter new value does not keep the end of the old one; an empty
    // value then needs no write at all.
    column->Truncate();
    if (value->DataSize() > 0) column->Write(value->Memory(), value->DataSize());
  }
}

void TQuernDataset::AddFieldStream(TQuernDatasetBlobStream* Stream) { FFieldStreams.push_back(Stream); }

void TQuernDataset::RemoveFieldStream(TQuernDatasetBlobStream* Stream) noexcept {
  auto it = std::find(FFieldStreams.begin(), FFieldStreams.end(), Stream);
  if (it != FFieldStreams.end()) FFieldStreams.erase(it);
}

void TQuernDataset::DetachFieldStreams() noexcept {
  while (!FFieldStreams.empty()) FFieldStreams.back()->Detach();
}

// ---- searching ----------------------------------------------------------------------------

bool TQuernDataset::KeyNullsMatch(const std::string& KeyFields, const host::Variant& KeyValues) {
  // With an array the values are taken in turn from its lower bound, one for each name in
  // KeyFields; a single value is compared with each name. For a key of 0, a NULL column whose
  // image bytes happen to be zero passes Find, and is refused here.
  const bool several = host::VarIsArray(KeyValues);
  std::int32_t index = several ? host::VarArrayLowBound(KeyValues, 1) : 0;
  int pos = 1;
  while (pos <= static_cast<int>(KeyFields.size())) {
    const std::string name = QdbExtractFieldName(KeyFields, pos);
    const host::Variant value = several ? host::VarArrayGet(KeyValues, {index++}) : KeyValues;
    const bool keyIsNull = host::VarIsNull(value) || host::VarIsEmpty(value);
    if (QuernSQL()->IsFieldNull(host::Variant(name)) != keyIsNull) return false;
  }
  return true;
}

bool TQuernDataset::LocateRecord(std::string_view KeyFields, const host::Variant& KeyValues,
                                 host::TLocateOptions Options, bool SyncCursor) {
  CheckBrowseMode();
  CursorPosChanged();
  host::TRecordBuffer temp = TempBuffer();
  TQuernLocateOptions options;
  if (Options.Contains(host::loCaseInsensitive)) options.Include(nloCaseInsensitive);
  if (Options.Contains(host::loPartialKey)) options.Include(nloPartialKey);
  TQuernSQL* sql = QuernSQL();
  const std::string fields(KeyFields);
  sql->First();
  bool found = sql->Find(fields, {KeyValues}, options);
  // Find compares image bytes only; a row is a match when its NULLs are where the
  // key has Nulls as well.
  while (found && !KeyNullsMatch(fields, KeyValues)) found = sql->Next() && sql->Find(fields, {KeyValues}, options);
  if (!found) return false;
  // Locate wants the statement left on the match. Lookup must not move the dataset, so the row is
  // copied into the temporary buffer instead, where Lookup calculates the remaining fields.
  if (SyncCursor) return sql->MoveTo(sql->CurrentRow());
  std::memcpy(temp, sql->RecordBuffer(), static_cast<std::size_t>(sql->RecordSize()));
  std::memcpy(temp + FNullOffset, sql->NullBuffer(), static_cast<std::size_t>(sql->NullBufferSize()));
  return true;
}

bool TQuernDataset::Locate(std::string_view KeyFields, const host::Variant& KeyValues, host::TLocateOptions Options) {
  DoBeforeScroll();
  const bool found = LocateRecord(KeyFields, KeyValues, Options, true);
  if (found) {
    // Rebuilds the host's buffers around the row the statement now stands on.
    Resync({host::rmExact, host::rmCenter});
    DoAfterScroll();
  } else if (FAtLast) {
    QuernSQL()->MoveToLast();
  }
  return found;
}

host::Variant TQuernDataset::Lookup(std::string_view KeyFields, const host::Variant& KeyValues,
                                    std::string_view ResultFields) {
  host::Variant result = host::Null();
  if (LocateRecord(KeyFields, KeyValues, {}, false)) {
    // In this state GetActiveRecBuf answers the calculation buffer, so that the field values come
    // from the found row and not from the active record. The former state is restored on both
    // paths.
    const host::TDataSetState saved = SetTempState(host::dsCalcFields);
    try {
      CalculateFields(TempBuffer());
      result = FieldValues(ResultFields);
    } catch (...) {
      RestoreState(saved);
      throw;
    }
    RestoreState(saved);
  }
  if (FAtLast) QuernSQL()->MoveToLast();
  return result;
}

// ---- stored procedures ------------------------------------------------------------------

TQuernParamDataType QuernDomainDataType(std::int32_t Domain) {
  static constexpr TQuernParamDataType kTypes[30] = {
      ntUnknown, ntInteger, ntInteger, ntFloat,   ntFloat,   ntDate,    ntString,  ntString,  ntString,  ntMemo,
      ntBinary,  ntBlob,    ntDateTime, ntTime,   ntUnknown, ntUnknown, ntUnknown, ntUnknown, ntInteger, ntFloat,
      ntInteger, ntInteger, ntFloat,   ntBoolean, ntUnknown, ntUnknown, ntInteger, ntBinary,  ntUnknown, ntUnknown};
  // A number outside the table gives ntUnknown instead of reading past it. PrepareSQL refuses a
  // parameter of that type, so the application has to declare it.
  return Domain >= 0 && Domain < 30 ? kTypes[Domain] : ntUnknown;
}

void TQuernCustomStoredProc::SetProcName(const std::string& Value) {
  // While a form file is read the name is just stored, so that parameters and text read from the
  // same file are not cleared.
  if (ComponentState().Contains(host::csReading)) {
    FStoredProcName = Value;
    return;
  }
  CheckInactive();
  if (Value == FStoredProcName) return;
  const std::string trimmed = host::Trim(Value);
  if (trimmed == FStoredProcName) return;
  FStoredProcName = trimmed;
  // Unprepared first, then emptied: an empty parameter list makes the next prepare read the new
  // procedure's parameters from the catalogue.
  SetPrepared(false);
  Params()->Clear();
  SQL()->Clear();
}

// Works as ExecSQL does, with a flag of its own; output values are in the parameters when it
// returns, because GetCursor fetches them before the flag is cleared.
void TQuernCustomStoredProc::ExecProc() {
  CheckInactive();
  SetDBFlag(dfExecProc, true);
  try {
    CreateCursor(false);
  } catch (...) {
    SetDBFlag(dfExecProc, false);
    throw;
  }
  SetDBFlag(dfExecProc, false);
}

void TQuernCustomStoredProc::CopyParams(TQuernParams* Dest) {
  // A list that is already known is copied without asking the server, including parameters the
  // application declared itself.
  if (Prepared() || Params()->Count() > 0) {
    Dest->Assign(Params());
    return;
  }
  // Read from the catalogue without preparing the call on the server.
  SetDescribeOnly(true);
  try {
    Prepare();
    Dest->Assign(Params());
  } catch (...) {
    UnPrepare();
    SetDescribeOnly(false);
    throw;
  }
  UnPrepare();
  SetDescribeOnly(false);
}

void TQuernCustomStoredProc::SetParamsList(TQuernParams* Value) {
  CheckInactive();
  if (Prepared()) {
    // The call text is built from the parameter list, so a new list needs a new prepare.
    // SetPrepared leaves the flags alone, and the session stays held in between.
    SetPrepared(false);
    Params()->Assign(Value);
    SetPrepared(true);
  } else {
    Params()->Assign(Value);
  }
}

// The text of a procedure is generated by SetServerParams in the middle of a prepare.
// Disconnecting or rebuilding parameters at that point, as the base does, would undo the prepare,
// so just the text is taken over.
void TQuernCustomStoredProc::QueryChanged(host::TObject*) { SetStatementText(SQL()->Text()); }

// Refuses an incomplete declaration before the server sees the call: each parameter needs a data
// type and a direction, and at most one may be the result.
void TQuernCustomStoredProc::PrepareSQL(const std::string& Text) {
  int results = 0;
  for (int i = 0; i < Params()->Count(); ++i) {
    TQuernParam* p = Params()->GetParam(i);
    if (p->DataType() == ntUnknown)
      host::DatabaseErrorFmt(QdbLoadMessage(SQdbNoParameterValue), {p->Alias()}, this);
    if (p->ParamType() == nptUnknown) host::DatabaseErrorFmt(QdbLoadMessage(SQdbNoParameterType), {p->Alias()}, this);
    if (p->ParamType() == nptResult) ++results;
  }
  if (results > 1) DatasetError(SQdbTooManyResultProcParams, this);
  TQuernDataset::PrepareSQL(Text);
}

// Needs a procedure name instead of an SQL text, and does not fill parameters from a data source
// as the base does.
void TQuernCustomStoredProc::CreateCursor(bool GenHandle) {
  if (FStoredProcName.empty()) DatasetError(SQdbNoStoredProcName, this);
  SetPrepared(true);
  GetCursor(GenHandle);
}

void TQuernCustomStoredProc::GetCursor(bool GenHandle) {
  // The call leaves out what has no value only when it runs: a prepare cannot know
  // which values will be given. When that changes the call text, it is prepared again.
  FLeftOut = LeftOutParams();
  try {
    const std::string prepared = StatementText();
    SetServerParams();
    // If just the first of two inputs a and b has a value, the arguments :a,:b shrink to :a. The
    // old statement is then freed, and the base GetCursor prepares the new text. An unchanged text
    // keeps its prepare.
    if (StatementText() != prepared) FreeStatement();
    TQuernDataset::GetCursor(GenHandle);
  } catch (...) {
    FLeftOut.clear();
    throw;
  }
  // Outside a run the list must be empty, so that the next prepare builds the call with its full
  // arguments again. The results are read after that, once the statement has run.
  FLeftOut.clear();
  GetResults();
}

// Marks the parameters a run leaves out. With a given and b and c unset, lastGiven is 0 and b and
// c are marked; with a unset and b given, a cannot be dropped by position and raises. An
// input-output parameter counts as given even without a value.
std::vector<bool> TQuernCustomStoredProc::LeftOutParams() {
  const int count = Params()->Count();
  const auto unsetInput = [](const TQuernParam* p) { return p->ParamType() == nptInput && !p->HasValue(); };
  // Arguments go by position: only those after the last one given can be left out.
  int lastGiven = -1;
  for (int i = 0; i < count; ++i) {
    const TQuernParam* p = Params()->GetParam(i);
    if ((p->ParamType() == nptInput && p->HasValue()) || p->ParamType() == nptInputOutput) lastGiven = i;
  }
  std::vector<bool> leftOut(static_cast<std::size_t>(count), false);
  bool inputLeftOut = false;
  for (int i = 0; i < count; ++i) {
    const TQuernParam* p = Params()->GetParam(i);
    if (!unsetInput(p)) continue;
    if (i < lastGiven) host::DatabaseErrorFmt(QdbLoadMessage(SQdbNoParameterValue), {p->Alias()}, this);
    inputLeftOut = true;
  }
  // When no input is missing nothing is left out, not even trailing outputs, so the full call
  // stays as prepared.
  if (!inputLeftOut) return leftOut;
  // Outputs behind them are left out too (their values still come back by name).
  for (int i = lastGiven + 1; i < count; ++i) {
    const TQuernParam* p = Params()->GetParam(i);
    leftOut[static_cast<std::size_t>(i)] = unsetInput(p) || p->ParamType() == nptOutput;
  }
  return leftOut;
}

bool TQuernCustomStoredProc::LeftOut(int Index) const {
  // FLeftOut is empty except during a run, so every parameter then counts as part of the call.
  return static_cast<std::size_t>(Index) < FLeftOut.size() && FLeftOut[static_cast<std::size_t>(Index)];
}

host::Variant TQuernCustomStoredProc::InputValues() {
  std::vector<host::Variant> values;
  for (int i = 0; i < Params()->Count(); ++i) {
    const TQuernParam* p = Params()->GetParam(i);
    // Skips the kinds from nptOutput on, which relies on the order of the enumeration. The values
    // must line up with the markers in the call, hence the same LeftOut test as in
    // SetServerParams. An input-output parameter without a value is sent as Null.
    if (p->ParamType() >= nptOutput || LeftOut(i)) continue;
    values.push_back(p->IsNull() || !p->HasValue() ? host::Null() : p->GetAsVariant());
  }
  if (values.empty()) return host::Null();
  return host::VarArrayOf(values);
}

void TQuernCustomStoredProc::CreateParamDesc() {
  std::unique_ptr<TQuernSQL> catalogue(CreateQuernSQL());
  catalogue->SetSession(GetSession());
  catalogue->SetWantExceptions(false);
  // The catalogue is searched by the bare name, so what stands before the first dot is cut off:
  // owner.proc becomes proc. The full name stays in FStoredProcName.
  const std::size_t dot = FStoredProcName.find('.');
  const std::string name = dot == std::string::npos ? FStoredProcName : FStoredProcName.substr(dot + 1);
  if (catalogue->Open(QuerySPParamList(), {host::Variant(name)}, true)) {
    while (catalogue->Next()) {
      const auto direction = catalogue->GetFieldValue(host::Variant("parm_type")).AsInteger();
      if (direction == 0) continue;
      std::string parmName = catalogue->GetFieldValue(host::Variant("parm_name")).AsString();
      if (!parmName.empty() && parmName.front() == '@') parmName.erase(0, 1);
      const TQuernParamDataType type =
          QuernDomainDataType(catalogue->GetFieldValue(host::Variant("data_type")).AsInteger());
      // A name shared by several routines (overloads, or one per owner) lists the
      // parameters of each: one they agree on is taken once, one they disagree on
      // leaves the choice to the application, which declares the parameters.
      if (const TQuernParam* known = ParamNamed(*Params(), parmName)) {
        if (known->ParamType() == direction && known->DataType() == type) continue;
        catalogue->Close();
        // The partly read list must not survive, because SetPrepared skips the catalogue when
        // parameters exist and would go on with the wrong ones.
        Params()->Clear();
        host::DatabaseErrorFmt(QdbLoadMessage(SQdbStoredProcAmbiguous), {FStoredProcName, parmName}, this);
      }
      auto* param = new TQuernParam(Params(), parmName);
      param->SetAlias(parmName);
      param->SetDataType(type);
      param->SetParamType(static_cast<TQuernParamType>(direction));
    }
    catalogue->Close();
  }
  SetServerParams();
}

// Builds the call from the parameters not left out. A result r with arguments a and b gives ":r"
// and ":a,:b" for BuildSPCallStatement. The old text is cleared first, so that without a procedure
// name the text stays empty.
void TQuernCustomStoredProc::SetServerParams() {
  std::string result;
  std::string arguments;
  for (int i = 0; i < Params()->Count(); ++i) {
    TQuernParam* p = Params()->GetParam(i);
    if (LeftOut(i)) continue;
    switch (p->ParamType()) {
      case nptResult: result = ":" + p->Alias(); break;
      case nptUnknown: break;
      default: arguments += (arguments.empty() ? ":" : ",:") + p->Alias(); break;
    }
  }
  SetStatementText({});
  SQL()->Clear();
  if (!FStoredProcName.empty()) BuildSPCallStatement(result, arguments);
}

void TQuernCustomStoredProc::GetResults() {
  TQuernSQL* sql = QuernSQL();
  TQuernVariableDefs* outputs = sql->OutVariables();
  // A call without bound outputs leaves the parameters as they were.
  if (outputs == nullptr || !outputs->Bound) return;
  for (int i = 0; i < Params()->Count(); ++i) {
    TQuernParam* p = Params()->GetParam(i);
    const TQuernParamType direction = p->ParamType();
    if (direction != nptInputOutput && direction != nptOutput && direction != nptResult) continue;
    // Matched by alias, the name used for the marker in the call. An output the statement does not
    // know keeps its value.
    const TQuernFieldDef* def = outputs->FieldByName(p->Alias());
    if (def == nullptr) continue;
    // Through the statement, which knows the driver's formats of dates, times and
    // Booleans, and which output came back NULL.
    const host::Variant value = sql->GetOutVar(host::Variant(p->Alias()));
    if (host::VarIsNull(value)) {
      p->Clear();
      continue;
    }
    // A bigint, decimal or time stamp output keeps its exact kind: a number or date of
    // the parameter's declared type would round it.
    const host::TVarType kind = host::VarType(value);
    if (p->DataType() != ntString && p->DataType() != ntMemo &&
        (kind == host::varInt64 || kind == host::varFMTBcd || host::VarIsSQLTimeStamp(value))) {
      p->SetAsVariant(value);
      continue;
    }
    switch (p->DataType()) {
      case ntString:
      case ntMemo: {
        // Text is taken from the raw output buffer, up to its terminator and at most 32767 bytes,
        // and converted in place from the OEM code page when the session asks for it. The extra
        // byte passed to SetData is the terminator.
        const auto* bytes = reinterpret_cast<const char*>(outputs->Buffer() + def->Offset);
        std::string text(bytes, strnlen(bytes, static_cast<std::size_t>(std::min(def->Size, 32767))));
        if (TQuernSession* session = GetSession())
          session->TranslateChar(text.data(), text.data(), static_cast<int>(text.size()), false);
        p->SetData(text.c_str(), text.size() + 1);
        break;
      }
      case ntInteger: p->SetAsInteger(value.AsInteger()); break;
      case ntFloat:
      case ntCurrency: p->SetAsFloat(value.AsDouble()); break;
      case ntDate: p->SetAsDate(value.AsDate()); break;
      case ntTime: p->SetAsTime(value.AsDate()); break;
      case ntDateTime: p->SetAsDateTime(value.AsDate()); break;
      case ntBoolean: p->SetAsBoolean(value.AsBoolean()); break;
      default: p->SetData(outputs->Buffer() + def->Offset, static_cast<std::size_t>(def->Size)); break;
    }
  }
}

// ---- field streams ----------------------------------------------------------------------

TQuernDatasetBlobStream::TQuernDatasetBlobStream(host::TBlobField* Field, host::TBlobStreamMode Mode)
    : FField(Field), FDataset(dynamic_cast<TQuernDataset*>(Field->DataSet())), FMode(Mode), FFieldNo(Field->FieldNo()) {
  if (FDataset == nullptr) throw host::EInvalidOperation("Invalid class typecast");
  FRecBuf = FDataset->GetActiveRecBuf();
  // Without a record the stream stays closed: FOpened is false, and reads, writes and seeks answer
  // 0.
  if (FRecBuf == nullptr) return;
  if (!FField->Modified() && FMode == host::bmWrite) CheckWritable();
  FBlobStream = FDataset->QuernSQL()->BlobManager()->BlobByName(FField->FieldName());
  const host::TDataSetState state = FDataset->State();
  const bool editing = (state == host::dsEdit || state == host::dsInsert) && FRecBuf == FDataset->ActiveBuffer();
  if (editing) {
    // The record being edited keeps its own value, so that reading other records
    // (which moves the statement and empties its streams) cannot lose it.
    const bool known = FDataset->PendingValue(FFieldNo, false) != nullptr;
    // A read stream does not create a pending value: it reads one that an earlier stream left, or
    // else the stored column. Write and read-write streams create it when it is missing.
    FPending = FDataset->PendingValue(FFieldNo, FMode != host::bmRead);
    if (FPending != nullptr && !known && FMode == host::bmReadWrite && state == host::dsEdit && !GetIsNull()) {
      // A read-write stream changes the stored value, so it starts from it.
      std::vector<std::uint8_t> stored(static_cast<std::size_t>(std::max(FBlobStream->GetBlobSize(), 0)));
      FBlobStream->Seek(0, host::soFromBeginning);
      std::size_t got = 0;
      // A single read may deliver less than was asked for, so it is repeated until the value is
      // complete or nothing more comes; the vector is then cut to what arrived.
      while (got < stored.size()) {
        const std::int64_t n = FBlobStream->Read(stored.data() + got, static_cast<std::int64_t>(stored.size() - got));
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
      }
      stored.resize(got);
      static_cast<TPendingValue*>(FPending)->Start(std::move(stored));
    }
  }
  // Must be set before the calls below, since Truncate and Seek do nothing on a closed stream.
  // Write mode starts from an empty value, the other modes at the beginning of the present one.
  FOpened = true;
  FDataset->AddFieldStream(this);
  if (FMode == host::bmWrite)
    Truncate();
  else
    Seek(0, host::soFromBeginning);
}

TQuernDatasetBlobStream::~TQuernDatasetBlobStream() {
  if (FDataset == nullptr) return;
  FDataset->RemoveFieldStream(this);
  // The field change is announced once, when the stream goes, and not at each write. A stream that
  // was detached or not written to announces nothing.
  if (!FOpened || !FWritten) return;
  try {
    FField->SetModified(true);
    FDataset->DataEvent(host::deFieldChange, reinterpret_cast<intptr_t>(FField));
  } catch (...) {
    FDataset->InternalHandleException();
  }
}

// Cuts the ties to the dataset but leaves the object to its owner. Later calls see FOpened false
// and answer 0, and the destructor finds no dataset and returns.
void TQuernDatasetBlobStream::Detach() noexcept {
  if (FDataset != nullptr) FDataset->RemoveFieldStream(this);
  FDataset = nullptr;
  FOpened = false;
  FBlobStream = nullptr;
  FPending = nullptr;
}

void TQuernDatasetBlobStream::CheckWritable() {
  if (FField->ReadOnly()) host::DatabaseErrorFmt(host::SFieldReadOnly, {FField->DisplayName()}, FDataset);
  if (FDataset->State() != host::dsEdit && FDataset->State() != host::dsInsert)
    host::DatabaseError(host::SNotEditing, FDataset);
}

// Reads the indicator in the record buffer and not in the statement, so that a value set to NULL
// during the edit counts at once.
bool TQuernDatasetBlobStream::GetIsNull() {
  return FDataset->QuernSQL()->GetNullIndicator(reinterpret_cast<std::uint8_t*>(FRecBuf + FDataset->NullOffset()),
                                                FFieldNo - 1);
}

void TQuernDatasetBlobStream::SetIsNull(bool Value) {
  FDataset->QuernSQL()->PutNullIndicator(reinterpret_cast<std::uint8_t*>(FRecBuf + FDataset->NullOffset()),
                                         FFieldNo - 1, Value);
}

std::int64_t TQuernDatasetBlobStream::Read(void* Buffer, std::int64_t Count) {
  if (!FOpened || GetIsNull()) return 0;
  TQuernBlobStream* source = Source();
  // The source may be shared with other streams on the same field, so its position cannot be
  // trusted between calls; each stream keeps its own in FPosition and sets it before it reads.
  source->Seek(FPosition, host::soFromBeginning);
  const std::int64_t n = source->Read(Buffer, Count);
  if (n > 0) FPosition += n;
  if (FField->Transliterate() && n > 0) {
    if (TQuernSession* session = FDataset->GetSession()) {
      auto* text = static_cast<char*>(Buffer);
      session->TranslateChar(text, text, static_cast<int>(n), false);
    }
  }
  return n;
}

std::int64_t TQuernDatasetBlobStream::Write(const void* Buffer, std::int64_t Count) {
  if (!FOpened) return 0;
  // Only the record being edited takes a value (a browsing stream would change the
  // statement's row, which the next move forgets).
  if (FPending == nullptr) {
    if (FMode == host::bmRead) return 0;
    CheckWritable();
    return 0;
  }
  if (FField->ReadOnly()) host::DatabaseErrorFmt(host::SFieldReadOnly, {FField->DisplayName()}, FDataset);
  if (FField->Transliterate() && Count > 0) {
    if (TQuernSession* session = FDataset->GetSession()) {
      auto* text = static_cast<char*>(const_cast<void*>(Buffer));
      session->TranslateChar(text, text, static_cast<int>(Count), true);
    }
  }
  FPending->Seek(FPosition, host::soFromBeginning);
  const std::int64_t n = FPending->Write(Buffer, Count);
  if (n > 0) {
    FPosition += n;
    FWritten = true;
  }
  // The indicator follows the content: a value with data is not NULL, and one left empty goes to
  // the server as NULL.
  SetIsNull(FPending->Empty());
  return n;
}

std::int64_t TQuernDatasetBlobStream::Seek(std::int64_t Offset, host::TSeekOrigin Origin) {
  if (!FOpened) return 0;
  if (Origin == host::soFromEnd && GetIsNull()) return 0;
  TQuernBlobStream* source = Source();
  // Puts the source at this stream's own position first, so that an offset from the current
  // position counts from where this stream stands.
  source->Seek(FPosition, host::soFromBeginning);
  FPosition = source->Seek(Offset, Origin);
  return FPosition;
}

void TQuernDatasetBlobStream::Truncate() {
  if (!FOpened) return;
  // On a record that is not being edited this raises when the field is read-only or the dataset is
  // not editing; otherwise it returns with nothing changed.
  if (FPending == nullptr) {
    CheckWritable();
    return;
  }
  FPending->Truncate();
  FPosition = 0;
  FWritten = true;
  SetIsNull(FPending->Empty());
}

// ---- published properties ---------------------------------------------------------------

namespace {

// The constant exists to run this function once, during static initialization, so the properties
// are registered without a call from the application. The base class is registered before the two
// classes that name it as their parent.
const bool published = [] {
  using D = TQuernDataset;
  host::TPublisher<D, host::TDataSet>()
      .Persistent("Params", [](D& d) -> TQuernParams* { return d.Params(); })
      .Component<TQuernSession>(
          "Session", [](D& d) { return d.GetSession(); }, [](D& d, TQuernSession* s) { d.SetSession(s); });
  using Q = TQuernCustomDataset;
  host::TPublisher<Q, D>()
      .Component<host::TDataSource>(
          "DataSource", [](Q& q) { return q.GetDataSource(); }, [](Q& q, host::TDataSource* s) { q.SetDataSource(s); })
      .Boolean(
          "ParamCheck", [](Q& q) { return q.ParamCheck(); }, [](Q& q, bool v) { q.SetParamCheck(v); }, true)
      .Boolean(
          "ReadOnly", [](Q& q) { return q.ReadOnly(); }, [](Q& q, bool v) { q.SetReadOnly(v); }, true)
      .Persistent("SQL", [](Q& q) -> host::TPersistent* { return q.SQL(); });
  using P = TQuernCustomStoredProc;
  host::TPublisher<P, D>().String(
      "StoredProcName", [](P& p) { return p.StoredProcName(); }, [](P& p, const std::string& v) { p.SetProcName(v); });
  return true;
}();

}  // namespace

}  // namespace qdb
