#pragma once
// Private to the driver: not installed, not for applications.
//
// Callback thunks. The client library's callbacks carry no user data, so each
// callback a session registers is a small generated entry point bound to that
// session. A thunk loads the address of its binding and jumps to one dispatcher,
// which calls Invoke(Target, Args) with the callback's arguments as integers, in
// the order the library passed them (at most five); Invoke's result goes back to
// the library.
//
// Pools hand out thunks from pages of 314. Code and bindings live apart: a
// page's code is written once and then made read-execute, its bindings stay
// read-write and are never executable, so no memory is writable and executable
// at once. Pages are given back only when the pool is destroyed. Sessions of
// several threads share the process-wide pools: taking and giving back thunks
// is locked; a bound thunk's binding is written before the library learns of it.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host/HostExport.h"

namespace qdb {

using TAsaThunkInvoke = uintptr_t (*)(void* Target, const uintptr_t* Args);

class QDB_TEST_API TAsaThunkPool {
public:
  static constexpr int ThunksPerPage = 314;

  TAsaThunkPool() = default;
  ~TAsaThunkPool();
  TAsaThunkPool(const TAsaThunkPool&) = delete;
  TAsaThunkPool& operator=(const TAsaThunkPool&) = delete;

  // An entry point that calls Invoke (never null) with Target and the args. A new
  // page is added when no thunk is free; the most recently released thunk is
  // handed out first. Raises host::EOSError when the system gives no memory.
  void* Allocate(TAsaThunkInvoke Invoke, void* Target);
  // Gives a thunk back; null, a thunk already free and anything that is not a
  // thunk of this pool are ignored.
  void Release(void* Thunk) noexcept;

  int PageCount() const noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(pages_.size());
  }

  struct Binding {
    TAsaThunkInvoke Invoke;
    void* Target;
    Binding* NextFree;
    void* Thunk;  // the entry point bound here
  };

private:
  struct Page {
    unsigned char* Memory;  // code part, then data part
    size_t CodeSize;
    size_t Size;
  };
  void AddPage();
  Binding* BindingOf(void* Thunk) const noexcept;

  mutable std::mutex mutex_;
  std::vector<Page> pages_;  // newest first
  Binding* free_ = nullptr;
};

// The three process-wide pools, one per callback signature.
QDB_TEST_API TAsaThunkPool& AsaOneArgumentPool();  // start, wait, finish
QDB_TEST_API TAsaThunkPool& AsaMessagePool();      // server messages
QDB_TEST_API TAsaThunkPool& AsaDroppedPool();      // connection dropped

}  // namespace qdb
