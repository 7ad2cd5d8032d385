#pragma once
// The statement numbers a session has been given by the client library. A
// prepare hands a free number back to the library instead of asking for a new
// one; the statement layer marks numbers used after a prepare and free when it
// drops the statement, and the session clears the pool when it disconnects.
#include <cstdint>
#include <memory>
#include <vector>

#include "host/Classes.h"
#include "host/HostExport.h"

namespace qdb {

class QDB_API TAsaStatement : public host::TObject {
public:
  // A new entry is in use.
  explicit TAsaStatement(int32_t number) noexcept : Number(number) {}
  ~TAsaStatement() override;

  int32_t Number;
  bool InUse = true;
};

class QDB_API TAsaStatementPool : public host::TObject {
public:
  // Capacity only reserves room; the pool has no limit.
  explicit TAsaStatementPool(int Capacity);
  ~TAsaStatementPool() override;

  // Frees every entry, the last one first.
  void Clear();
  // The first entry with that number; nullptr when none.
  TAsaStatement* Find(int32_t Number) const;
  // The number of the first free entry; 0 (let the library choose) when none.
  int32_t Next() const;
  // Marks Number in use. A number not yet in the pool is recorded only for
  // libraries of generation 6 or 7, whose prepare takes a number back.
  void Use(int32_t Number);
  // Marks Number free; a number not in the pool is ignored.
  void Drop(int32_t Number);

  int Count() const noexcept { return static_cast<int>(items_.size()); }
  TAsaStatement* Items(int Index) const { return items_.at(static_cast<size_t>(Index)).get(); }

private:
  std::vector<std::unique_ptr<TAsaStatement>> items_;
};

}  // namespace qdb
