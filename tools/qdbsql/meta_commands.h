#pragma once
// qdbsql's catalogue commands (\dt, \dv, \di, \dn, \du, \l, \df, \d NAME), its
// variables (\set, \unset, -v) and \!: what they ask the server and how they show
// it. The tool gives them a way to run a catalogue query (TCatalog); every value a
// person types reaches the server as a parameter, never as statement text.
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {
class TDataSet;
class TField;
}  // namespace host
namespace qdb {
class TAsaDataset;
class TAsaSession;
}  // namespace qdb

namespace qdbsql {

using TQueryParams = std::vector<std::pair<std::string, std::string>>;  // marker name, text value
using TRows = std::vector<std::vector<std::string>>;

// How the commands reach the server and the output (UTF-8 texts).
struct TCatalog {
  // The rows of a query, every value as text (NULL as empty).
  std::function<TRows(const std::string& Sql, const TQueryParams& Params)> Rows;
  // Runs a query and prints its result as the tool prints results.
  std::function<void(const std::string& Sql, const TQueryParams& Params)> Print;
  // Writes a line of output.
  std::function<void(const std::string& Text)> Line;
};

// A read-only dataset over Sql (UTF-8) with its text parameters set, open.
std::unique_ptr<qdb::TAsaDataset> OpenCatalogQuery(qdb::TAsaSession& Session, const std::string& Sql,
                                                   const TQueryParams& Params);
// The rows of an open dataset, each value through ValueText.
TRows ReadRows(host::TDataSet& DataSet, const std::function<std::string(host::TField*)>& ValueText);

// \conninfo's line: the database, user and engine connected to, the server's version
// and the client library.
std::string ConnectionInfoLine(qdb::TAsaSession& Session, const TCatalog& Catalog);

// A name as the server reads it: unquoted parts folded to lower case, "quoted" ones
// kept as written (a doubled quote is one), a dot outside quotes between schema and
// name. False for an empty part or more than two parts.
struct TQualifiedName {
  std::string Schema;  // empty: the first one on the search path that has it
  std::string Name;
};
bool ParseQualifiedName(const std::string& Text, TQualifiedName& Name);

// A psql-style pattern as two anchored regular expressions: * any text, ? one
// character, other characters as they stand; "schema.name" or "name".
struct TNamePattern {
  std::string Schema;  // empty: the search path's visible objects
  std::string Name;
};
TNamePattern ParsePattern(const std::string& Text);

// Runs Command (\dt, \dv, \di, \dn, \du, \l, \df, \d NAME) with its Arguments;
// false when Command is none of them (\d and \df without arguments are: they list).
bool RunCatalogCommand(const std::string& Command, const std::string& Arguments, const TCatalog& Catalog);

// \set and friends. A :name marker whose variable is set takes its value instead of
// being asked for.
class TVariables {
public:
  // "\set": every variable, "\set NAME [VALUE...]": sets it (the words joined by a
  // blank, empty without any); a name must be a word of letters, digits and _.
  void Set(const std::string& Arguments, const std::function<void(const std::string&)>& Line);
  void Unset(const std::string& Name);
  // NAME=VALUE (the -v option); false when it is not of that form.
  bool Assign(const std::string& Assignment);
  std::optional<std::string> Lookup(const std::string& Name) const;

private:
  std::map<std::string, std::string> values_;
};

// \! [COMMAND]: runs COMMAND (without one: $SHELL, else /bin/sh) and waits; the
// exit status of the command.
int RunShell(const std::string& Command);

// Prints the dataset's records one after the other, a "-[ RECORD n ]-" line and one
// "name | value" line per field (\x on).
void PrintExpanded(host::TDataSet& DataSet, std::FILE* Out,
                   const std::function<std::string(host::TField*)>& ValueText);

}  // namespace qdbsql
