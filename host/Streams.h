#pragma once
// The host's streams: the abstract TStream, memory, string and file streams.
// Positions and counts are 64-bit; a count of 0 or less transfers nothing.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/Classes.h"
#include "host/HostExport.h"

namespace host {

// Seek origins; the values are the host's (0, 1, 2). Other values may reach a
// stream's Seek, which decides what they mean.
enum TSeekOrigin : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class QDB_API TStream : public TObject {
public:
  ~TStream() override;
  // Copy up to Count bytes; return how many were copied (0 at the end).
  virtual int64_t Read(void* Buffer, int64_t Count) = 0;
  virtual int64_t Write(const void* Buffer, int64_t Count) = 0;
  // Returns the new position.
  virtual int64_t Seek(int64_t Offset, TSeekOrigin Origin) = 0;
  // The default changes nothing; streams that can be resized override it.
  virtual void SetSize(int64_t NewSize);
  // The default asks Seek for the end and returns to where it was.
  virtual int64_t Size();

  int64_t Position() { return Seek(0, soFromCurrent); }
  void SetPosition(int64_t Pos) { Seek(Pos, soFromBeginning); }

  // Exactly Count bytes or EReadError "Stream read error" / EWriteError "Stream write error".
  void ReadBuffer(void* Buffer, int64_t Count);
  void WriteBuffer(const void* Buffer, int64_t Count);
  // Copies Count bytes from Source's position; Count 0 copies all of Source from
  // its start. Returns the bytes copied; a short Source raises EReadError.
  int64_t CopyFrom(TStream& Source, int64_t Count);
};

// A stream over a growable block of memory. Seeking past the end is allowed;
// a write there fills the gap with zeros; reads there return 0 bytes. A seek
// beyond the 64-bit range stops at its end.
class QDB_API TMemoryStream : public TStream {
public:
  TMemoryStream() = default;
  ~TMemoryStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Grows with zeros or cuts; the position moves back to the end if it lay beyond.
  void SetSize(int64_t NewSize) override;
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }

  // The bytes; nullptr when the stream is empty.
  uint8_t* Memory() noexcept { return data_.empty() ? nullptr : data_.data(); }
  const uint8_t* Memory() const noexcept { return data_.empty() ? nullptr : data_.data(); }
  void Clear();
  // Replace the contents with all of Stream (from its start) / write all of
  // this stream's bytes into Stream at its position.
  void LoadFromStream(TStream& Stream);
  void SaveToStream(TStream& Stream) const;
  void LoadFromFile(const std::string& FileName);
  void SaveToFile(const std::string& FileName) const;

private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

// A memory stream whose contents read as a string.
class QDB_API TStringStream : public TMemoryStream {
public:
  explicit TStringStream(std::string_view AString = {});
  ~TStringStream() override;
  std::string DataString() const;
  // Reads up to Count bytes from the position.
  std::string ReadString(int64_t Count);
  void WriteString(std::string_view AString);
};

// Open modes. Share flags are accepted and have no effect on Linux.
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;
// Create the file, or empty an existing one; opened for reading and writing.
inline constexpr uint16_t fmCreate = 0xFF00;

class QDB_API TFileStream : public TStream {
public:
  // Raises EFCreateError "Cannot create file \"<name>\". <system message>" or
  // EFOpenError "Cannot open file \"<name>\". <system message>".
  TFileStream(const std::string& FileName, uint16_t Mode);
  ~TFileStream() override;
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  // A position before the start fails and returns -1.
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  // Raises EOSError with the system message on failure.
  void SetSize(int64_t NewSize) override;
  const std::string& FileName() const noexcept { return fileName_; }
  int Handle() const noexcept { return fd_; }

private:
  std::string fileName_;
  int fd_ = -1;
};

}  // namespace host
