/*
 * Keeps ordered lists of column and variable descriptors and works out the packed offsets of their
 * values. A descriptor joins its owner's list when constructed and leaves it when destroyed, so
 * clearing a list means deleting its last entry until none is left. The variable list adds one
 * memory block, sized by a separate call and not by adding descriptors.
 */
#include "core/QdbFieldDefs.h"

#include <algorithm>
#include <cstring>

#include "host/SysUtils.h"

namespace qdb {

TQuernFieldDef::TQuernFieldDef(TQuernFieldDefs* Owner, std::string name) : Name(std::move(name)) {
  if (Owner != nullptr) {
    Owner->items_.push_back(this);
    owner_ = Owner;
  }
}

TQuernFieldDef::~TQuernFieldDef() {
  if (owner_ != nullptr) {
    auto& items = owner_->items_;
    items.erase(std::find(items.begin(), items.end(), this));
  }
}

TQuernFieldDefs::TQuernFieldDefs() = default;

TQuernFieldDefs::~TQuernFieldDefs() { TQuernFieldDefs::Clear(); }

TQuernFieldDef* TQuernFieldDefs::AddFieldDef(const std::string& Name) {
  // With Sizes 4 and 10 already listed, the new descriptor gets Offset 14 and FieldNo 2. Changing
  // an earlier Size afterwards does not move it.
  const std::int32_t offset = Size();
  auto* def = new TQuernFieldDef(this, Name);
  def->FieldNo = GetCount() - 1;
  def->Offset = offset;
  return def;
}

void TQuernFieldDefs::Clear() {
  // Each descriptor takes itself out of the list as it goes.
  while (!items_.empty()) delete items_.back();
}

std::int32_t TQuernFieldDefs::Size() const {
  std::int32_t total = 0;
  for (const TQuernFieldDef* def : items_) total += def->Size;
  return total;
}

std::int32_t TQuernFieldDefs::IndexOf(const std::string& Name) const {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (host::AnsiCompareText(items_[i]->Name, Name) == 0) return static_cast<std::int32_t>(i);
  }
  return -1;
}

// An unknown name becomes index -1, which GetItem answers with nullptr.
TQuernFieldDef* TQuernFieldDefs::FieldByName(const std::string& Name) const { return GetItem(IndexOf(Name)); }

bool TQuernFieldDefs::AnyBlob() const {
  return std::any_of(items_.begin(), items_.end(),
                     [](const TQuernFieldDef* def) { return QdbIsBlobType(def->FieldType); });
}

TQuernVariableDefs::~TQuernVariableDefs() { TQuernVariableDefs::Clear(); }

void TQuernVariableDefs::Clear() {
  TQuernFieldDefs::Clear();
  buffer_.reset();
  buf_size_ = 0;
  Bound = false;
}

void TQuernVariableDefs::ClearBuffer() {
  if (buffer_) std::memset(buffer_.get(), 0, static_cast<std::size_t>(buf_size_));
}

void TQuernVariableDefs::SetBufSize(std::int32_t BufSize) {
  // The size drops to 0 here and gets its new value last, so a failed allocation leaves no buffer
  // and size 0. Pointers taken from Buffer earlier are invalid from here on.
  buffer_.reset();
  buf_size_ = 0;
  if (BufSize > 0) buffer_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(BufSize));  // zero-filled
  buf_size_ = std::max<std::int32_t>(BufSize, 0);
}

}  // namespace qdb
