#pragma once
// Blob streams: one per long column (ntMemo, ntBlob) of a statement, found by the
// column's name through the statement's blob manager. The base stream collects a new
// value written by the application; reading the stored value of the current row is the
// driver's, whose stream class supplies Read and loads the value on demand.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/HostExport.h"
#include "host/Streams.h"

namespace qdb {

class TQuernBlobManager;
class TQuernSQL;

class QDB_API TQuernBlobStream : public host::TStream {
public:
  // Joins Manager's list when Manager is given.
  TQuernBlobStream(TQuernBlobManager* Manager, std::string Name);
  // Leaves the manager's list.
  ~TQuernBlobStream() override;
  TQuernBlobStream(const TQuernBlobStream&) = delete;
  TQuernBlobStream& operator=(const TQuernBlobStream&) = delete;

  // Writes Count bytes at the position, growing the value when the write goes past
  // its end (a gap left by seeking beyond the end reads as zeros). Writing back over
  // earlier bytes replaces them and leaves the size alone. A write before the start,
  // or one that would take the value past 2^31-1 bytes, writes nothing (0).
  std::int64_t Write(const void* Buffer, std::int64_t Count) override;
  // Origin 0: from the start; 1: from the position; 2: from GetBlobSize. Any other
  // origin leaves the position. The position is not clamped to the value; it stops
  // at the ends of the 64-bit range.
  std::int64_t Seek(std::int64_t Offset, host::TSeekOrigin Origin) override;
  // Size of the value the stream answers for: its own bytes once Modified, else 0.
  // Driver streams load the stored value here.
  virtual std::int32_t GetBlobSize();
  // The column's stored value as a copy of a fetched row holds it: Values the row's
  // slots (laid out as the statement's record buffer), Nulls its null indicators. True
  // with the bytes in Value when the copy holds the whole value (NULL: no bytes); false
  // when only the stream can tell it (a value cut at its slot, one the application
  // wrote here, a driver that keeps no values in its rows).
  virtual bool ValueInRow(const std::uint8_t* Values, const std::uint8_t* Nulls, std::string_view& Value);

  // The value becomes the empty value (Modified, Empty).
  void Truncate();
  // Forgets the content: not Modified, Empty, position 0.
  void Clear();

  // Column number and driver type of the column named Name in the manager's
  // statement; -1 when there is no manager or no such column.
  std::int32_t GetFieldNo() const;
  std::int32_t GetFieldExtType() const;

  TQuernBlobManager* Manager() const { return manager_; }
  const std::string& Name() const { return name_; }
  // The bytes held; nullptr when none.
  const std::uint8_t* Memory() const { return memory_.empty() ? nullptr : memory_.data(); }
  std::int32_t DataSize() const { return static_cast<std::int32_t>(memory_.size()); }
  std::int64_t BlobPosition() const { return position_; }
  bool Modified() const { return modified_; }
  bool Empty() const { return empty_; }

protected:
  // For driver streams that load a stored value: the bytes, the position, and the
  // flags as Read leaves them.
  std::vector<std::uint8_t> memory_;
  std::int64_t position_ = 0;
  bool modified_ = false;
  bool empty_ = false;

private:
  friend class TQuernBlobManager;
  TQuernBlobManager* manager_ = nullptr;
  std::string name_;
  // The column found last; taken again while that column still has exactly this name,
  // so reading a value costs no lookup by name.
  mutable std::int32_t lastFieldNo_ = -1;
};

// The streams of one statement; it owns them.
class QDB_API TQuernBlobManager {
public:
  explicit TQuernBlobManager(TQuernSQL* SQL);
  ~TQuernBlobManager();
  TQuernBlobManager(const TQuernBlobManager&) = delete;
  TQuernBlobManager& operator=(const TQuernBlobManager&) = delete;

  TQuernSQL* SQL() const { return sql_; }
  // Takes Stream over from the manager that held it; already held here: nothing.
  void AddBlob(TQuernBlobStream* Stream);
  void RemoveBlob(TQuernBlobStream* Stream);
  std::int32_t Count() const { return static_cast<std::int32_t>(streams_.size()); }
  // Frees the streams, last first.
  void Clear();
  // Empties every stream, keeping them.
  void ClearBlobs();
  // The stream of list entry Index (EListError outside the list).
  TQuernBlobStream* GetBlob(std::uint16_t Index);
  // Case-insensitive under the host's locale-aware comparison. No stream of that name
  // raises "Field \"%s\" is not a blob" through the statement's session.
  TQuernBlobStream* BlobByName(const std::string& Name);

private:
  TQuernSQL* sql_;
  std::vector<TQuernBlobStream*> streams_;
  // Names asked for with their answers, until the list changes: a stream is looked up
  // for every long value read, and the locale-aware comparison is slow.
  std::vector<std::pair<std::string, TQuernBlobStream*>> answers_;
};

}  // namespace qdb
