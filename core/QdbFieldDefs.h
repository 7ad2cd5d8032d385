#pragma once
// Column and host-variable descriptors. A statement lays out its record images and
// variable buffers from these lists: values are packed in list order, each at the sum
// of the Sizes before it, with no alignment. The driver decides each value's byte
// format and size; the list decides order and offsets.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HostExport.h"

namespace qdb {

// Logical type of a column, host variable or parameter (stored as one byte).
enum TQuernFieldTypes : std::uint8_t {
  ntUnknown = 0,
  ntString = 1,
  ntInteger = 2,
  ntFloat = 3,
  ntCurrency = 4,
  ntDate = 5,
  ntTime = 6,
  ntDateTime = 7,
  ntBoolean = 8,
  ntBinary = 9,
  ntMemo = 10,  // long text, held in a blob stream
  ntBlob = 11,  // long bytes, held in a blob stream
  // Values no double or TDateTime holds exactly:
  ntLargeint = 12,        // 64-bit integer
  ntBcd = 13,             // decimal with all its digits and its scale
  ntDateTimeOffset = 14,  // date and time (or a time of day) with its offset from UTC
};

// True for the two long types whose full value lives in a blob stream.
constexpr bool QdbIsBlobType(TQuernFieldTypes t) { return t == ntMemo || t == ntBlob; }

enum TQuernKeyIndicator : std::uint8_t {
  kiRegularField = 0,
  kiKeyField = 1,
  kiHiddenKeyField = 2,  // Clear and ClearNotNull leave such columns alone
};

class TQuernFieldDefs;

// One column or host variable. Creating it with an owner appends it to the owner's
// list; destroying it removes it again, so a descriptor can be freed on its own.
class QDB_API TQuernFieldDef {
public:
  TQuernFieldDef(TQuernFieldDefs* Owner, std::string Name);
  ~TQuernFieldDef();
  TQuernFieldDef(const TQuernFieldDef&) = delete;
  TQuernFieldDef& operator=(const TQuernFieldDef&) = delete;

  TQuernFieldDefs* Owner() const { return owner_; }

  std::string Name;
  std::int32_t FieldNo = 0;  // index in the list; also the index of its null indicator
  TQuernFieldTypes FieldType = ntUnknown;
  std::int32_t ExtType = 0;  // the driver's own type code
  std::int32_t Size = 0;     // bytes of the value in an image or buffer
  std::int32_t Offset = 0;   // byte offset of the value in the image
  std::int32_t Length = 0;   // declared length or precision, for information
  std::int32_t Decimals = 0;
  bool Nulls = false;
  TQuernKeyIndicator KeyIndicator = kiRegularField;

private:
  friend class TQuernFieldDefs;
  TQuernFieldDefs* owner_ = nullptr;
};

// An ordered list that owns its descriptors.
class QDB_API TQuernFieldDefs {
public:
  TQuernFieldDefs();
  virtual ~TQuernFieldDefs();
  TQuernFieldDefs(const TQuernFieldDefs&) = delete;
  TQuernFieldDefs& operator=(const TQuernFieldDefs&) = delete;

  // Appends a descriptor placed right after the ones already listed. The caller sets
  // its Size before adding the next one.
  TQuernFieldDef* AddFieldDef(const std::string& Name);
  // Frees the descriptors, last first.
  virtual void Clear();

  std::int32_t Size() const;  // sum of the Sizes
  std::int32_t GetCount() const { return static_cast<std::int32_t>(items_.size()); }
  // nil outside 0 .. Count-1; never raises. Inline: every value read looks its column up.
  TQuernFieldDef* GetItem(std::int32_t Index) const {
    return Index >= 0 && Index < GetCount() ? items_[static_cast<std::size_t>(Index)] : nullptr;
  }
  // Case-insensitive under the host's locale-aware comparison; -1 when none.
  std::int32_t IndexOf(const std::string& Name) const;
  TQuernFieldDef* FieldByName(const std::string& Name) const;
  bool AnyBlob() const;

private:
  friend class TQuernFieldDef;
  std::vector<TQuernFieldDef*> items_;
};

// Host variables: the descriptors plus the zero-filled block that holds their values.
class QDB_API TQuernVariableDefs : public TQuernFieldDefs {
public:
  TQuernVariableDefs() = default;
  ~TQuernVariableDefs() override;

  // Also frees the buffer and marks the list unbound.
  void Clear() override;
  void ClearBuffer();
  // Replaces the buffer by BufSize zero bytes (none for 0).
  void SetBufSize(std::int32_t BufSize);

  std::uint8_t* Buffer() const { return buffer_.get(); }
  std::int32_t BufSize() const { return buf_size_; }

  // The driver has bound the variables to Buffer; cleared by every rebuild.
  bool Bound = false;

private:
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::int32_t buf_size_ = 0;
};

}  // namespace qdb
