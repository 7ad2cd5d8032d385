#include "asa/QdbAsaLibrary_p.h"

namespace qdb {

TAsaLibraryState& AsaLibrary() {
  static TAsaLibraryState state;
  return state;
}

namespace {

using Lookup = std::function<void*(const char*)>;

template <typename F>
void Bind(F& proc, const Lookup& lookup, const char* name) {
  QdbAssignProcAddress(proc, lookup(name), &QdbDummyEntry<F>::Call);
}

template <typename F>
void BindOptional(F& proc, const Lookup& lookup, const char* name) {
  QdbAssignProcAddress(proc, lookup(name), static_cast<F>(nullptr));
}

// One address serves both calling forms, so a later change of generation needs no rebinding.
template <typename S, typename L>
void Bind(TAsaDbppEntry<S, L>& entry, const Lookup& lookup, const char* name) {
  void* address = lookup(name);
  QdbAssignProcAddress(entry.Short, address, &QdbDummyEntry<S>::Call);
  QdbAssignProcAddress(entry.Long, address, &QdbDummyEntry<L>::Call);
}

}  // namespace

void AsaLoadProcs(const Lookup& lookup) {
  TAsaProcs& p = AsaLibrary().Procs;
#define QDB_ASA_BIND(name) Bind(p.name, lookup, #name);
#define QDB_ASA_BIND_OPTIONAL(name) BindOptional(p.name, lookup, #name);
  QDB_ASA_ENTRY_POINTS(QDB_ASA_BIND, QDB_ASA_BIND, QDB_ASA_BIND_OPTIONAL)
#undef QDB_ASA_BIND
#undef QDB_ASA_BIND_OPTIONAL
}

void AsaUnloadProcs() { AsaLibrary().Procs = TAsaProcs{}; }

void AsaSetGeneration(TAsaLibraryGeneration generation, uint16_t versionWord) {
  TAsaLibraryState& lib = AsaLibrary();
  if (lib.Generation != generation) lib.Generation = generation;
  for (uint16_t& word : lib.CallerVersion)
    if (word != versionWord) word = versionWord;
}

}  // namespace qdb
