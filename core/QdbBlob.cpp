/*
 * Keeps blob values in memory as seekable streams and manages the streams of one statement. A
 * manager owns the streams in its list: adding one hands over ownership, and destroying the
 * manager deletes those still listed. A stream points back to its manager and leaves the list in
 * its own destructor, so either side may go first. Lookups by name run through a small cache of
 * answers, which is dropped whenever the list changes.
 */
#include "core/QdbBlob.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/QdbMessages.h"
#include "core/QdbSQL.h"
#include "host/SysUtils.h"

namespace qdb {

TQuernBlobStream::TQuernBlobStream(TQuernBlobManager* Manager, std::string Name) : name_(std::move(Name)) {
  if (Manager != nullptr) Manager->AddBlob(this);
}

TQuernBlobStream::~TQuernBlobStream() {
  if (manager_ != nullptr) manager_->RemoveBlob(this);
}

namespace {

// The size of a value is a 32-bit count.
constexpr std::int64_t kMaxBlobBytes = std::numeric_limits<std::int32_t>::max();

// Base + Offset, held at the ends of the 64-bit range instead of wrapping.
std::int64_t AddClamped(std::int64_t base, std::int64_t offset) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(base, offset, &sum)) return sum;
  // Overflow needs two operands of the same sign, so the sign of the offset tells which end was
  // passed.
  return offset > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

// Writes all Count bytes or none, and returns 0 instead of throwing. The limit is tested by
// subtraction so that position_ + Count can't overflow. Writing 3 bytes at position 10 of a 4-byte
// value grows it to 13.
std::int64_t TQuernBlobStream::Write(const void* Buffer, std::int64_t Count) {
  // Nothing is written before the start, nor beyond the largest value.
  if (Count < 0 || position_ < 0 || Count > kMaxBlobBytes - position_) Count = 0;
  const std::int64_t end = position_ + Count;
  if (Count > 0 && end > static_cast<std::int64_t>(memory_.size())) memory_.resize(static_cast<std::size_t>(end));
  empty_ = memory_.empty();
  if (Count == 0) return 0;  // nothing written: Modified keeps its value
  std::memcpy(memory_.data() + position_, Buffer, static_cast<std::size_t>(Count));
  position_ = end;
  modified_ = true;
  return Count;
}

// The position isn't checked here and may end up negative or beyond the end; Write deals with
// that.
std::int64_t TQuernBlobStream::Seek(std::int64_t Offset, host::TSeekOrigin Origin) {
  switch (Origin) {
    case host::soFromBeginning:
      position_ = Offset;
      break;
    case host::soFromCurrent:
      position_ = AddClamped(position_, Offset);
      break;
    case host::soFromEnd:
      position_ = AddClamped(GetBlobSize(), Offset);
      break;
    default:
      break;
  }
  return position_;
}

std::int32_t TQuernBlobStream::GetBlobSize() { return modified_ ? DataSize() : 0; }

bool TQuernBlobStream::ValueInRow(const std::uint8_t*, const std::uint8_t*, std::string_view&) { return false; }

// Clear resets modified_, so the flag is set after it: the result is an empty value that counts as
// changed.
void TQuernBlobStream::Truncate() {
  Clear();
  modified_ = true;
}

void TQuernBlobStream::Clear() {
  memory_.clear();
  memory_.shrink_to_fit();
  position_ = 0;
  modified_ = false;
  empty_ = true;
}

std::int32_t TQuernBlobStream::GetFieldNo() const {
  if (manager_ == nullptr || manager_->SQL() == nullptr) return -1;
  const TQuernFieldDefs* defs = manager_->SQL()->FieldDefs();
  const TQuernFieldDef* last = defs->GetItem(lastFieldNo_);
  // The number found last time is tried first, but its name must still match, since the field list
  // may have changed.
  if (last != nullptr && last->Name == name_) return lastFieldNo_;
  const TQuernFieldDef* def = defs->FieldByName(name_);
  lastFieldNo_ = def != nullptr ? def->FieldNo : -1;
  return lastFieldNo_;
}

std::int32_t TQuernBlobStream::GetFieldExtType() const {
  if (manager_ == nullptr || manager_->SQL() == nullptr) return -1;
  const TQuernFieldDef* def = manager_->SQL()->FieldDefs()->FieldByName(name_);
  return def != nullptr ? def->ExtType : -1;
}

TQuernBlobManager::TQuernBlobManager(TQuernSQL* SQL) : sql_(SQL) {}

TQuernBlobManager::~TQuernBlobManager() { Clear(); }

void TQuernBlobManager::AddBlob(TQuernBlobStream* Stream) {
  // The manager frees what it lists, so a stream stands in one list, once.
  if (Stream->manager_ == this) return;
  // Must come before the new owner is set, because RemoveBlob resets manager_.
  if (Stream->manager_ != nullptr) Stream->manager_->RemoveBlob(Stream);
  streams_.push_back(Stream);
  Stream->manager_ = this;
  answers_.clear();
}

void TQuernBlobManager::RemoveBlob(TQuernBlobStream* Stream) {
  auto it = std::find(streams_.begin(), streams_.end(), Stream);
  if (it != streams_.end()) streams_.erase(it);
  Stream->manager_ = nullptr;
  // The cached answers hold plain pointers, and this stream may be about to be freed.
  answers_.clear();
}

void TQuernBlobManager::Clear() {
  // Each stream leaves the list as it is freed.
  while (!streams_.empty()) delete streams_.back();
}

void TQuernBlobManager::ClearBlobs() {
  for (TQuernBlobStream* stream : streams_) stream->Clear();
}

TQuernBlobStream* TQuernBlobManager::GetBlob(std::uint16_t Index) {
  if (Index >= streams_.size()) throw host::EListError(host::Format("List index out of bounds (%d)", {Index}));
  // The index only picks a name, so of two streams whose names differ in case alone, the first is
  // returned for both.
  return BlobByName(streams_[Index]->Name());
}

TQuernBlobStream* TQuernBlobManager::BlobByName(const std::string& Name) {
  // The cache compares exactly and the list without regard to case, so each spelling asked for
  // gets its own entry.
  for (const auto& [asked, stream] : answers_) {
    if (asked == Name) return stream;
  }
  for (TQuernBlobStream* stream : streams_) {
    if (host::AnsiCompareText(stream->Name(), Name) == 0) {
      answers_.emplace_back(Name, stream);
      return stream;
    }
  }
  const std::string message = QdbFormatMessage(QUERN_ERR_BLOB_REQUIRED, Name);
  if (sql_ == nullptr) throw EQuernException(message, 0);
  sql_->RaiseLastError<EQuernException>(message, 0);
}

}  // namespace qdb
