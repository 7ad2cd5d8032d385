// Feeds arbitrary bytes to the reader of a parameter collection's "Data"
// property, which reads form files from outside. Whatever the bytes, reading
// either succeeds or raises a host exception; a collection that was read writes
// out a stream that reads back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dataset/QdbParams.h"
#include "host/Exceptions.h"
#include "host/Streams.h"

namespace {

std::string Bytes(host::TMemoryStream& s) {
  return s.Size() ? std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<std::size_t>(s.Size()))
                  : std::string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::TMemoryStream input;
  input.WriteBuffer(data, static_cast<std::int64_t>(size));
  input.SetPosition(0);
  qdb::TQuernParams params(nullptr);
  try {
    params.ReadBinaryData(input);
  } catch (const host::Exception&) {
    return 0;
  }

  host::TMemoryStream first;
  try {
    params.WriteBinaryData(first);
  } catch (const host::Exception&) {
    // A value read may not convert back (a date beyond the host's calendar).
    return 0;
  }
  first.SetPosition(0);
  qdb::TQuernParams again(nullptr);
  again.ReadBinaryData(first);
  host::TMemoryStream second;
  again.WriteBinaryData(second);
  if (Bytes(first) != Bytes(second)) __builtin_trap();
  return 0;
}
