// Fuzz target: the dataset's scan of a statement text for its parameter markers
// (:name, :"quoted name", with :: as the server's cast). Any text yields parameters,
// never more than it has colons, each named as its alias. The names written back as
// quoted markers (names without quote characters) scan to the same names.
#include "dataset/QdbDataset.h"
#include "dataset/QdbParams.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The scan itself uses nothing of a dataset.
struct MarkerScan : qdb::TQuernDataset {
  using qdb::TQuernDataset::CreateParams;
};

std::vector<std::string> Names(const std::string& Text) {
  qdb::TQuernParams list(nullptr);
  MarkerScan::CreateParams(list, Text);
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) {
    const qdb::TQuernParam* p = list.GetParam(i);
    if (p->Alias() != p->Name()) __builtin_trap();
    names.push_back(p->Name());
  }
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> names = Names(text);
  if (names.size() > static_cast<std::size_t>(std::count(text.begin(), text.end(), ':'))) __builtin_trap();

  std::vector<std::string> plain;
  std::string written = "select ";
  for (const std::string& name : names) {
    if (name.find_first_of("'\"") != std::string::npos) continue;
    plain.push_back(name);
    written += ":\"" + name + "\", ";
  }
  if (Names(written) != plain) __builtin_trap();
  return 0;
}
