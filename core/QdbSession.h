#pragma once
// TQuernSession: the database-neutral connection component.
//
// The session owns the order of everything about a connection: the reference-
// counted load of the client library shared by all sessions of a process, the
// connect and disconnect sequence with its events, handle adoption, the
// OpenSession/CloseSession use count, the user-transaction flag, the last error
// and the optional OEM conversion. Each product-specific step is one of the
// virtual Internal... operations below, which a driver session fills.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/QdbHelpers.h"
#include "host/Classes.h"
#include "host/HostExport.h"

namespace qdb {

class TQuernSession;

// The side of a statement that its session sees. The statement class derives
// from it; the session reaches the statements attached to it only through these
// calls and never frees one.
class QDB_API TQuernSessionClient {
public:
  // Leaves the session it is attached to, so the session never holds a statement
  // that is gone.
  virtual ~TQuernSessionClient();
  TQuernSessionClient(const TQuernSessionClient&) = delete;
  TQuernSessionClient& operator=(const TQuernSessionClient&) = delete;
  // Close and unprepare the cursor side; called by the session's Close, before
  // UnprepareExecute.
  virtual void UnprepareOpen() = 0;
  // Unprepare the executable side.
  virtual void UnprepareExecute() = 0;

protected:
  TQuernSessionClient() = default;
  // The session this statement is attached to. Only the session writes it: its
  // AddQuery sets it, RemoveQuery and the session's destruction clear it.
  TQuernSession* FSession = nullptr;

private:
  friend class TQuernSession;
};

class QDB_API TQuernSession : public host::TComponent {
public:
  explicit TQuernSession(host::TComponent* AOwner);
  // A driver's destructor calls ReleaseSession() first, while its overrides are
  // still in place; this destructor then only detaches the statements.
  ~TQuernSession() override;

  // Statements attached to this session, in the order they attached.
  const std::vector<TQuernSessionClient*>& Queries() const noexcept { return queries_; }
  // Appends SQL to Queries and makes this session its session, taking it out of
  // the list of the session it was attached to; already attached here: nothing.
  void AddQuery(TQuernSessionClient* SQL);
  // Clears SQL's session and removes it from Queries.
  void RemoveQuery(TQuernSessionClient* SQL);

  bool AutoCommit() const noexcept { return autoCommit_; }
  void SetAutoCommit(bool Value) noexcept { autoCommit_ = Value; }
  bool InTransaction() const noexcept { return inTransaction_; }
  bool KeepConnection() const noexcept { return keepConnection_; }
  // Storing False while nobody holds the session (SessionCount 0) closes it.
  void SetKeepConnection(bool Value);
  int32_t SessionCount() const noexcept { return sessionCount_; }
  bool HandleAdopted() const noexcept { return handleAdopted_; }
  // The driver's connection handle; non-null exactly while connected.
  void* Handle() const noexcept { return handle_; }
  // Adopts a connection made elsewhere (null: close and go back to the own one).
  void SetHandle(void* Value);

  bool Connected() const noexcept { return handle_ != nullptr; }
  // While the component is being read from a form file only remembers Value;
  // Loaded connects afterwards.
  void SetConnected(bool Value);

  const std::string& LibraryFile() const noexcept { return libraryFile_; }
  void SetLibraryFile(const std::string& Value) { libraryFile_ = Value; }
  const std::string& LibraryPath() const noexcept { return libraryPath_; }
  void SetLibraryPath(const std::string& Value) { libraryPath_ = Value; }
  const std::string& LoginDatabase() const noexcept { return loginDatabase_; }
  void SetLoginDatabase(const std::string& Value) { loginDatabase_ = Value; }
  const std::string& LoginUser() const noexcept { return loginUser_; }
  void SetLoginUser(const std::string& Value) { loginUser_ = Value; }
  const std::string& LoginPassword() const noexcept { return loginPassword_; }
  void SetLoginPassword(const std::string& Value) { loginPassword_ = Value; }
  bool OEMConvert() const noexcept { return oemConvert_; }
  void SetOEMConvert(bool Value) noexcept { oemConvert_ = Value; }
  bool WantExceptions() const noexcept { return wantExceptions_; }
  void SetWantExceptions(bool Value) noexcept { wantExceptions_ = Value; }
  bool StreamedConnected() const noexcept { return streamedConnected_; }

  const std::string& LastError() const noexcept { return lastError_; }
  int32_t LastErrorCode() const noexcept { return lastErrorCode_; }

  // True while this session holds one reference on the client library.
  bool LibraryLoaded() const noexcept { return libraryLoaded_; }
  // Folder, with a trailing '/', in which the driver found the library; empty
  // when it was loaded through the system's own search.
  const std::string& LibraryDir() const noexcept { return libraryDir_; }

  host::TNotifyEvent AfterConnect;
  host::TNotifyEvent BeforeConnect;
  host::TNotifyEvent AfterDisconnect;
  host::TNotifyEvent BeforeDisconnect;
  host::TNotifyEvent OnError;
  host::TNotifyEvent OnConnectionTerminated;

  // Connects unless connected already (then nothing happens, no events).
  void Open();
  // Open, then counts one more user of the connection.
  void OpenSession();
  // Disconnects (an adopted handle is only let go). Never unloads the library.
  void Close();
  // One user less; with KeepConnection False the last one closes the session.
  void CloseSession();

  // Records Message and Code as the last error, then raises E(Message, Code).
  template <class E = EQuernException>
  [[noreturn]] void RaiseLastError(const std::string& Message, int32_t Code) {
    lastError_ = Message;
    lastErrorCode_ = Code;
    throw E(Message, Code);
  }

  // Begins a user transaction, committing whatever the connection had pending.
  // A transaction already in progress raises QUERN_ERR_SESS_TRANS_ACTIVE.
  void StartTransaction();
  // End the user transaction (also when the server refuses: a refused commit rolls
  // the work back). True on success; a failure answers False with the error in
  // LastError, or raises with WantExceptions, as other server calls do.
  bool Commit();
  bool Rollback();

  // Product version of the client library as "major.minor.release.build";
  // "0.0.0.0" for a file without version information. Loads the library.
  std::string GetLibraryVersion();

  // With OEMConvert set, converts Length characters of Source into Dest, to the
  // OEM code page when ToOem, else back to ANSI; without it Dest is untouched.
  void TranslateChar(const char* Source, char* Dest, int Length, bool ToOem) const;
  // Case-insensitive comparison of at most MaxLen characters (ending at a zero),
  // through the OEM code page when OEMConvert is set; true when equal.
  bool TranslateLICompChar(const char* S1, const char* S2, unsigned MaxLen) const;

  // Inspects the outcome of the last library call: records LastError and
  // LastErrorCode and answers true on success; with Raise set a failure raises.
  virtual bool Check(void* Data, int32_t Arg1, int32_t Arg2, bool Raise) = 0;
  // Runs a statement on the connection; not supported by the base (false).
  virtual bool Execute(const std::string& SQL);
  // Whether the server named by ConnectString is reachable; false in the base.
  virtual bool Ping(const char* ConnectString);
  // Cancels the request in progress.
  virtual bool Stop() = 0;

protected:
  void Loaded() override;

  // Steps of the destruction that need the driver's overrides: marks the
  // component as being destroyed, closes it and gives the library reference
  // back. Every driver's destructor calls it first; a second call does nothing.
  // Failures on the way are dropped: a destructor has no one to report them to.
  void ReleaseSession() noexcept;

  // The number of sessions of the driver that hold the library (process-wide).
  // Taking and giving back a reference (with the load, the per-session set-up and
  // release and the unload) run under LibraryLock, so sessions of other threads
  // never see a half-loaded library; a driver without process-wide state answers null.
  virtual std::mutex* LibraryLock();
  virtual int GetLibraryReferenceCount();
  virtual void SetLibraryReferenceCount(int Value);
  // Takes this session's reference on the library, loading it and binding its
  // entry points when this is the first. Drivers call it before library work.
  void InternalLibraryHandleNeeded();
  // Loads the library and sets LibraryDir; raises on failure.
  virtual void InternalLoadLibrary() = 0;
  // Unbinds the entry points and unloads the library.
  virtual void InternalUnLoadLibrary() = 0;
  virtual void InternalLoadProcs() = 0;
  virtual void InternalUnloadLoadProcs() = 0;
  // Stores LibraryLoaded; drivers call the base first, then set up (True) or
  // release (False) their per-session library state.
  virtual void SetLibraryLoaded(bool Value);
  // Connects and stores a non-null connection handle into Handle.
  virtual void InternalOpenDatabase(void*& Handle) = 0;
  // Ends the connection on every path; a raise reports a failure on the way and
  // still leaves the session disconnected.
  virtual void InternalCloseDatabase() = 0;
  // Makes Handle the connection later library calls use; null selects the own one.
  virtual void InternalSetHandle(void* Handle) = 0;
  virtual bool InternalCommit() = 0;
  virtual bool InternalRollback() = 0;
  // The file of the library this session holds, as it was loaded; GetLibraryVersion
  // reads it. The base answers LibraryDir followed by LibraryFile.
  virtual std::string LoadedLibraryFile() const;

  // UnprepareOpen, then UnprepareExecute, of every attached statement in order.
  void InternalCloseQueries();

  // True while Close runs (a Close called meanwhile does nothing).
  bool Closing() const noexcept { return closing_; }
  void SetLibraryDir(const std::string& Value) { libraryDir_ = Value; }
  void SetLastError(const std::string& Message, int32_t Code) {
    lastError_ = Message;
    lastErrorCode_ = Code;
  }

private:
  std::unique_lock<std::mutex> LockedLibrary();
  std::vector<TQuernSessionClient*> queries_;
  bool autoCommit_ = true;
  bool inTransaction_ = false;
  bool keepConnection_ = true;
  int32_t sessionCount_ = 0;
  bool handleAdopted_ = false;
  void* handle_ = nullptr;
  std::string libraryFile_;
  std::string libraryPath_;
  std::string loginDatabase_;
  std::string loginUser_;
  std::string loginPassword_;
  bool oemConvert_ = false;
  bool streamedConnected_ = false;
  std::string lastError_;
  int32_t lastErrorCode_ = 0;
  bool libraryLoaded_ = false;
  std::string libraryDir_;
  bool wantExceptions_ = false;
  bool released_ = false;
  bool closing_ = false;
};

}  // namespace qdb
