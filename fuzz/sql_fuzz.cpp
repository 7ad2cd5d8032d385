// libFuzzer target: the tokenizer and translator on arbitrary statement texts, with a
// catalogue that knows one procedure, one function, one foreign key and two variables.
// Any input either translates or fails with the library's Error; nothing else may
// happen, and every output names only $n parameters the translation accounts for.
#include "client/src/errors.h"
#include "client/src/sql_translator.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace qdbclient::sql;

namespace {

class FuzzCatalog : public Catalog {
public:
    std::vector<ProcInfo> procedures(const std::string &, const std::string &name) override {
        if (name == "p")
            return {{"public", "p", true, false, oid::Void, 0,
                     {{'i', oid::Int4, "integer", "a"}, {'b', oid::Text, "text", "b"}, {'o', oid::Refcursor, "refcursor", "c"}}}};
        if (name == "f")
            return {{"public", "f", false, false, oid::Int4, 1, {{'i', oid::Int4, "integer", "x"}, {'i', oid::Int4, "integer", "y"}}}};
        return {};
    }
    std::vector<KeyColumns> foreignKeys(const TableName &a, const TableName &b) override {
        if ((a.name == "a" && b.name == "b") || (a.name == "b" && b.name == "a")) return {{{"id", "a_id"}}};
        return {};
    }
    const SqlType *variable(const std::string &name) override {
        static const SqlType blob{"bytea", oid::Bytea}, num{"integer", oid::Int4};
        if (name == "v") return &blob;
        if (name == "n") return &num;
        return nullptr;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string sql(reinterpret_cast<const char *>(data), size);
    FuzzCatalog catalog;
    try {
        Translation t = translate(sql, catalog);
        for (const auto &m : t.inputs)
            if (m.param < 0 || m.param > static_cast<int>(t.params.size())) std::abort();
        for (const auto &p : t.params)
            if (p.marker >= static_cast<int>(t.inputs.size()) || (p.marker < 0 && p.variable.empty())) std::abort();
    } catch (const qdbclient::Error &) {
    }
    return 0;
}
