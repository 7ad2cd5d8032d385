// A program built against an installed QuernDB. It uses each of the three libraries,
// and loads the installed client library by bare name as the driver does, which
// works only when the installed libraries find their own folder.
#include <cstdio>
#include <string>

#include "asa/QdbAsaSQL.h"
#include "core/QdbHelpers.h"
#include "dataset/QdbParams.h"
#include "host/Classes.h"
#include "host/Platform.h"
#include "qdb_esql.h"

namespace {

int failures = 0;

void check(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "failed: %s\n", what.c_str());
    ++failures;
  }
}

}  // namespace

int main() {
  host::TStringList list;
  list.SetSorted(true);
  list.Add("beta");
  list.Add("Alpha");
  check(list.Text() == "Alpha\nbeta\n", "sorted TStringList text, got \"" + list.Text() + "\"");

  qdb::TQuernParams params(nullptr);
  qdb::TQuernParam* city = new qdb::TQuernParam(&params, "City");
  check(params.Count() == 1 && params.ParamByName("CITY") == city, "TQuernParams lookup by name");

  check(qdb::QdbExtractFilePrefix("/data/sales.db") == "/data/sales", "QdbExtractFilePrefix");
  check(qdb::AsaQuoteIdentifier("a\"b") == "\"a\"\"b\"", "AsaQuoteIdentifier");

  host::DynLibrary client("libdblib7.so");
  check(client.Loaded(), "loading libdblib7.so: " + client.ErrorText());
  if (client.Loaded()) {
    auto init = client.SymbolAs<db_init_fn>("db_init");
    auto fini = client.SymbolAs<db_fini_fn>("db_fini");
    check(init != nullptr && fini != nullptr, "db_init and db_fini exported");
    if (init != nullptr && fini != nullptr) {
      SQLCA sqlca{};
      check(init(&sqlca) != 0, "db_init");
      check(fini(&sqlca) != 0, "db_fini");
    }
  }
  return failures == 0 ? 0 : 1;
}
