// TAsaSession::Backup: the connected database's files, page by page through the
// library's db_backup, into a folder on the client side.
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "asa/QdbAsaLibrary_p.h"
#include "asa/QdbAsaSQL.h"
#include "asa/QdbAsaSession.h"
#include "core/QdbMessages.h"
#include "host/SysUtils.h"
#include "qdb_esql.h"

namespace qdb {

const TQuernMessage QDBASA_ERR_BACKUP_WRITE{2010, "QDBASA_ERR_BACKUP_WRITE",
                                            "Not able to backup to the selected media."};
const TQuernMessage QDBASA_ERR_BACKUP_NAME{
    2011, "QDBASA_ERR_BACKUP_NAME", "The server named the backup file \"%s\", which is not a plain file name"};

namespace {

const bool backupMessagesRegistered = [] {
  QdbRegisterMessages({&QDBASA_ERR_BACKUP_WRITE, &QDBASA_ERR_BACKUP_NAME});
  return true;
}();

enum BackupOperation : int32_t {
  opStart = 1,
  opOpen = 2,
  opRead = 3,
  opClose = 4,
  opEnd = 5,
  opReadRenameLog = 6,
  opKept = 7,  // this library's: the backup's files are all published
};
constexpr int32_t kFirstDatabaseFile = 0;
constexpr int32_t kLastDatabaseFile = 12;
constexpr int32_t kWriteFile = -1;
constexpr int32_t kLogFile = -2;
constexpr int32_t kPageNotReady = -242;
// A page the library keeps answering "not ready" for this long fails the backup
// instead of holding the caller forever.
constexpr int kPageRetries = 60;
constexpr auto kPageRetryPause = std::chrono::milliseconds(1000);
constexpr size_t kServerNameLength = 70;
constexpr int32_t kLargestPage = 32767 - 2;  // the page and its length fit sqllen

TAsaProcs& Procs() { return AsaLibrary().Procs; }

std::string Trimmed(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The system's text for errno `error`, the same in every locale.
std::string SystemMessage(int error) {
  const char* text = strerrordesc_np(error);
  return text ? text : "error " + std::to_string(error);
}

// What failed, for the write error's message: the file and the system's text.
std::string Cause(const std::string& path, int error) { return " (" + path + ": " + SystemMessage(error) + ")"; }

constexpr const char* kPartialTag = ".partial-";

// A target file written under a temporary name in its folder and given its own name
// only when the whole backup is complete (Publish); removed otherwise, so a backup that
// fails part-way never mixes its files with those of an older one.
class TargetFile {
public:
  explicit TargetFile(std::string path)
      : path_(std::move(path)), temporary_(path_ + kPartialTag + std::to_string(getpid()) + "-XXXXXX") {
    const std::string pattern = temporary_;
    // Written past the system's page cache where the file system takes it: a backup is
    // read once, if ever, and filling the cache costs more than the disk's writes.
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC | O_DIRECT);
    direct_ = fd_ >= 0;
    if (fd_ < 0 && errno == EINVAL) {
      temporary_ = pattern;
      fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    }
    if (fd_ < 0) {
      error_ = errno;
      temporary_.clear();
      return;
    }
    for (auto& buffer : buffers_) {
      buffer.data.reset(static_cast<char*>(std::aligned_alloc(kAlignment, kWriteSize)));
      if (!buffer.data) throw std::bad_alloc();
    }
    // The system writes the full buffers while the next one fills (the disk takes
    // several writes at once); without the kernel's asynchronous writes, each is
    // written as it fills.
    if (syscall(__NR_io_setup, kBuffers, &aio_) != 0) aio_ = 0;
  }
  ~TargetFile() {
    // Waits for the writes in flight: their buffers go after this.
    if (aio_) syscall(__NR_io_destroy, aio_);
    if (fd_ >= 0) close(fd_);
    if (!temporary_.empty()) unlink(temporary_.c_str());
  }
  TargetFile(const TargetFile&) = delete;
  TargetFile& operator=(const TargetFile&) = delete;

  bool Opened() const noexcept { return fd_ >= 0; }
  const std::string& Path() const noexcept { return path_; }
  // Why the last call failed: the file and the system's text.
  std::string Failure() const { return Cause(temporary_.empty() ? path_ : temporary_, error_); }

  // Pages are gathered into large aligned writes.
  bool Write(const char* data, size_t length) {
    while (length > 0) {
      Buffer& buffer = buffers_[current_];
      const size_t n = std::min(length, kWriteSize - buffer.used);
      std::memcpy(buffer.data.get() + buffer.used, data, n);
      buffer.used += n;
      data += n;
      length -= n;
      if (buffer.used == kWriteSize && !Submit()) return false;
    }
    return true;
  }

  // Flushes and closes the file, still under its temporary name.
  bool Finish() {
    bool ok = true;
    for (Buffer& buffer : buffers_) ok = WaitFor(buffer) && ok;
    Buffer& tail = buffers_[current_];
    // The tail is not a whole number of blocks: it goes through the cache.
    if (ok && direct_ && tail.used % kAlignment != 0 && fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_DIRECT) != 0) {
      error_ = errno;
      ok = false;
    }
    for (size_t done = 0; ok && done < tail.used;) {
      const ssize_t n = pwrite(fd_, tail.data.get() + done, tail.used - done, offset_ + static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : ENOSPC;
        ok = false;
      } else {
        done += static_cast<size_t>(n);
      }
    }
    if (ok && fsync(fd_) != 0) {
      error_ = errno;
      ok = false;
    }
    if (close(fd_) != 0 && ok) {
      error_ = errno;
      ok = false;
    }
    fd_ = -1;
    return ok;
  }

  // Renames the finished file to its own name; an existing file of that name is replaced.
  bool Publish() {
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
      error_ = errno;
      return false;
    }
    temporary_.clear();
    return true;
  }

private:
  static constexpr size_t kWriteSize = size_t{4} << 20;
  static constexpr int kBuffers = 4;
  static constexpr size_t kAlignment = 4096;

  struct Free {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  struct Buffer {
    std::unique_ptr<char, Free> data;
    size_t used = 0;
    bool inFlight = false;
    bool completed = false;
    int64_t result = 0;
    iocb request{};
  };

  // Hands the full current buffer to the system and goes on with the other.
  bool Submit() {
    Buffer& buffer = buffers_[current_];
    const off_t at = offset_;
    offset_ += static_cast<off_t>(buffer.used);
    if (aio_) {
      buffer.request = iocb{};
      buffer.request.aio_fildes = static_cast<uint32_t>(fd_);
      buffer.request.aio_lio_opcode = IOCB_CMD_PWRITE;
      buffer.request.aio_buf = reinterpret_cast<uint64_t>(buffer.data.get());
      buffer.request.aio_nbytes = buffer.used;
      buffer.request.aio_offset = at;
      buffer.request.aio_data = static_cast<uint64_t>(current_);
      iocb* requests[] = {&buffer.request};
      if (syscall(__NR_io_submit, aio_, 1, requests) != 1) {
        error_ = errno;
        return false;
      }
      buffer.inFlight = true;
    } else {
      for (size_t done = 0; done < buffer.used;) {
        const ssize_t n = pwrite(fd_, buffer.data.get() + done, buffer.used - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          error_ = n < 0 ? errno : ENOSPC;
          return false;
        }
        done += static_cast<size_t>(n);
      }
      buffer.used = 0;
    }
    current_ = (current_ + 1) % kBuffers;
    return WaitFor(buffers_[current_]);
  }

  // Waits until the buffer's write is done (others may end first); whether it wrote
  // all of it.
  bool WaitFor(Buffer& buffer) {
    if (!buffer.inFlight) return true;
    while (!buffer.completed) {
      io_event event{};
      const long got = syscall(__NR_io_getevents, aio_, 1, 1, &event, nullptr);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1) {
        error_ = errno;
        buffer.inFlight = false;
        return false;
      }
      Buffer& done = buffers_[event.data % kBuffers];
      done.completed = true;
      done.result = event.res;
    }
    buffer.inFlight = false;
    buffer.completed = false;
    if (buffer.result < 0 || static_cast<size_t>(buffer.result) != buffer.used) {
      error_ = buffer.result < 0 ? static_cast<int>(-buffer.result) : ENOSPC;
      return false;
    }
    buffer.used = 0;
    return true;
  }

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  int error_ = 0;
  bool direct_ = false;
  aio_context_t aio_ = 0;
  Buffer buffers_[kBuffers];
  int current_ = 0;
  off_t offset_ = 0;
};

// The backup's hold on its folder: one backup at a time writes into a folder (an
// advisory lock on the folder itself, which every backup of this library takes).
class FolderLock {
public:
  explicit FolderLock(const std::string& folder) {
    fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      error_ = errno;
      close(fd_);
      fd_ = -1;
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) close(fd_);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool Held() const noexcept { return fd_ >= 0; }
  bool HeldByAnother() const noexcept { return error_ == EWOULDBLOCK; }
  int Error() const noexcept { return error_; }
  int Fd() const noexcept { return fd_; }

private:
  int fd_ = -1;
  int error_ = 0;
};

// Removes what backups that were killed left in `folder` (the lock says none runs):
// files named "<name>.partial-<pid>-XXXXXX".
void RemoveLeftovers(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    const size_t tag = name.rfind(kPartialTag);
    if (tag == std::string::npos || tag == 0) continue;
    const std::string rest = name.substr(tag + std::strlen(kPartialTag));
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || rest.find_first_not_of("0123456789") != dash ||
        rest.size() - dash - 1 != 6)
      continue;
    std::error_code ignored;
    std::filesystem::remove(entry.path(), ignored);
  }
}

}  // namespace

std::string TAsaSession::BackupTargetName(const std::string& ServerName) {
  const size_t sep = ServerName.find_last_of("\\:/");
  const std::string name = Trimmed(sep == std::string::npos ? ServerName : ServerName.substr(sep + 1));
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

bool TAsaSession::Backup(const std::string& Folder, TBackupType BackupType) {
  InternalLibraryHandleNeeded();
  std::string folder = Folder;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  SQLCA* ca = currentSqlca_;
  TAsaProcs& procs = Procs();

  // One backup at a time writes into a folder; what a killed one left there goes.
  std::unique_ptr<FolderLock> lock;
  if (BackupType != btRenameLog) {
    const std::string where = Folder.empty() ? "." : Folder;
    lock = std::make_unique<FolderLock>(where);
    if (lock->HeldByAnother())
      RaiseLastError(QdbLoadMessage(QDBASA_ERR_BACKUP_WRITE) + " (" + where + ": another backup is writing into it)",
                     0);
    if (!lock->Held()) RaiseLastError(QdbLoadMessage(QDBASA_ERR_BACKUP_WRITE) + Cause(where, lock->Error()), 0);
    RemoveLeftovers(where);
  }

  procs.db_backup(ca, opStart, 0, 0, nullptr);
  if (!Check(nullptr, 0, 0, WantExceptions())) return false;
  struct EndBackup {
    TAsaProcs& procs;
    SQLCA* ca;
    ~EndBackup() { procs.db_backup(ca, opEnd, 0, 0, nullptr); }
  } endBackup{procs, ca};

  const int32_t pageSize = ca->sqlerrd[2];
  if (pageSize <= 0 || pageSize > kLargestPage) {
    const std::string message =
        host::Format("The library answered the page size %d, which a page buffer cannot hold", {pageSize});
    if (WantExceptions()) RaiseLastError<EAsaException>(message, 0);
    SetLastError(message, 0);
    return false;
  }
  std::vector<char> buffer(static_cast<size_t>(pageSize) + 2, '\0');
  TAsaDescriptor da(procs.alloc_sqlda(1));
  if (!da) throw std::bad_alloc();
  da->sqld = 1;
  da->sqlvar[0].sqltype = DT_BINARY;
  da->sqlvar[0].sqllen = static_cast<int16_t>(pageSize + 2);
  da->sqlvar[0].sqldata = buffer.data();

  // Whether the database has the file (NotThere), and whether it was gone through in
  // full (Done) or not (Failed, LastError says why).
  enum class Outcome { NotThere, Done, Failed };
  // Files written in full, published together once every file is.
  std::vector<std::unique_ptr<TargetFile>> finished;
  // The log's name when this backup does not write it: an older backup's log of that
  // name would be taken for this one's.
  std::string unwrittenLog;
  auto backupOneFile = [&](int32_t fileNum) -> Outcome {
    procs.db_backup(ca, opOpen, fileNum, 0, nullptr);
    // A warning says the database has no such file; an error is a failure. File 0
    // never raises here.
    const int32_t openCode = ca->sqlcode;
    if (!Check(nullptr, 0, 0, fileNum != kFirstDatabaseFile && openCode < 0 && WantExceptions()))
      return openCode > 0 ? Outcome::NotThere : Outcome::Failed;
    struct CloseFile {
      TAsaProcs& procs;
      SQLCA* ca;
      int32_t fileNum;
      ~CloseFile() { procs.db_backup(ca, opClose, fileNum, 0, nullptr); }
    } closeFile{procs, ca, fileNum};

    const int32_t pages = ca->sqlerrd[2];
    const std::string serverName(ca->sqlerrmc, strnlen(ca->sqlerrmc, kServerNameLength));
    const std::string name = BackupTargetName(serverName);
    if (name.empty()) {
      const std::string message = QdbFormatMessage(QDBASA_ERR_BACKUP_NAME, serverName);
      if (WantExceptions()) RaiseLastError<EAsaException>(message, 0);
      SetLastError(message, 0);
      return Outcome::Failed;
    }
    const std::string target = folder + name;
    const bool renameLog = fileNum == kLogFile && BackupType != btFull;
    const int32_t readOp = renameLog ? opReadRenameLog : opRead;
    const bool writing = BackupType != btRenameLog && !renameLog;
    if (fileNum == kLogFile && !writing) unwrittenLog = target;

    std::unique_ptr<TargetFile> file;
    if (writing) {
      file = std::make_unique<TargetFile>(target);
      if (!file->Opened()) RaiseLastError(QdbLoadMessage(QDBASA_ERR_BACKUP_WRITE) + file->Failure(), 0);
    }
    for (int32_t page = 0; page < pages; ++page) {
      procs.db_backup(ca, readOp, fileNum, static_cast<uint32_t>(page), da.get());
      for (int retry = 0; ca->sqlcode == kPageNotReady && retry < kPageRetries; ++retry) {
        std::this_thread::sleep_for(kPageRetryPause);
        procs.db_backup(ca, readOp, fileNum, static_cast<uint32_t>(page), da.get());
      }
      // A page that cannot be read fails the file: a copy without it would look whole.
      if (!Check(nullptr, 0, 0, WantExceptions())) return Outcome::Failed;
      if (writing) {
        uint16_t length = 0;
        std::memcpy(&length, buffer.data(), sizeof length);
        if (length > pageSize) {
          const std::string message = host::Format("The library answered a page of %d bytes", {int32_t{length}});
          if (WantExceptions()) RaiseLastError<EAsaException>(message, 0);
          SetLastError(message, 0);
          return Outcome::Failed;
        }
        if (!file->Write(buffer.data() + 2, length))
          RaiseLastError(QdbLoadMessage(QDBASA_ERR_BACKUP_WRITE) + file->Failure(), 0);
      }
      if (OnBackup) OnBackup(this, target, pages, page + 1);
    }
    if (writing) {
      if (!file->Finish()) RaiseLastError(QdbLoadMessage(QDBASA_ERR_BACKUP_WRITE) + file->Failure(), 0);
      finished.push_back(std::move(file));
    }
    return Outcome::Done;
  };
  // Under the folder's lock; every archive names the backup's id, so a rename that
  // fails part-way leaves a mix that restore refuses, never one it takes for a backup.
  auto publish = [&] {
    if (!unwrittenLog.empty() && unlink(unwrittenLog.c_str()) != 0 && errno != ENOENT)
      RaiseLastError(QdbLoadMessage(QDBASA_ERR_BACKUP_WRITE) + Cause(unwrittenLog, errno), 0);
    for (const std::unique_ptr<TargetFile>& f : finished)
      if (!f->Publish()) RaiseLastError(QdbLoadMessage(QDBASA_ERR_BACKUP_WRITE) + f->Failure(), 0);
    if (fsync(lock->Fd()) != 0)
      RaiseLastError(QdbLoadMessage(QDBASA_ERR_BACKUP_WRITE) + Cause(Folder.empty() ? "." : Folder, errno), 0);
  };

  bool result = false;
  for (int32_t fileNum = kFirstDatabaseFile; fileNum <= kLastDatabaseFile; ++fileNum) {
    const Outcome outcome = backupOneFile(fileNum);
    if (outcome == Outcome::Failed) return false;
    if (outcome == Outcome::NotThere) {
      if (fileNum == kFirstDatabaseFile) return false;
      break;
    }
    result = true;
  }
  for (int32_t fileNum : {kWriteFile, kLogFile})
    if (backupOneFile(fileNum) == Outcome::Failed) return false;
  if (result && lock) {
    publish();
    // The library counts a kept full backup for its log's retention; a library without
    // the operation answers an error, which changes nothing here.
    procs.db_backup(ca, opKept, 0, 0, nullptr);
  }
  return result;
}

}  // namespace qdb
