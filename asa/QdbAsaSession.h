#pragma once
// TAsaSession: the connection component of the embedded-SQL driver.
//
// It fills the driver operations of TQuernSession: loads the client library once
// per process (shared by all sessions, unloaded with the last), keeps one SQLCA
// per session, builds the connection-parameter strings, starts an engine when
// ServerType asks for it, connects, commits, rolls back, disconnects, and turns
// the SQLCA's codes into LastError/LastErrorCode, OnError, OnConnectionTerminated
// and EAsaException.
//
// Threads: sessions may live in different threads, one session per thread (what the
// process shares, the loaded library, its entry points, the callback thunks and the
// engines, is safe for that). A session, its statements and its datasets belong to one
// thread at a time and are not locked: use them from one thread, or hand them over
// with the program's own synchronisation. The exception is CancelRequest, which another
// thread may call while the session runs a request. Event handlers run on the thread
// that made the request.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "asa/QdbAsaPool.h"
#include "core/QdbMessages.h"
#include "core/QdbSession.h"
#include "host/HostExport.h"

struct sqlca;

namespace qdb {

class QDB_API EAsaException : public EQuernException {
public:
  using EQuernException::EQuernException;
  ~EAsaException() override;
};

// How Open reaches the database: connect only (stClient), start an engine and
// the database then connect (stServer), or connect and start the engine only
// when none answers (stWorkgroup).
enum TAsaServerType : uint8_t { stClient, stServer, stWorkgroup };
enum TAsaTransIsolation : uint8_t {
  atUnchanged,
  atReadUncommitted,
  atReadCommitted,
  atReapeatableRead,
  atSerializable
};
enum TAsaConnectionInfo : uint8_t { ciEngineVersion, ciEngineName, ciDatabaseName };
enum TServerMessageType : uint8_t { smtUnknown, smtInfo, smtWarning, smtAction, smtStatus };

// Fired while a request runs; set AbortRequest to cancel it.
using TServerWaitEvent = std::function<void(host::TObject* Sender, bool& AbortRequest)>;
using TServerMessageEvent = std::function<void(host::TObject* Sender, TServerMessageType MessageType,
                                               int32_t MessageCode, const std::string& Msg)>;
// One server found by LocateServers; set AbortLocate to end the enumeration.
using TLocateServersEvent =
    std::function<void(host::TObject* Sender, const std::string& ServerName, const std::string& ServerAddress,
                       int32_t ServerPort, bool& AbortLocate)>;

// What Backup copies: the database files and the log (btFull), the database files
// while the server starts a new log (btFullRenameLog), or only the log's rename
// (btRenameLog).
enum TBackupType : uint8_t { btFull, btFullRenameLog, btRenameLog };
// Fired by Backup for every page read.
using TBackupEvent = std::function<void(host::TObject* Sender, const std::string& BackupFile, int32_t NumOfPages,
                                        int32_t CurrPage)>;

// "Not able to backup to the selected media."
QDB_API extern const TQuernMessage QDBASA_ERR_BACKUP_WRITE;
// The server named a backup file that is no plain file name.
QDB_API extern const TQuernMessage QDBASA_ERR_BACKUP_NAME;

class TAsaSQL;

class QDB_API TAsaSession : public TQuernSession {
  // Statements load the library through InternalLibraryHandleNeeded before they
  // prepare or execute.
  friend class TAsaSQL;

public:
  explicit TAsaSession(host::TComponent* AOwner);
  ~TAsaSession() override;

  const std::string& ClientParams() const noexcept { return clientParams_; }
  void SetClientParams(const std::string& Value) { clientParams_ = Value; }
  bool CommitOnDisconnect() const noexcept { return commitOnDisconnect_; }
  void SetCommitOnDisconnect(bool Value) noexcept { commitOnDisconnect_ = Value; }
  const std::string& LoginEngineName() const noexcept { return loginEngineName_; }
  void SetLoginEngineName(const std::string& Value) { loginEngineName_ = Value; }
  const std::string& ServerParams() const noexcept { return serverParams_; }
  void SetServerParams(const std::string& Value);
  TAsaServerType ServerType() const noexcept { return serverType_; }
  // A change closes an open connection (not while reading from a form file).
  void SetServerType(TAsaServerType Value);
  TAsaTransIsolation TransIsolation() const noexcept { return transIsolation_; }
  // While connected, sends the isolation level (unless atUnchanged) first.
  void SetTransIsolation(TAsaTransIsolation Value);
  bool TrimBlanks() const noexcept { return trimBlanks_; }
  void SetTrimBlanks(bool Value) noexcept { trimBlanks_ = Value; }
  bool WantRowCounts() const noexcept { return wantRowCounts_; }
  // While connected, sets the row_counts option when the server's value differs.
  void SetWantRowCounts(bool Value);

  // Connection-parameter strings; pieces joined by ';', empty pieces left out. The
  // values the session adds are quoted; ClientParams goes in as the parameters it holds.
  std::string GetEngineParam() const;
  std::string GetStartDatabaseParams() const;
  std::string GetStartRemoteParams() const;
  std::string GetStopRemoteParams() const;
  std::string GetConnectEngineParams() const;
  std::string GetConnectDatabaseParams() const;
  // Starts the engine (and, where needed, the database) on the own SQLCA;
  // Started tells whether this call started the engine. Failures raise.
  void StartDatabaseEngine(bool& Started);

  bool Check(void* Data, int32_t Arg1, int32_t Arg2, bool Raise) override;
  bool Ping(const char* ConnectString) override;
  // Cancels the running request from the session's own thread (an OnServerWait
  // handler); the outcome becomes LastError.
  bool Stop() override;
  // The one call another thread may make on a connected session: cancels the request
  // the session runs, which then fails with its own code (-299). True when a request
  // was running and the library took the cancel. It touches none of the session's
  // state (no LastError), so it may run while the session's thread works.
  bool CancelRequest() noexcept;

  // Events from the library. Those assigned when the session connects are
  // registered with the library for that connection (not while designing).
  host::TNotifyEvent OnServerStart;
  host::TNotifyEvent OnServerFinish;
  TServerWaitEvent OnServerWait;
  TServerMessageEvent OnServerMessage;
  host::TNotifyEvent OnConnectionDropped;
  // Fired from inside LocateServers.
  TLocateServersEvent OnLocateServers;
  // Fired from inside Backup, once per page read.
  TBackupEvent OnBackup;

  // Server operations. Each answers Check's result (raise = WantExceptions).
  // Enumerates the servers into OnLocateServers; false without calling anything
  // when the handler is unassigned or the library lacks the routine.
  bool LocateServers();
  // True when the identifier needs quotes (the library answers warning 200).
  bool NeedQuotes(const char* Name);
  bool GetConnectionInfo(TAsaConnectionInfo Info, std::string& Value);
  bool GetOption(const char* Name, std::string& Value);
  // Setting "chained" here makes the option the program's for this connection: the
  // session then leaves it as set (see TStatementOnItsOwn).
  bool SetOption(const char* Name, const char* Value);
  // Start or stop a database on an engine; only while disconnected
  // (QUERN_ERR_SESS_CONNECTED otherwise).
  bool StartDatabase(const char* Params);
  bool StopDatabase(const char* Params);
  // Copies the connected database's files into Folder page by page (OnBackup per
  // page). True when the first database file and every file written are complete;
  // each file is written under a temporary name and renamed when complete.
  bool Backup(const std::string& Folder, TBackupType BackupType);
  // The name inside the folder that a server's backup file name becomes: its file-name
  // part without surrounding blanks; empty when that is no plain name ("", ".", "..").
  static std::string BackupTargetName(const std::string& ServerName);

  // The SQLCA that library calls use: the own one or an adopted handle.
  ::sqlca* CurrentSqlca() const noexcept { return currentSqlca_; }
  ::sqlca* OwnSqlca() const noexcept { return ownSqlca_.get(); }
  TAsaStatementPool& StatementPool() noexcept { return *statementPool_; }

  // While it lives, a statement that the session auto-commits outside any transaction
  // runs as a transaction of its own on the server: the library's chained option is OFF
  // for that call, so the statement commits with its one round trip and the automatic
  // commit after it finds nothing to send. Afterwards the option is ON again, so every
  // other request (a cursor's open above all, whose held cursor a commit would copy
  // whole) opens the chained transaction as before. Nothing is switched while a
  // transaction of the program is open, without AutoCommit, on an adopted connection,
  // or once the program has set the option itself.
  class TStatementOnItsOwn {
  public:
    explicit TStatementOnItsOwn(TAsaSession& Session) noexcept;
    ~TStatementOnItsOwn();
    TStatementOnItsOwn(const TStatementOnItsOwn&) = delete;
    TStatementOnItsOwn& operator=(const TStatementOnItsOwn&) = delete;

  private:
    TAsaSession* switched_ = nullptr;
  };

protected:
  std::mutex* LibraryLock() override;
  int GetLibraryReferenceCount() override;
  void SetLibraryReferenceCount(int Value) override;
  void InternalLoadLibrary() override;
  void InternalUnLoadLibrary() override;
  void InternalLoadProcs() override;
  void InternalUnloadLoadProcs() override;
  void SetLibraryLoaded(bool Value) override;
  void InternalOpenDatabase(void*& Handle) override;
  void InternalCloseDatabase() override;
  void InternalSetHandle(void* Handle) override;
  bool InternalCommit() override;
  bool InternalRollback() override;
  // The library as loaded, which a session naming another LibraryFile shares.
  std::string LoadedLibraryFile() const override;

private:
  // Targets of the callback thunks; Args are the callback's arguments in the
  // library's order.
  void StartCall(const uintptr_t* Args);
  void FinishCall(const uintptr_t* Args);
  void WaitCall(const uintptr_t* Args);
  void ServerMessageCall(const uintptr_t* Args);
  void ConnDroppedCall(const uintptr_t* Args);
  uint16_t LocateServerCall(const uintptr_t* Args);
  template <auto Method>
  static uintptr_t Invoke(void* Session, const uintptr_t* Args) noexcept;
  void RegisterCallbacks();
  void UnregisterCallbacks();

  // Engine start, then connect; an engine this attempt started is stopped again
  // when a later step fails.
  void StartAndConnect();
  // Base name of LoginDatabase: its file-name part without the last extension.
  std::string DatabaseBaseName() const;
  // Raises when a property that goes into a connection string holds a NUL, which
  // would cut the string where the library reads it.
  void NulFreeParamsNeeded();
  bool StartStopDatabase(const char* Params, bool Start);
  // Sets the library's chained option on the current connection; the SQLCA keeps the
  // outcome it held. False when the library refused.
  bool SwitchLibraryChained(bool On) noexcept;

  std::unique_ptr<::sqlca> ownSqlca_;
  ::sqlca* currentSqlca_ = nullptr;
  std::unique_ptr<TAsaStatementPool> statementPool_;
  void* startThunk_ = nullptr;
  void* finishThunk_ = nullptr;
  void* waitThunk_ = nullptr;
  void* messageThunk_ = nullptr;
  void* droppedThunk_ = nullptr;
  // An exception an event handler raised inside a library callback; it cannot
  // cross the library, so the Check after the library call raises it.
  std::exception_ptr callbackError_;
  std::string clientParams_;
  bool commitOnDisconnect_ = true;
  // The program set the chained option of this connection through SetOption.
  bool chainedChosen_ = false;
  std::string loginEngineName_;
  std::string serverParams_;
  TAsaServerType serverType_ = stClient;
  TAsaTransIsolation transIsolation_ = atUnchanged;
  bool trimBlanks_ = false;
  bool wantRowCounts_ = true;
};

}  // namespace qdb
