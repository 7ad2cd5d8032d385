/*
 * Keeps a session's statement numbers for reuse: a prepare asks Next for a free one, Use marks it
 * taken afterwards, and Drop frees it while keeping the entry.
 */
#include "asa/QdbAsaPool.h"

#include "asa/QdbAsaLibrary_p.h"

namespace qdb {

TAsaStatement::~TAsaStatement() = default;

TAsaStatementPool::TAsaStatementPool(int Capacity) {
  if (Capacity > 0) items_.reserve(static_cast<size_t>(Capacity));
}

TAsaStatementPool::~TAsaStatementPool() { Clear(); }

void TAsaStatementPool::Clear() {
  while (!items_.empty()) items_.pop_back();
}

TAsaStatement* TAsaStatementPool::Find(int32_t Number) const {
  for (const auto& s : items_)
    if (s->Number == Number) return s.get();
  return nullptr;
}

int32_t TAsaStatementPool::Next() const {
  for (const auto& s : items_)
    if (!s->InUse) return s->Number;
  return 0;
}

void TAsaStatementPool::Use(int32_t Number) {
  if (TAsaStatement* s = Find(Number)) {
    s->InUse = true;
    return;
  }
  // Under other generations an unknown number is not added, so an empty pool stays empty and Next
  // keeps answering 0.
  const TAsaLibraryGeneration g = AsaLibrary().Generation;
  if (g == lgVersion6 || g == lgVersion7) items_.push_back(std::make_unique<TAsaStatement>(Number));
}

void TAsaStatementPool::Drop(int32_t Number) {
  if (TAsaStatement* s = Find(Number)) s->InUse = false;
}

}  // namespace qdb
