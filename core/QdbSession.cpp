#include "core/QdbSession.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/QdbMessages.h"
#include "host/CodePages.h"
#include "host/Dialogs.h"
#include "host/SysUtils.h"

namespace qdb {

TQuernSessionClient::~TQuernSessionClient() {
  if (FSession) FSession->RemoveQuery(this);
}

TQuernSession::TQuernSession(host::TComponent* AOwner) : host::TComponent(AOwner) {}

TQuernSession::~TQuernSession() {
  // A driver released the connection and the library in its own destructor;
  // what is left needs no driver.
  while (!queries_.empty()) RemoveQuery(queries_.back());
}

void TQuernSession::ReleaseSession() noexcept {
  if (released_) return;
  released_ = true;
  Destroying();
  // Destruction cannot report a failure: a disconnect that fails is dropped,
  // and the library reference is given back all the same.
  try {
    Close();
  } catch (...) {
  }
  if (!libraryLoaded_) return;
  const std::unique_lock<std::mutex> lock = LockedLibrary();
  try {
    SetLibraryLoaded(false);
  } catch (...) {
  }
  SetLibraryReferenceCount(GetLibraryReferenceCount() - 1);
  if (GetLibraryReferenceCount() != 0) return;
  try {
    InternalUnLoadLibrary();
  } catch (...) {
  }
}

void TQuernSession::AddQuery(TQuernSessionClient* SQL) {
  // A statement's destructor leaves only its current session, and only once, so
  // it must never stand in another list or twice in this one.
  if (SQL->FSession == this) return;
  if (SQL->FSession) SQL->FSession->RemoveQuery(SQL);
  queries_.push_back(SQL);
  SQL->FSession = this;
}

void TQuernSession::RemoveQuery(TQuernSessionClient* SQL) {
  SQL->FSession = nullptr;
  auto it = std::find(queries_.begin(), queries_.end(), SQL);
  if (it != queries_.end()) queries_.erase(it);
}

void TQuernSession::Loaded() {
  host::TComponent::Loaded();
  if (!streamedConnected_) return;
  try {
    Open();
  } catch (const std::exception& e) {
    if (!ComponentState().Contains(host::csDesigning)) throw;
    host::MessageBox(e.what(), szQuernLibraryName, host::MB_OK | host::MB_ICONERROR);
  }
}

std::mutex* TQuernSession::LibraryLock() { return nullptr; }

std::unique_lock<std::mutex> TQuernSession::LockedLibrary() {
  std::mutex* m = LibraryLock();
  return m ? std::unique_lock<std::mutex>(*m) : std::unique_lock<std::mutex>();
}

int TQuernSession::GetLibraryReferenceCount() { return 0; }

void TQuernSession::SetLibraryReferenceCount(int) {}

void TQuernSession::InternalLibraryHandleNeeded() {
  if (libraryLoaded_) return;
  const std::unique_lock<std::mutex> lock = LockedLibrary();
  if (GetLibraryReferenceCount() == 0) {
    InternalLoadLibrary();
    InternalLoadProcs();
  }
  SetLibraryReferenceCount(GetLibraryReferenceCount() + 1);
  SetLibraryLoaded(true);
}

void TQuernSession::SetLibraryLoaded(bool Value) { libraryLoaded_ = Value; }

bool TQuernSession::Execute(const std::string&) { return false; }

bool TQuernSession::Ping(const char*) { return false; }

void TQuernSession::InternalCloseQueries() {
  // Unpreparing one statement may detach or destroy another (a destroyed one
  // leaves the list), so walk a copy and skip those no longer attached.
  const std::vector<TQuernSessionClient*> queries = queries_;
  for (TQuernSessionClient* q : queries) {
    if (std::find(queries_.begin(), queries_.end(), q) == queries_.end()) continue;
    q->UnprepareOpen();
    q->UnprepareExecute();
  }
}

void TQuernSession::SetConnected(bool Value) {
  if (ComponentState().Contains(host::csReading))
    streamedConnected_ = Value;
  else if (Value)
    Open();
  else
    Close();
}

void TQuernSession::SetKeepConnection(bool Value) {
  if (Value == keepConnection_) return;
  keepConnection_ = Value;
  if (!Value && sessionCount_ == 0) Close();
}

void TQuernSession::Open() {
  if (handle_) return;
  InternalLibraryHandleNeeded();
  if (BeforeConnect) BeforeConnect(this);
  InternalSetHandle(nullptr);
  InternalOpenDatabase(handle_);
  if (AfterConnect) AfterConnect(this);
  inTransaction_ = false;
}

void TQuernSession::OpenSession() {
  Open();
  ++sessionCount_;
}

void TQuernSession::Close() {
  if (!handle_ || closing_) return;
  // Statements unprepared below may find the connection gone and report it
  // through Check, which must not start a second close.
  struct ClosingFlag {
    bool& flag;
    explicit ClosingFlag(bool& f) : flag(f) { flag = true; }
    ~ClosingFlag() { flag = false; }
  } closing(closing_);
  InternalCloseQueries();
  const bool destroying = ComponentState().Contains(host::csDestroying);
  if (!destroying && BeforeDisconnect) BeforeDisconnect(this);
  const auto disconnected = [this, destroying] {
    inTransaction_ = false;
    handle_ = nullptr;
    sessionCount_ = 0;
    if (!destroying && AfterDisconnect) AfterDisconnect(this);
  };
  if (handleAdopted_) {
    InternalSetHandle(nullptr);
    handleAdopted_ = false;
  } else {
    // A driver ends its connection on every path; what fails on the way is
    // reported once the session counts as disconnected.
    try {
      InternalCloseDatabase();
    } catch (...) {
      disconnected();
      throw;
    }
  }
  disconnected();
}

void TQuernSession::CloseSession() {
  if (sessionCount_ > 0) --sessionCount_;
  if (sessionCount_ == 0 && !keepConnection_) Close();
}

void TQuernSession::SetHandle(void* Value) {
  if (Connected()) Close();
  if (!Value) {
    InternalSetHandle(nullptr);
    return;
  }
  InternalLibraryHandleNeeded();
  if (BeforeConnect) BeforeConnect(this);
  InternalSetHandle(Value);
  handle_ = Value;
  handleAdopted_ = true;
  if (AfterConnect) AfterConnect(this);
}

void TQuernSession::StartTransaction() {
  if (inTransaction_) RaiseLastError(QdbLoadMessage(QUERN_ERR_SESS_TRANS_ACTIVE), 0);
  InternalCommit();
  inTransaction_ = true;
}

bool TQuernSession::Commit() {
  // The transaction ends whatever the outcome: a commit the server refuses rolls it
  // back. So it is over before the driver reports (or raises).
  inTransaction_ = false;
  return InternalCommit();
}

bool TQuernSession::Rollback() {
  inTransaction_ = false;
  return InternalRollback();
}

std::string TQuernSession::LoadedLibraryFile() const { return libraryDir_ + libraryFile_; }

std::string TQuernSession::GetLibraryVersion() {
  InternalLibraryHandleNeeded();
  uint16_t major = 0, minor = 0, release = 0, build = 0;
  QdbGetProductVersion(LoadedLibraryFile(), major, minor, release, build);
  return host::Format("%d.%d.%d.%d", {int{major}, int{minor}, int{release}, int{build}});
}

void TQuernSession::TranslateChar(const char* Source, char* Dest, int Length, bool ToOem) const {
  if (!oemConvert_ || Length <= 0) return;
  if (ToOem)
    host::CharToOemBuff(Source, Dest, static_cast<size_t>(Length));
  else
    host::OemToCharBuff(Source, Dest, static_cast<size_t>(Length));
}

bool TQuernSession::TranslateLICompChar(const char* S1, const char* S2, unsigned MaxLen) const {
  if (!oemConvert_) return host::AnsiStrLIComp(S1, S2, MaxLen) == 0;
  // The comparison ends at the first zero, so each copy needs only the
  // characters before it (at most MaxLen) and its own terminator.
  const size_t n1 = strnlen(S1, MaxLen);
  const size_t n2 = strnlen(S2, MaxLen);
  std::string b1(S1, n1);
  std::string b2(S2, n2);
  host::OemToCharBuff(b1.data(), b1.data(), n1);
  host::OemToCharBuff(b2.data(), b2.data(), n2);
  return host::AnsiStrLIComp(b1.c_str(), b2.c_str(), MaxLen) == 0;
}

}  // namespace qdb
