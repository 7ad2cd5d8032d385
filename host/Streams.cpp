/*
 * Moves bytes between callers and either a growable memory block or a POSIX file descriptor,
 * behind one set of base-class helpers. The helpers rest on the virtual Read, Write and Seek:
 * sizes and positions are found by seeking, and the exact-count forms turn a short transfer into
 * an exception. Each stream keeps one position that reads and writes share, so a caller who writes
 * and then wants to read back must seek first. Whole-stream loads and copies rewind their source,
 * while saves write at the target's current position.
 */
#include "host/Streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "host/Exceptions.h"
#include "host/Platform.h"
#include "host/SysUtils.h"

namespace host {

// ---- TStream ----------------------------------------------------------------

TStream::~TStream() = default;

void TStream::SetSize(int64_t) {}

// Three seeks do the work: note the position, go to the end, go back. The position therefore moves
// for a moment, even though the caller sees it unchanged afterwards.
int64_t TStream::Size() {
  int64_t pos = Seek(0, soFromCurrent);
  int64_t end = Seek(0, soFromEnd);
  Seek(pos, soFromBeginning);
  return end;
}

// A short read throws after the bytes that did arrive were stored and the position moved past
// them, so a caller that catches the error must seek back before trying again.
void TStream::ReadBuffer(void* Buffer, int64_t Count) {
  if (Count > 0 && Read(Buffer, Count) != Count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* Buffer, int64_t Count) {
  if (Count > 0 && Write(Buffer, Count) != Count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& Source, int64_t Count) {
  if (Count == 0) {
    Source.SetPosition(0);
    Count = Source.Size();
  }
  // This test has to come before the buffer is sized, because a negative Count cast to size_t
  // would ask for an enormous vector.
  if (Count < 0) return 0;
  constexpr int64_t kChunk = 64 * 1024;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min(Count, kChunk)));
  int64_t left = Count;
  while (left > 0) {
    // The last round takes what is left: 150000 bytes go as 65536, 65536 and 18928. ReadBuffer
    // throws on a short source, so chunks already written stay in this stream.
    int64_t n = std::min(left, kChunk);
    Source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return Count;
}

// ---- TMemoryStream ----------------------------------------------------------

TMemoryStream::~TMemoryStream() = default;

int64_t TMemoryStream::Read(void* Buffer, int64_t Count) {
  int64_t size = Size();
  // Seek may leave the position negative or past the end. Both are caught here, before the
  // position is used as an offset into the data.
  if (position_ < 0 || Count <= 0 || position_ >= size) return 0;
  int64_t n = std::min(Count, size - position_);
  std::memcpy(Buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* Buffer, int64_t Count) {
  if (position_ < 0 || Count <= 0) return 0;
  // The sum below would overflow for a position near the 64-bit limit. The position is known to be
  // non-negative here, so this subtraction cannot overflow itself.
  if (Count > std::numeric_limits<int64_t>::max() - position_) return 0;
  int64_t end = position_ + Count;
  // With 3 bytes stored, the position at 5 and Count 2, the block grows to 7 and resize sets bytes
  // 3 and 4 to zero.
  if (end > Size()) data_.resize(static_cast<size_t>(end));
  std::memcpy(data_.data() + position_, Buffer, static_cast<size_t>(Count));
  position_ = end;
  return Count;
}

namespace {
// Base + Offset, held at the ends of the 64-bit range instead of wrapping.
int64_t AddClamped(int64_t base, int64_t offset) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(base, offset, &sum)) return sum;
  return offset > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}
}  // namespace

// The result is stored without a range check: a negative position is kept, and Read and Write then
// transfer nothing. An unknown origin leaves the position alone.
int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soFromBeginning: position_ = Offset; break;
    case soFromCurrent: position_ = AddClamped(position_, Offset); break;
    case soFromEnd: position_ = AddClamped(Size(), Offset); break;
    default: break;
  }
  return position_;
}

void TMemoryStream::SetSize(int64_t NewSize) {
  if (NewSize < 0) NewSize = 0;
  data_.resize(static_cast<size_t>(NewSize));
  if (position_ > NewSize) position_ = NewSize;
}

void TMemoryStream::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& Stream) {
  Stream.SetPosition(0);
  int64_t count = Stream.Size();
  // The bytes are gathered in a separate vector and moved in last, so a failed read leaves the old
  // contents in place, and a stream can even be loaded from itself.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<int64_t>(count, 0)));
  if (count > 0) Stream.ReadBuffer(bytes.data(), count);
  data_ = std::move(bytes);
  position_ = 0;
}

void TMemoryStream::SaveToStream(TStream& Stream) const {
  if (!data_.empty()) Stream.WriteBuffer(data_.data(), static_cast<int64_t>(data_.size()));
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToFile(const std::string& FileName) const {
  TFileStream file(FileName, fmCreate);
  SaveToStream(file);
}

// ---- TStringStream ----------------------------------------------------------

TStringStream::TStringStream(std::string_view AString) {
  WriteString(AString);
  // Writing leaves the position at the end; without this step the first ReadString would return
  // nothing.
  SetPosition(0);
}

TStringStream::~TStringStream() = default;

std::string TStringStream::DataString() const {
  const uint8_t* p = Memory();
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(const_cast<TStringStream*>(this)->Size()))
           : std::string();
}

std::string TStringStream::ReadString(int64_t Count) {
  const int64_t position = Position();
  // Limiting the count to what is left keeps a huge Count from allocating a huge string, and
  // covers positions before the start or past the end.
  const int64_t available = position < 0 || position >= Size() ? 0 : Size() - position;
  int64_t n = std::min(Count, available);
  std::string result(static_cast<size_t>(std::max<int64_t>(n, 0)), '\0');
  if (n > 0) result.resize(static_cast<size_t>(Read(result.data(), n)));
  return result;
}

void TStringStream::WriteString(std::string_view AString) {
  WriteBuffer(AString.data(), static_cast<int64_t>(AString.size()));
}

// ---- TFileStream ------------------------------------------------------------

TFileStream::TFileStream(const std::string& FileName, uint16_t Mode) : fileName_(FileName) {
  // The whole value is compared, because the low two bits of fmCreate are zero and would otherwise
  // select read-only access below.
  if (Mode == fmCreate) {
    fd_ = ::open(FileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0)
      throw EFCreateError(Format("Cannot create file \"%s\". %s", {FileName, SysErrorMessage(errno)}));
    return;
  }
  int flags = O_CLOEXEC;
  // The mask drops the share flags; an access value of 3 falls to read-only.
  switch (Mode & 0x0003) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  fd_ = ::open(FileName.c_str(), flags);
  if (fd_ >= 0) {
    struct stat st {};
    // A folder opens read-only on Linux; the host cannot open one as a file.
    if (::fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd_);
      // The error must be set after close, which may change errno; the throw below builds its
      // message from it. The descriptor is closed here because the destructor does not run when a
      // constructor throws.
      fd_ = -1;
      errno = EISDIR;
    }
  }
  if (fd_ < 0)
    throw EFOpenError(Format("Cannot open file \"%s\". %s", {FileName, SysErrorMessage(errno)}));
}

TFileStream::~TFileStream() {
  if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* Buffer, int64_t Count) {
  int64_t total = 0;
  auto* p = static_cast<uint8_t*>(Buffer);
  // The kernel may transfer less than asked, so the loop goes on until Count is reached, the file
  // ends or an error occurs. Interrupted calls are repeated. An error looks like the end of the
  // file here: only the bytes read so far are reported.
  while (total < Count) {
    ssize_t n = ::read(fd_, p + total, static_cast<size_t>(Count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int64_t TFileStream::Write(const void* Buffer, int64_t Count) {
  int64_t total = 0;
  auto* p = static_cast<const uint8_t*>(Buffer);
  while (total < Count) {
    ssize_t n = ::write(fd_, p + total, static_cast<size_t>(Count - total));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  return total;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  int whence;
  switch (Origin) {
    case soFromBeginning: whence = SEEK_SET; break;
    case soFromCurrent: whence = SEEK_CUR; break;
    case soFromEnd: whence = SEEK_END; break;
    default: return ::lseek(fd_, 0, SEEK_CUR);
  }
  return ::lseek(fd_, Offset, whence);
}

void TFileStream::SetSize(int64_t NewSize) {
  if (::ftruncate(fd_, NewSize) != 0) throw EOSError(SysErrorMessage(errno));
  // ftruncate does not move the file offset, so a position beyond the new end is pulled back here,
  // as the memory stream does.
  if (Position() > NewSize) SetPosition(NewSize);
}

}  // namespace host
