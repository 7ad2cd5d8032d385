#include "asa/QdbAsaSession.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <strings.h>
#include <sys/stat.h>
#include <type_traits>
#include <utility>
#include <vector>

#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaMessages.h"
#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaThunks_p.h"
#include "core/QdbMessages.h"
#include "host/CodePages.h"
#include "host/Platform.h"
#include "host/Properties.h"
#include "host/SysUtils.h"
#include "qdb_esql.h"

namespace qdb {

EAsaException::~EAsaException() = default;

namespace {

constexpr size_t kSqlcaSize = sizeof(SQLCA);
// Check reads the subclass text from this byte of the SQLCA and stops at kSqlcaSize at the latest,
// so the text needs no terminator.
constexpr size_t kSubclassOffset = 130;
constexpr int32_t kErrEngineRunning = -96;   // the engine answered the start: it runs already
constexpr int32_t kErrNoEngine = -100;       // no engine of that name answers
constexpr int32_t kErrNoDatabase = -83;      // the database is not running on the engine
constexpr int32_t kErrDatabaseFailed = -77;  // the database could not be reached
constexpr int32_t kErrNoServer = -75;        // no server process found
constexpr int32_t kErrAlreadyRunning = -816; // the database runs already
// This code and the next make Check close a connected session instead of just reporting the error.
constexpr int32_t kErrConnectionLost = -101;
constexpr int32_t kErrConnectionDropped = -308;
// A positive code is a warning: Check returns false for it but never raises, so NeedQuotes has to
// look at the code itself.
constexpr int32_t kWarnNeedsQuotes = 200;

// Indexed by TAsaTransIsolation. The null entry belongs to atUnchanged, for which
// SetTransIsolation sends no option, so it never reaches SetOption.
const char* const kIsolationLevels[] = {nullptr, "0", "1", "2", "3"};

TAsaProcs& Procs() { return AsaLibrary().Procs; }

// The folder named for the library must be one: checked without making it the current
// folder, which belongs to the whole process (every thread's relative paths hang on it).
bool IsFolder(const std::string& path, int& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
    return false;
  }
  error = ENOTDIR;
  return S_ISDIR(st.st_mode);
}

// A descriptor for one string variable over a caller's buffer.
TAsaDescriptor StringDescriptor(char* data, int16_t length) {
  // The library allocates the descriptor, so its procedures must be loaded by now; TAsaDescriptor
  // gives it back through the free function matching alloc_sqlda.
  TAsaDescriptor da(Procs().alloc_sqlda(1));
  if (!da) return da;
  da->sqld = da->sqln;
  da->sqlvar[0].sqltype = DT_STRING;
  da->sqlvar[0].sqllen = length;
  // The descriptor only points at the buffer and does not own it, so the buffer must outlive the
  // library call that uses the descriptor.
  da->sqlvar[0].sqldata = data;
  return da;
}

std::string FileNamePart(const std::string& path) {
  // Both kinds of slash and the drive colon end the folder part, whatever platform this runs on:
  // C:\data\sales.db gives sales.db, and a bare name comes back whole.
  const size_t sep = path.find_last_of("\\:/");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool IsBlank(const std::string& s) { return host::Trim(s).empty(); }

// The character set of host strings, for the client library, when it is not the one the
// library takes by default (the locale's, as the host does) and ClientParams names none.
std::string CharsetPiece(const std::string& clientParams) {
  if (host::AnsiCodePage() == host::LocaleCodePage()) return {};
  const std::string params = host::LowerCase(clientParams);
  for (const char* key : {"cs", "charset"}) {
    for (size_t at = params.find(key); at != std::string::npos; at = params.find(key, at + 1)) {
      size_t end = at + std::char_traits<char>::length(key);
      while (end < params.size() && params[end] == ' ') ++end;
      const bool starts = at == 0 || params[at - 1] == ';' || params[at - 1] == ' ';
      if (starts && end < params.size() && params[end] == '=') return {};
    }
  }
  return std::string("cs=") + host::CodePageName(host::AnsiCodePage());
}

// One key=value piece with the value in double quotes (inner quotes doubled), so that
// ';', quotes and blanks in a name or password stay part of it; an empty value stays bare.
std::string Piece(const char* key, const std::string& value) {
  // For key dbn and value a"b;c the result is dbn="a""b;c", while an empty value gives just dbn=
  // without quotes.
  std::string piece = std::string(key) + '=';
  if (value.empty()) return piece;
  piece += '"';
  for (char c : value) {
    piece += c;
    if (c == '"') piece += '"';
  }
  return piece + '"';
}

// Whether the connection parameters name one of Keys (any case). A quoted value and the
// parenthesised list of links=tcpip(host=...;port=...) hide their ';' and '='.
bool NamesParameter(const std::string& params, std::initializer_list<const char*> keys) {
  size_t start = 0;
  char quote = '\0';
  int depth = 0;
  bool atKey = true;
  for (size_t i = 0; i <= params.size(); ++i) {
    const char c = i < params.size() ? params[i] : ';';
    if (quote) {
      if (c == quote) quote = '\0';
    } else if (!atKey && (c == '"' || c == '\'')) {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth > 0) --depth;
    } else if (depth == 0 && atKey && c == '=') {
      const std::string key = host::Trim(params.substr(start, i - start));
      for (const char* k : keys)
        if (strcasecmp(key.c_str(), k) == 0) return true;
      atKey = false;
    } else if (depth == 0 && c == ';') {
      start = i + 1;
      atKey = true;
    }
  }
  return false;
}

// A piece the session derives (from its login properties) unless the caller's
// ClientParams name it themselves: a later key wins in the client library, so the
// derived piece, even an empty one, would override what the caller wrote.
std::string DerivedPiece(const std::string& clientParams, std::initializer_list<const char*> keys,
                         const std::string& value) {
  return NamesParameter(clientParams, keys) ? std::string() : Piece(*keys.begin(), value);
}

constexpr std::initializer_list<const char*> kDatabaseNameKeys = {"dbn", "databasename"};
constexpr std::initializer_list<const char*> kDatabaseFileKeys = {"dbf", "databasefile"};

// The value at the start of Text up to its ';', without the quotes Piece puts around it.
std::string UnquotedValue(const std::string& text) {
  // The first character decides the form. A bare demo;links=x gives demo; a quoted "a""b;c";uid=x
  // gives a"b;c, because a doubled quote stands for one and a ';' inside quotes is ordinary text.
  // A missing closing quote takes the rest of the text.
  const char quote = text.empty() ? '\0' : text[0];
  if (quote != '"' && quote != '\'') return text.substr(0, text.find(';'));
  std::string value;
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] != quote) {
      value += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      value += quote;
      ++i;
    } else {
      break;
    }
  }
  return value;
}

}  // namespace

TAsaSession::TAsaSession(host::TComponent* AOwner)
    : TQuernSession(AOwner),
      ownSqlca_(std::make_unique<SQLCA>()),
      statementPool_(std::make_unique<TAsaStatementPool>(32767)) {
  // Points currentSqlca_ at ownSqlca_, which the initializer list has already created; Check and
  // the server operations read through that pointer.
  InternalSetHandle(nullptr);
  SetLibraryFile("libdblib7.so");
}

// ReleaseSession has to be called here: when the base destructor runs, ownSqlca_ and
// statementPool_ are gone and virtual calls no longer reach this class.
TAsaSession::~TAsaSession() { ReleaseSession(); }

// ---- properties -------------------------------------------------------------------

void TAsaSession::SetServerParams(const std::string& Value) {
  if (Value != serverParams_) serverParams_ = Value;
}

void TAsaSession::SetServerType(TAsaServerType Value) {
  // Setting the same type again must not cost an open connection. A real change closes it, except
  // while the properties are being loaded, because the type decides how the next open connects.
  if (Value == serverType_) return;
  if (!ComponentState().Contains(host::csReading)) Close();
  serverType_ = Value;
}

void TAsaSession::SetTransIsolation(TAsaTransIsolation Value) {
  // atUnchanged sends nothing, so the connection keeps whatever level it has. A value set while
  // loading or disconnected is only stored, and InternalOpenDatabase passes it through here again.
  if (!ComponentState().Contains(host::csReading) && Connected() && Value != atUnchanged)
    SetOption("isolation_level", kIsolationLevels[Value]);
  transIsolation_ = Value;
}

void TAsaSession::SetWantRowCounts(bool Value) {
  std::string current;
  // The current setting is read first and written only when it differs. If it cannot be read and
  // exceptions are off, nothing is sent but the wish is still stored.
  if (!ComponentState().Contains(host::csReading) && Connected() && GetOption("row_counts", current)) {
    const char* wanted = Value ? "ON" : "OFF";
    if (current != wanted) SetOption("row_counts", wanted);
  }
  wantRowCounts_ = Value;
}

// ---- connection strings -------------------------------------------------------------

std::string TAsaSession::DatabaseBaseName() const { return QdbExtractFilePrefix(FileNamePart(LoginDatabase())); }

// An explicit engine name wins; otherwise the engine is taken to be named after the database file.
// With neither, the result is empty and the string names no engine.
std::string TAsaSession::GetEngineParam() const {
  // Blanks around a name never counted: the library drops them from a bare value.
  if (!IsBlank(loginEngineName_)) return Piece("eng", host::Trim(loginEngineName_));
  const std::string base = DatabaseBaseName();
  return base.empty() ? std::string() : Piece("eng", base);
}

std::string TAsaSession::GetStartDatabaseParams() const {
  std::string s = GetEngineParam();
  QdbConcateEmptyField(s, ";", Piece("dbf", LoginDatabase()));
  QdbConcateEmptyField(s, ";", Piece("dbn", DatabaseBaseName()));
  return s;
}

std::string TAsaSession::GetStartRemoteParams() const {
  std::string s = GetEngineParam();
  QdbConcateEmptyField(s, ";", clientParams_);
  QdbConcateEmptyField(s, ";", DerivedPiece(clientParams_, kDatabaseFileKeys, LoginDatabase()));
  QdbConcateEmptyField(s, ";", DerivedPiece(clientParams_, kDatabaseNameKeys, DatabaseBaseName()));
  return s;
}

std::string TAsaSession::GetStopRemoteParams() const {
  std::string s = GetEngineParam();
  QdbConcateEmptyField(s, ";", clientParams_);
  QdbConcateEmptyField(s, ";", DerivedPiece(clientParams_, kDatabaseFileKeys, FileNamePart(LoginDatabase())));
  QdbConcateEmptyField(s, ";", DerivedPiece(clientParams_, kDatabaseNameKeys, DatabaseBaseName()));
  return s;
}

std::string TAsaSession::GetConnectEngineParams() const {
  std::string s = GetEngineParam();
  QdbConcateEmptyField(s, ";", clientParams_);
  QdbConcateEmptyField(s, ";", CharsetPiece(clientParams_));
  return s;
}

std::string TAsaSession::GetConnectDatabaseParams() const {
  // The database file goes with the connect, so that the library reaches that file (or
  // says why not) and never another database that runs under the same name.
  std::string s = GetEngineParam();
  if (!IsBlank(LoginDatabase()))
    QdbConcateEmptyField(s, ";", DerivedPiece(clientParams_, kDatabaseFileKeys, LoginDatabase()));
  QdbConcateEmptyField(s, ";", clientParams_);
  QdbConcateEmptyField(s, ";", CharsetPiece(clientParams_));
  QdbConcateEmptyField(s, ";", DerivedPiece(clientParams_, kDatabaseNameKeys, DatabaseBaseName()));
  QdbConcateEmptyField(s, ";", DerivedPiece(clientParams_, {"uid", "userid"}, LoginUser()));
  QdbConcateEmptyField(s, ";", DerivedPiece(clientParams_, {"pwd", "password"}, LoginPassword()));
  return s;
}

// The connection strings reach the library as C strings, so a NUL inside a value would cut off
// everything behind it: a password of ab, NUL, cd would end the string at pwd="ab with its quote
// still open. This must run before any string is sent; the first offending property is named in
// the error.
void TAsaSession::NulFreeParamsNeeded() {
  const std::pair<const char*, const std::string*> properties[] = {
      {"LoginDatabase", &LoginDatabase()}, {"LoginEngineName", &loginEngineName_}, {"LoginUser", &LoginUser()},
      {"LoginPassword", &LoginPassword()}, {"ClientParams", &clientParams_},       {"ServerParams", &serverParams_}};
  for (const auto& [name, value] : properties) {
    if (value->find('\0') != std::string::npos)
      RaiseLastError<EAsaException>(QdbFormatMessage(QDBASA_ERR_NUL_IN_PARAMETER, name), 0);
  }
}

// ---- the library --------------------------------------------------------------------

std::mutex* TAsaSession::LibraryLock() { return &AsaLibrary().Lock; }

int TAsaSession::GetLibraryReferenceCount() { return AsaLibrary().ReferenceCount; }

void TAsaSession::SetLibraryReferenceCount(int Value) { AsaLibrary().ReferenceCount = Value; }

void TAsaSession::InternalLoadLibrary() {
  const std::string& file = LibraryFile();
  std::string folder = host::Trim(LibraryPath());
  // The loader does not look in the current folder, so a library found is loaded by
  // its full name; with LibraryPath a name (also one with its own folder part) is
  // taken from that folder, an absolute one as it stands.
  std::string path;
  if (!folder.empty()) {
    if (folder.back() != '/') folder += '/';
    path = !file.empty() && file.front() == '/' ? file : folder + file;
  } else if (const std::string found = host::SearchPath(file); !found.empty()) {
    folder = host::ExtractFilePath(found);
    if (!folder.empty() && folder.back() != '/') folder += '/';
    path = found;
  } else {
    path = file;  // the loader's own search
  }

  if (int error = 0; !folder.empty() && !IsFolder(folder, error))
    RaiseLastError<EAsaException>(QdbLoadMessage(QUERN_ERR_LIB_PATH_NOT_FOUND) + " (" + folder + "," +
                                      host::SysErrorMessage(error) + ")",
                                  0);
  host::DynLibrary library;
  if (!library.Load(path))
    RaiseLastError<EAsaException>(
        QdbLoadMessage(QUERN_ERR_LIB_LOAD_FAILED) + " (" + file + "," + library.ErrorText() + ")", 0);
  AsaLibrary().Module = std::make_unique<host::DynLibrary>(std::move(library));
  AsaLibrary().Folder = folder;
  AsaLibrary().Path = path;
  SetLibraryDir(folder);
}

void TAsaSession::InternalUnLoadLibrary() {
  TAsaLibraryState& lib = AsaLibrary();
  if (!lib.Module) return;
  // The procedure table goes before the module, since its pointers lead into the module's code.
  InternalUnloadLoadProcs();
  lib.Module.reset();
  lib.Folder.clear();
  lib.Path.clear();
  SetLibraryDir("");
}

void TAsaSession::InternalLoadProcs() {
  host::DynLibrary* module = AsaLibrary().Module.get();
  // Without a module every lookup answers null. Routines that not every library has, such as
  // db_version_check, db_string_ping_server and db_locate_servers, are tested for null before they
  // are called.
  AsaLoadProcs([module](const char* name) { return module ? module->Symbol(name) : nullptr; });
}

void TAsaSession::InternalUnloadLoadProcs() { AsaUnloadProcs(); }

void TAsaSession::SetLibraryLoaded(bool Value) {
  TQuernSession::SetLibraryLoaded(Value);
  TAsaProcs& p = Procs();
  // Initialization and db_fini are done on the session's own SQLCA, not on a handle it may have
  // been given through InternalSetHandle.
  SQLCA* own = ownSqlca_.get();
  if (!Value) {
    p.db_fini(own);
    SetLibraryDir("");
    return;
  }
  // Every session sees the folder the library was found in, not only the one
  // that loaded it: connecting and the version read depend on it.
  SetLibraryDir(AsaLibrary().Folder);
  // A result of 0 is the failure here, the opposite of an sqlcode, so Check cannot judge this
  // call.
  if (p.db_init(own) == 0) RaiseLastError<EAsaException>(QdbLoadMessage(QUERN_ERR_LIB_INIT_FAILED), 0);
  // The calling form is what the loaded library answers it takes, whatever file name
  // it was loaded under: a copy or a link of a generation-7 library under another
  // name has only the short form, and the long one would crash it.
  if (!p.db_version_check)
    AsaSetGeneration(lgUnversioned, 4);
  else if (p.db_version_check(own, 7) != 0)
    AsaSetGeneration(lgVersion7, 7);
  else if (p.db_version_check(own, 6) != 0)
    AsaSetGeneration(lgVersion6, 6);
  else
    AsaSetGeneration(lgOlder, 4);
  // InternalSetHandle accepts a handle only if it begins with these five letters, so marking the
  // own SQLCA lets another session take it as its handle.
  std::memcpy(own->sqlcaid, "SQLCA", 5);
  own->sqlcabc = static_cast<int32_t>(kSqlcaSize);
}

// ---- connecting ---------------------------------------------------------------------

void TAsaSession::StartDatabaseEngine(bool& Started) {
  TAsaProcs& p = Procs();
  SQLCA* own = ownSqlca_.get();
  // The server parameters come first and the engine name follows. Versions 6 and 7 also get the
  // database in the same line, so one call starts both; older libraries need db_start_database as
  // a second step.
  std::string line = serverParams_;
  QdbConcateEmptyField(line, ";", GetEngineParam());
  const TAsaLibraryGeneration generation = AsaLibrary().Generation;
  const bool modern = generation == lgVersion6 || generation == lgVersion7;
  if (modern) {
    QdbConcateEmptyField(line, ";", Piece("dbf", LoginDatabase()));
    QdbConcateEmptyField(line, ";", Piece("dbn", DatabaseBaseName()));
  }
  p.db_start_engine(own, line.c_str());
  // Set only when this call really started the engine, and before any check can raise, so that
  // StartAndConnect knows whether there is an engine to stop.
  Started = own->sqlcode == 0;
  // An engine that was already running has ignored the database in the start line, so the database
  // is started on it separately. Older libraries always take this way, after any other engine
  // failure has been raised.
  if (own->sqlcode == kErrEngineRunning || !modern) {
    if (own->sqlcode != kErrEngineRunning) Check(nullptr, 0, 0, true);
    p.db_start_database(own, GetStartDatabaseParams().c_str());
    const int32_t code = own->sqlcode;
    // These outcomes are let through because the connect that follows decides whether the database
    // can be reached; -816, for instance, means it is running already. Other failures are raised
    // here.
    if (code != kErrDatabaseFailed && code != kErrNoDatabase && code != kErrNoEngine && code != kErrAlreadyRunning)
      Check(nullptr, 0, 0, true);
  } else {
    Check(nullptr, 0, 0, true);
  }
}

void TAsaSession::StartAndConnect() {
  TAsaProcs& p = Procs();
  SQLCA* own = ownSqlca_.get();
  bool started = false;
  try {
    StartDatabaseEngine(started);
    p.db_string_connect(own, GetConnectDatabaseParams().c_str());
    Check(nullptr, 0, 0, true);
  } catch (...) {
    // Only an engine started here is stopped; one that was running before may serve others. The
    // failure is already held in the exception, so it does not matter that this call overwrites
    // the SQLCA.
    if (started) p.db_stop_engine(own, GetEngineParam().c_str());
    throw;
  }
}

void TAsaSession::InternalOpenDatabase(void*& Handle) {
  NulFreeParamsNeeded();
  TAsaProcs& p = Procs();
  SQLCA* own = ownSqlca_.get();
  // The current folder stays the caller's: a relative database file is the caller's.
  // The library reports an engine start during the call that starts it, the connect
  // included (autostart), so the callbacks are in place before anything is started.
  try {
    if (!ComponentState().Contains(host::csDesigning)) RegisterCallbacks();
    switch (serverType_) {
      case stClient:
        p.db_string_connect(own, GetConnectDatabaseParams().c_str());
        Check(nullptr, 0, 0, true);
        break;
      case stServer:
        StartAndConnect();
        break;
      case stWorkgroup: {
        p.db_string_connect(own, GetConnectDatabaseParams().c_str());
        const int32_t code = own->sqlcode;
        if (code == kErrNoEngine || code == kErrDatabaseFailed || code == kErrNoDatabase || code == kErrNoServer)
          StartAndConnect();
        else
          Check(nullptr, 0, 0, true);
        break;
      }
    }
  } catch (...) {
    // The failure on the way is the one reported, whatever the unregistration says;
    // a handler's exception from the steps undone after it goes with it.
    callbackError_ = nullptr;
    try {
      UnregisterCallbacks();
    } catch (...) {
    }
    throw;
  }
  Handle = own;
  chainedChosen_ = false;  // a new connection starts with the library's default
  SetTransIsolation(transIsolation_);
  SetWantRowCounts(wantRowCounts_);
}

void TAsaSession::InternalCloseDatabase() {
  TAsaProcs& p = Procs();
  SQLCA* own = ownSqlca_.get();
  // Pooled statements belong to the connection that is about to end, so the pool is emptied before
  // the disconnect.
  statementPool_->Clear();
  // The commit is not checked; whatever it does, the connection ends and the
  // callbacks go back before a failure of it is passed on.
  std::exception_ptr commitFailure;
  if (commitOnDisconnect_) {
    try {
      p.dbpp_commit(own, 0);
    } catch (...) {
      commitFailure = std::current_exception();
    }
  }
  p.db_string_disconnect(own, nullptr);
  // Thunks registered before the session went into design mode are still
  // returned: the library must not call a session that may go away.
  if (!ComponentState().Contains(host::csDesigning) || startThunk_ || finishThunk_ || waitThunk_ || messageThunk_ ||
      droppedThunk_)
    UnregisterCallbacks();
  if (commitFailure) std::rethrow_exception(commitFailure);
}

// ---- callbacks ----------------------------------------------------------------------------

template <auto Method>
uintptr_t TAsaSession::Invoke(void* Session, const uintptr_t* Args) noexcept {
  // Session is the pointer handed to Allocate along with this function. No exception may unwind
  // through the library's C frames, so one from a handler is caught, kept in callbackError_ and
  // rethrown by the next Check.
  auto* self = static_cast<TAsaSession*>(Session);
  try {
    // Only LocateServerCall gives the library an answer; the void handlers report 0.
    if constexpr (std::is_same_v<decltype((self->*Method)(Args)), void>) {
      (self->*Method)(Args);
      return 0;
    } else {
      return (self->*Method)(Args);
    }
  } catch (...) {
    // A later exception replaces an earlier one that no Check has picked up yet. The 0 returned
    // makes LocateServers stop searching, as an abort does.
    self->callbackError_ = std::current_exception();
    return 0;
  }
}

void TAsaSession::RegisterCallbacks() {
  TAsaProcs& p = Procs();
  SQLCA* own = ownSqlca_.get();
  const auto reg = [&](TAsaThunkPool& pool, TAsaThunkInvoke invoke, QDB_CALLBACK_INDEX index, void*& thunk) {
    // The thunk is stored in its field before the registration, so if that call raises,
    // UnregisterCallbacks still finds the thunk and returns it.
    thunk = pool.Allocate(invoke, this);
    p.db_register_a_callback(own, index, reinterpret_cast<qdb_callback>(thunk));
  };
  // Callbacks are registered only for events assigned at this moment; a handler assigned to an
  // empty event after connecting is not called until the next open.
  if (OnServerStart) reg(AsaOneArgumentPool(), &Invoke<&TAsaSession::StartCall>, QDB_CALLBACK_START, startThunk_);
  if (OnServerFinish)
    reg(AsaOneArgumentPool(), &Invoke<&TAsaSession::FinishCall>, QDB_CALLBACK_FINISH, finishThunk_);
  if (OnServerWait) reg(AsaOneArgumentPool(), &Invoke<&TAsaSession::WaitCall>, QDB_CALLBACK_WAIT, waitThunk_);
  if (OnServerMessage)
    reg(AsaMessagePool(), &Invoke<&TAsaSession::ServerMessageCall>, QDB_CALLBACK_MESSAGE, messageThunk_);
  if (OnConnectionDropped)
    reg(AsaDroppedPool(), &Invoke<&TAsaSession::ConnDroppedCall>, QDB_CALLBACK_CONN_DROPPED, droppedThunk_);
}

void TAsaSession::UnregisterCallbacks() {
  // The thunks go back even when the library refuses the calls: a library that
  // lacks the registration routine never took them.
  struct ReleaseThunks {
    TAsaSession& s;
    // Runs after the null registrations below, so a thunk is returned to its pool once the library
    // has been told to forget it. The exchange clears each field, which keeps a thunk from being
    // released twice.
    ~ReleaseThunks() {
      AsaDroppedPool().Release(std::exchange(s.droppedThunk_, nullptr));
      AsaMessagePool().Release(std::exchange(s.messageThunk_, nullptr));
      AsaOneArgumentPool().Release(std::exchange(s.waitThunk_, nullptr));
      AsaOneArgumentPool().Release(std::exchange(s.finishThunk_, nullptr));
      AsaOneArgumentPool().Release(std::exchange(s.startThunk_, nullptr));
    }
  } release{*this};
  TAsaProcs& p = Procs();
  SQLCA* own = ownSqlca_.get();
  for (QDB_CALLBACK_INDEX index : {QDB_CALLBACK_CONN_DROPPED, QDB_CALLBACK_MESSAGE, QDB_CALLBACK_START,
                                   QDB_CALLBACK_FINISH, QDB_CALLBACK_WAIT})
    p.db_register_a_callback(own, index, nullptr);
}

// As in the handlers below, the event is tested again because it may have been cleared since
// registration, and a session being destroyed no longer calls out.
void TAsaSession::StartCall(const uintptr_t*) {
  if (OnServerStart && !ComponentState().Contains(host::csDestroying)) OnServerStart(this);
}

void TAsaSession::FinishCall(const uintptr_t*) {
  if (OnServerFinish && !ComponentState().Contains(host::csDestroying)) OnServerFinish(this);
}

void TAsaSession::ConnDroppedCall(const uintptr_t*) {
  if (OnConnectionDropped && !ComponentState().Contains(host::csDestroying)) OnConnectionDropped(this);
}

void TAsaSession::WaitCall(const uintptr_t* Args) {
  if (!OnServerWait || ComponentState().Contains(host::csDestroying)) return;
  bool abortRequest = false;
  OnServerWait(this, abortRequest);
  // Cancels on the SQLCA the library passed in, which is the one of the waiting request and need
  // not be currentSqlca_.
  if (abortRequest) Procs().db_cancel_request(reinterpret_cast<SQLCA*>(Args[0]));
}

void TAsaSession::ServerMessageCall(const uintptr_t* Args) {
  if (!OnServerMessage || ComponentState().Contains(host::csDestroying)) return;
  constexpr size_t kMaxMessage = 32766;
  // Arguments arrive as whole machine words. The casts keep just the bits of the real parameter,
  // so a code word ending in FFFFFFFF becomes -1 whatever its upper half holds.
  const auto type = static_cast<uint16_t>(Args[1]);
  const auto code = static_cast<int32_t>(static_cast<uint32_t>(Args[2]));
  // The length is capped, so 40000 becomes 32766, and the copy ends earlier at a NUL. The handler
  // thus gets its own text, not a pointer into the library's buffer.
  const size_t length = std::min<size_t>(static_cast<uint16_t>(Args[3]), kMaxMessage);
  const char* text = reinterpret_cast<const char*>(Args[4]);
  const std::string copy = text ? std::string(text, strnlen(text, length)) : std::string();
  TServerMessageType kind = smtUnknown;
  switch (type) {
    case QDB_MESSAGE_INFO: kind = smtInfo; break;
    case QDB_MESSAGE_WARNING: kind = smtWarning; break;
    case QDB_MESSAGE_ACTION: kind = smtAction; break;
    case QDB_MESSAGE_STATUS: kind = smtStatus; break;
    default: break;
  }
  OnServerMessage(this, kind, code, copy);
}

uint16_t TAsaSession::LocateServerCall(const uintptr_t* Args) {
  // Starts as true so that without a handler the search ends at the first server; a handler has to
  // set it to stop. The library is told 1 to go on and 0 to stop.
  bool abortLocate = true;
  const auto* server = reinterpret_cast<const QDB_SERVER_ADDRESS*>(Args[1]);
  if (OnLocateServers && !ComponentState().Contains(host::csDestroying)) {
    abortLocate = false;
    OnLocateServers(this, server && server->name ? server->name : "", server && server->address ? server->address : "",
                    server ? server->port : 0, abortLocate);
  }
  return abortLocate ? 0 : 1;
}

void TAsaSession::InternalSetHandle(void* Handle) {
  if (!Handle) {
    currentSqlca_ = ownSqlca_.get();
    return;
  }
  // A foreign handle must begin with the SQLCA mark. It is borrowed and not copied, so its owner
  // must keep it alive while this session uses it.
  if (std::memcmp(Handle, "SQLCA", 5) != 0)
    RaiseLastError<EAsaException>(QdbLoadMessage(QUERN_ERR_SESS_INVALID_HANDLE), 0);
  currentSqlca_ = static_cast<SQLCA*>(Handle);
}

// ---- outcome of library calls ---------------------------------------------------------

bool TAsaSession::Check(void*, int32_t, int32_t, bool Raise) {
  // A handler's exception takes precedence over the SQLCA. The exchange clears it first, so it is
  // thrown once and the next Check works normally.
  if (callbackError_) std::rethrow_exception(std::exchange(callbackError_, nullptr));
  SQLCA* ca = currentSqlca_;
  const int32_t code = ca->sqlcode;
  // Recorded on success too, so LastErrorCode always belongs to the latest checked call and not to
  // an older failure.
  SetLastError("", code);
  if (code == 0) return true;

  char message[512] = {};
  Procs().sqlerror_message(ca, message, sizeof message);
  message[sizeof message - 1] = '\0';
  TranslateChar(message, message, static_cast<int>(std::strlen(message)), false);
  const char* state = reinterpret_cast<const char*>(ca) + kSubclassOffset;
  const std::string subclass(state, strnlen(state, kSqlcaSize - kSubclassOffset));

  // Warnings end here: the caller gets false, but OnError is not fired and nothing is raised even
  // with Raise set. This lets an open continue after a connect that merely warned.
  if (code > 0) {
    SetLastError(host::Format("Warning: %s (%s)", {message, subclass}), code);
    return false;
  }
  SetLastError(host::Format("Error %d: %s (%s)", {code, message, subclass}), code);
  if (OnError) OnError(this);
  // A lost connection closes the session. Closing() keeps this from starting again when a library
  // call made during the close reports the same loss.
  if ((code == kErrConnectionLost || code == kErrConnectionDropped) && Connected() && !Closing()) {
    Close();
    if (OnConnectionTerminated) OnConnectionTerminated(this);
    // The close and the event handler may have run checks of their own and replaced the last
    // error, so the loss is recorded again before it is raised.
    SetLastError(host::Format("Error %d: %s", {code, message}), code);
  }
  if (Raise) RaiseLastError<EAsaException>(LastError(), LastErrorCode());
  return false;
}

bool TAsaSession::InternalCommit() {
  InternalLibraryHandleNeeded();
  Procs().dbpp_commit(currentSqlca_, 0);
  return Check(nullptr, 0, 0, WantExceptions());
}

std::string TAsaSession::LoadedLibraryFile() const { return AsaLibrary().Path; }

bool TAsaSession::InternalRollback() {
  InternalLibraryHandleNeeded();
  Procs().dbpp_rollback(currentSqlca_, 0);
  return Check(nullptr, 0, 0, WantExceptions());
}

// ---- server operations -----------------------------------------------------------------

bool TAsaSession::Ping(const char* ConnectString) {
  InternalLibraryHandleNeeded();
  TAsaProcs& p = Procs();
  if (p.db_string_ping_server) {
    p.db_string_ping_server(currentSqlca_, ConnectString, 0);
  } else {
    // Without the ping routine, look for the engine that eng= names.
    std::string name = ConnectString ? ConnectString : "";
    // The lower-case copy serves only to find the position; the name is cut from the original to
    // keep its case. UID=x;ENG="demo";LINKS=y is found at 6, loses 10 characters and gives demo.
    // Without eng= the whole string is taken as the engine name.
    const size_t at = host::LowerCase(name).find("eng=");
    if (at != std::string::npos) {
      name.erase(0, at + 4);
      name = UnquotedValue(name);
    }
    p.db_find_engine(currentSqlca_, name.c_str());
  }
  return Check(nullptr, 0, 0, WantExceptions());
}

bool TAsaSession::Stop() {
  InternalLibraryHandleNeeded();
  TAsaProcs& p = Procs();
  // With no request under way there is nothing to cancel, which counts as success.
  if (p.db_is_working(currentSqlca_) != 1) return true;
  p.db_cancel_request(currentSqlca_);
  return Check(nullptr, 0, 0, WantExceptions());
}

bool TAsaSession::CancelRequest() noexcept {
  // The table is bound while a session holds the library, which a connected one does;
  // the stand-ins of missing entry points raise, which answers false here.
  const TAsaProcs& p = Procs();
  ::sqlca* ca = currentSqlca_;
  if (!p.db_is_working || !p.db_cancel_request || !ca) return false;
  try {
    return p.db_is_working(ca) == 1 && p.db_cancel_request(ca) == 1;
  } catch (...) {
    return false;
  }
}

bool TAsaSession::NeedQuotes(const char* Name) {
  InternalLibraryHandleNeeded();
  Procs().sql_needs_quotes(currentSqlca_, Name);
  Check(nullptr, 0, 0, WantExceptions());
  // Check returns false both for the warning and for an error, so the code decides. An error
  // without exceptions therefore also answers false.
  return LastErrorCode() == kWarnNeedsQuotes;
}

bool TAsaSession::GetConnectionInfo(TAsaConnectionInfo Info, std::string& Value) {
  Value.clear();
  InternalLibraryHandleNeeded();
  constexpr int16_t kLength = 32767;
  // Sized to the largest length a 16-bit sqllen can hold.
  std::vector<char> buffer(kLength, '\0');
  const TAsaDescriptor da = StringDescriptor(buffer.data(), kLength);
  const uint32_t code = Info == ciEngineVersion ? QDB_INFO_ENGINE_VERSION
                        : Info == ciEngineName  ? QDB_INFO_ENGINE_NAME
                                                : QDB_INFO_DATABASE_NAME;
  // Value stays empty unless the library answers 1; the outcome itself still comes from Check.
  if (Procs().db_connection_info(currentSqlca_, code, da.get()) == 1)
    Value.assign(buffer.data(), strnlen(buffer.data(), buffer.size()));
  return Check(nullptr, 0, 0, WantExceptions());
}

bool TAsaSession::GetOption(const char* Name, std::string& Value) {
  Value.clear();
  InternalLibraryHandleNeeded();
  char buffer[31] = {};
  // The library is told 30 of the 31 bytes, so the last one stays zero and ends the text.
  const TAsaDescriptor da = StringDescriptor(buffer, 30);
  Procs().dbpp_getoption(currentSqlca_, 0, 0, Name, da.get());
  const bool ok = Check(nullptr, 0, 0, WantExceptions());
  if (ok) Value.assign(buffer, strnlen(buffer, sizeof buffer));
  return ok;
}

bool TAsaSession::SetOption(const char* Name, const char* Value) {
  InternalLibraryHandleNeeded();
  const TAsaDescriptor da = StringDescriptor(const_cast<char*>(Value), static_cast<int16_t>(std::strlen(Value) + 1));
  Procs().dbpp_setoption(currentSqlca_, 1, 0, Name, da.get());
  const bool ok = Check(nullptr, 0, 0, WantExceptions());
  if (ok && Name != nullptr && strcasecmp(Name, "chained") == 0) chainedChosen_ = true;
  return ok;
}

bool TAsaSession::SwitchLibraryChained(bool On) noexcept {
  // A descriptor of one variable of its own: the switch runs around every such
  // statement and needs no allocation by the library.
  char value[4];
  std::strcpy(value, On ? "ON" : "OFF");
  SQLDA da{};
  std::memcpy(da.sqldaid, "SQLDA   ", sizeof da.sqldaid);
  da.sqldabc = static_cast<int32_t>(sizeof da);
  da.sqln = da.sqld = 1;
  da.sqlvar[0].sqltype = DT_STRING;
  da.sqlvar[0].sqllen = static_cast<int16_t>(sizeof value);
  da.sqlvar[0].sqldata = value;
  const SQLCA outcome = *currentSqlca_;
  bool switched = false;
  try {
    Procs().dbpp_setoption(currentSqlca_, 1, 0, "chained", &da);
    switched = currentSqlca_->sqlcode == 0;
  } catch (...) {
    // a library without options: statements stay in the chained transaction
  }
  *currentSqlca_ = outcome;
  return switched;
}

TAsaSession::TStatementOnItsOwn::TStatementOnItsOwn(TAsaSession& Session) noexcept {
  if (Session.AutoCommit() && !Session.InTransaction() && !Session.chainedChosen_ && Session.Connected() &&
      Session.currentSqlca_ == Session.ownSqlca_.get() && Session.SwitchLibraryChained(false))
    switched_ = &Session;
}

TAsaSession::TStatementOnItsOwn::~TStatementOnItsOwn() {
  if (switched_) switched_->SwitchLibraryChained(true);
}

bool TAsaSession::LocateServers() {
  InternalLibraryHandleNeeded();
  TAsaProcs& p = Procs();
  // Returns false without setting an error when the library cannot search or nobody would receive
  // the servers found.
  if (!p.db_locate_servers || !OnLocateServers) return false;
  TAsaThunkPool pool;  // lives for this call only
  void* thunk = pool.Allocate(&Invoke<&TAsaSession::LocateServerCall>, this);
  p.db_locate_servers(currentSqlca_, reinterpret_cast<qdb_locate_callback>(thunk), nullptr);
  // Also rethrows an exception that the OnLocateServers handler raised during the search.
  const bool result = Check(nullptr, 0, 0, WantExceptions());
  pool.Release(thunk);
  return result;
}

bool TAsaSession::StartStopDatabase(const char* Params, bool Start) {
  // The connects below use the session's SQLCA, which an open connection would already occupy.
  if (Connected()) RaiseLastError<EAsaException>(QdbLoadMessage(QUERN_ERR_SESS_CONNECTED), 0);
  NulFreeParamsNeeded();
  InternalLibraryHandleNeeded();
  TAsaProcs& p = Procs();
  SQLCA* ca = currentSqlca_;
  auto routine = Start ? p.db_start_database : p.db_stop_database;
  const std::string params = Start ? GetStartRemoteParams() : GetStopRemoteParams();
  const bool raise = WantExceptions();
  if (Params && !IsBlank(Params)) {
    p.db_string_connect(ca, Params);
    // Only an error stops here; a connect that merely warned goes on to the start or stop.
    if (ca->sqlcode < 0) return Check(nullptr, 0, 0, raise);
    struct Disconnect {
      TAsaProcs& p;
      SQLCA* ca;
      const char* params;
      // Runs after the return expression has been evaluated, so Check still reads the outcome of
      // the start or stop and not that of the disconnect. It also runs when Check raises.
      ~Disconnect() { p.db_string_disconnect(ca, params); }
    } disconnect{p, ca, Params};
    routine(ca, params.c_str());
    return Check(nullptr, 0, 0, raise);
  }
  routine(ca, params.c_str());
  // Only the answer that no engine was found leads to a second attempt, after a connect with the
  // engine parameters; every other outcome, success included, is reported at once.
  if (ca->sqlcode != kErrNoEngine) return Check(nullptr, 0, 0, raise);
  p.db_string_connect(ca, GetConnectEngineParams().c_str());
  routine(ca, params.c_str());
  return Check(nullptr, 0, 0, raise);
}

bool TAsaSession::StartDatabase(const char* Params) { return StartStopDatabase(Params, true); }

bool TAsaSession::StopDatabase(const char* Params) { return StartStopDatabase(Params, false); }

// ---- published properties -------------------------------------------------------------

namespace {

const bool published = [] {
  using S = TAsaSession;
  host::RegisterClass<S>();
  host::TPublisher<S, host::TComponent>()
      .Boolean("AutoCommit", &S::AutoCommit, &S::SetAutoCommit)
      .String("ClientParams", &S::ClientParams, &S::SetClientParams)
      .Boolean("CommitOnDisconnect", &S::CommitOnDisconnect, &S::SetCommitOnDisconnect, true)
      .Boolean("KeepConnection", &S::KeepConnection, &S::SetKeepConnection, true)
      .String("LibraryFile", &S::LibraryFile, &S::SetLibraryFile, "libdblib7.so")
      .String("LibraryPath", &S::LibraryPath, &S::SetLibraryPath)
      .String("LoginDatabase", &S::LoginDatabase, &S::SetLoginDatabase)
      .String("LoginEngineName", &S::LoginEngineName, &S::SetLoginEngineName)
      .String("LoginPassword", &S::LoginPassword, &S::SetLoginPassword)
      .String("LoginUser", &S::LoginUser, &S::SetLoginUser)
      .Boolean("OEMConvert", &S::OEMConvert, &S::SetOEMConvert, false)
      .String("ServerParams", &S::ServerParams, &S::SetServerParams)
      .Enum<TAsaServerType>("ServerType", &S::ServerType, &S::SetServerType,
                            {"stClient", "stServer", "stWorkgroup"})
      .Enum<TAsaTransIsolation>("TransIsolation", &S::TransIsolation, &S::SetTransIsolation,
                                {"atUnchanged", "atReadUncommitted", "atReadCommitted", "atReapeatableRead",
                                 "atSerializable"},
                                atUnchanged)
      .Boolean("TrimBlanks", &S::TrimBlanks, &S::SetTrimBlanks, false)
      .Boolean("WantExceptions", &S::WantExceptions, &S::SetWantExceptions, false)
      .Boolean("WantRowCounts", &S::WantRowCounts, &S::SetWantRowCounts)
      .Boolean("Connected", &S::Connected, &S::SetConnected, false)
      .Event("AfterConnect", &S::AfterConnect)
      .Event("AfterDisconnect", &S::AfterDisconnect)
      .Event("BeforeConnect", &S::BeforeConnect)
      .Event("BeforeDisconnect", &S::BeforeDisconnect)
      .Event("OnBackup", &S::OnBackup, "TBackupEvent")
      .Event("OnConnectionDropped", &S::OnConnectionDropped)
      .Event("OnConnectionTerminated", &S::OnConnectionTerminated)
      .Event("OnError", &S::OnError)
      .Event("OnLocateServers", &S::OnLocateServers, "TLocateServersEvent")
      .Event("OnServerFinish", &S::OnServerFinish)
      .Event("OnServerMessage", &S::OnServerMessage, "TServerMessageEvent")
      .Event("OnServerStart", &S::OnServerStart)
      .Event("OnServerWait", &S::OnServerWait, "TServerWaitEvent");
  return true;
}();

}  // namespace

}  // namespace qdb
