/*
 * Keeps named values in a map and turns them into server parameters. create adds an entry that
 * starts as NULL, get hands it out by reference for assign and append to change, and valueFor
 * copies it into a parameter. Map lookup is exact, so names from the host go through variableName
 * first, which lower-cases them. A reference from get stays valid until that variable is dropped.
 */
#include "client/src/variables.h"

#include "client/src/errors.h"
#include "client/src/sql_tokenizer.h"

#include <cstring>

namespace qdbclient {

void Variables::create(const std::string &name, const sql::SqlType &type)
{
    if (vars_.count(name))
        throw Error(code::VariableExists, "There is already a variable named '" + name + "'");
    vars_[name] = Variable{type, true, {}};
}

void Variables::drop(const std::string &name)
{
    if (!vars_.erase(name))
        throw Error(code::VariableNotFound, "Variable '" + name + "' not found");
}

Variable &Variables::get(const std::string &name)
{
    auto it = vars_.find(name);
    if (it == vars_.end())
        throw Error(code::VariableNotFound, "Variable '" + name + "' not found");
    return it->second;
}

const sql::SqlType *Variables::type(const std::string &name) const
{
    auto it = vars_.find(name);
    // An unknown name gives a null pointer here, where get throws.
    return it == vars_.end() ? nullptr : &it->second.type;
}

void Variables::assign(Variable &v, const PgValue &value)
{
    v.null = value.null;
    v.value = value.null ? std::string() : value.bytes;
}

void Variables::append(Variable &v, const PgValue &value)
{
    if (v.null)
        v.value.clear();
    // Appending NULL to a NULL variable leaves it empty, no longer NULL.
    v.null = false;
    if (!value.null)
        v.value += value.bytes;
}

PgValue Variables::valueFor(const Variable &v, sql::Oid target)
{
    PgValue out;
    if (v.null)
        return out;
    out.null = false;
    out.bytes = v.value;
    // Binary parameters may hold zero bytes, text ones may not.
    if (target == sql::oid::Bytea) {
        out.format = 1;
    } else if (out.bytes.find('\0') != std::string::npos) {
        throw Error(code::ConversionError, "Cannot convert a value with a zero byte to text");
    }
    return out;
}

std::string variableName(const char *text)
{
    if (!text)
        return {};
    // The interface gives no length: the name ends at its terminator, and no name the
    // server accepts is longer than this.
    const std::size_t n = strnlen(text, kMaxVariableName + 1);
    // n reaches 64 just when the first 64 bytes hold no terminator, so a name of exactly 63 bytes
    // passes.
    if (n > kMaxVariableName)
        throw Error(code::InvalidArgument, "A variable name (type 600) must be zero-terminated within " +
                                               std::to_string(kMaxVariableName) + " bytes");
    return sql::lowerAscii(std::string_view(text, n));
}

} // namespace qdbclient
