#include "asa/QdbAsaThunks_p.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/Exceptions.h"
#include "host/Platform.h"

namespace qdb {

using Binding = TAsaThunkPool::Binding;

// Every thunk jumps here with the callback's own arguments untouched in the first
// five argument registers and its binding in the sixth.
extern "C" uintptr_t QdbAsaThunkDispatch(uintptr_t a0, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                                         Binding* binding) {
  const uintptr_t args[5] = {a0, a1, a2, a3, a4};
  return binding->Invoke(binding->Target, args);
}

namespace {

// The data part of a page: the dispatcher's address, then one binding per thunk.
struct PageData {
  void* Dispatcher;
  Binding Bindings[TAsaThunkPool::ThunksPerPage];
};

#if defined(__x86_64__)
// lea r9, [rip + binding]; jmp [rip + dispatcher]
constexpr size_t kThunkSize = 13;

void WriteThunk(unsigned char* code, const Binding* binding, void* const* dispatcher) {
  const auto rel = [](const void* target, const unsigned char* next) {
    return static_cast<int32_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(next));
  };
  code[0] = 0x4C;
  code[1] = 0x8D;
  code[2] = 0x0D;
  const int32_t toBinding = rel(binding, code + 7);
  std::memcpy(code + 3, &toBinding, 4);
  code[7] = 0xFF;
  code[8] = 0x25;
  const int32_t toDispatcher = rel(dispatcher, code + 13);
  std::memcpy(code + 9, &toDispatcher, 4);
}
#elif defined(__aarch64__)
// adr x5, binding; ldr x16, dispatcher; br x16
constexpr size_t kThunkSize = 12;

void WriteThunk(unsigned char* code, const Binding* binding, void* const* dispatcher) {
  const auto rel = [](const void* target, const unsigned char* at) {
    return reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(at);
  };
  const intptr_t toBinding = rel(binding, code);
  const uint32_t adr = 0x10000000u | ((static_cast<uint32_t>(toBinding) & 3u) << 29) |
                       (((static_cast<uint32_t>(toBinding >> 2)) & 0x7FFFFu) << 5) | 5u;
  const intptr_t toDispatcher = rel(dispatcher, code + 4);
  const uint32_t ldr = 0x58000000u | ((static_cast<uint32_t>(toDispatcher >> 2) & 0x7FFFFu) << 5) | 16u;
  const uint32_t br = 0xD61F0000u | (16u << 5);
  std::memcpy(code, &adr, 4);
  std::memcpy(code + 4, &ldr, 4);
  std::memcpy(code + 8, &br, 4);
}
#else
#error "callback thunks are written for x86-64 and AArch64"
#endif

size_t RoundToPages(size_t n) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (n + page - 1) / page * page;
}

}  // namespace

TAsaThunkPool::~TAsaThunkPool() {
  for (const Page& p : pages_) ::munmap(p.Memory, p.Size);
}

void TAsaThunkPool::AddPage() {
  const size_t codeSize = RoundToPages(ThunksPerPage * kThunkSize);
  const size_t size = codeSize + RoundToPages(sizeof(PageData));
  // Room in the page list first, so that nothing can fail once the page is mapped.
  pages_.reserve(pages_.size() + 1);
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw host::EOSError("Cannot allocate callback thunks: " + host::SysErrorMessage(errno));
  auto* code = static_cast<unsigned char*>(memory);
  auto* data = reinterpret_cast<PageData*>(code + codeSize);
  data->Dispatcher = reinterpret_cast<void*>(&QdbAsaThunkDispatch);
  for (int i = 0; i < ThunksPerPage; ++i) WriteThunk(code + i * kThunkSize, &data->Bindings[i], &data->Dispatcher);
  __builtin___clear_cache(reinterpret_cast<char*>(code), reinterpret_cast<char*>(code + codeSize));
  if (::mprotect(code, codeSize, PROT_READ | PROT_EXEC) != 0) {
    const int error = errno;
    ::munmap(memory, size);
    throw host::EOSError("Cannot allocate callback thunks: " + host::SysErrorMessage(error));
  }
  pages_.insert(pages_.begin(), Page{code, codeSize, size});
  // In address order, so the page's last thunk ends up first on the free list.
  for (int i = 0; i < ThunksPerPage; ++i) {
    data->Bindings[i] = Binding{nullptr, nullptr, free_, code + i * kThunkSize};
    free_ = &data->Bindings[i];
  }
}

void* TAsaThunkPool::Allocate(TAsaThunkInvoke Invoke, void* Target) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!free_) AddPage();
  Binding* b = free_;
  free_ = b->NextFree;
  b->Invoke = Invoke;
  b->Target = Target;
  b->NextFree = nullptr;
  return b->Thunk;
}

Binding* TAsaThunkPool::BindingOf(void* Thunk) const noexcept {
  auto* at = static_cast<unsigned char*>(Thunk);
  for (const Page& p : pages_) {
    if (at < p.Memory || at >= p.Memory + ThunksPerPage * kThunkSize) continue;
    const size_t offset = static_cast<size_t>(at - p.Memory);
    if (offset % kThunkSize != 0) return nullptr;
    return &reinterpret_cast<PageData*>(p.Memory + p.CodeSize)->Bindings[offset / kThunkSize];
  }
  return nullptr;
}

void TAsaThunkPool::Release(void* Thunk) noexcept {
  // Only a thunk of this pool that is in use (bound to an Invoke) goes back; a
  // second release would link it into the free list twice.
  const std::lock_guard<std::mutex> lock(mutex_);
  Binding* b = Thunk ? BindingOf(Thunk) : nullptr;
  if (!b || !b->Invoke) return;
  b->Invoke = nullptr;
  b->Target = nullptr;
  b->NextFree = free_;
  free_ = b;
}

TAsaThunkPool& AsaOneArgumentPool() {
  static TAsaThunkPool pool;
  return pool;
}

TAsaThunkPool& AsaMessagePool() {
  static TAsaThunkPool pool;
  return pool;
}

TAsaThunkPool& AsaDroppedPool() {
  static TAsaThunkPool pool;
  return pool;
}

}  // namespace qdb
