/*
 * Answers the backslash commands that list or describe database objects, and holds the tool's
 * variables, shell call and expanded output. RunCatalogCommand picks the query, turns a pattern
 * into regular expressions passed as parameters, and hands the SQL to the caller's TCatalog, which
 * prints it or returns rows. OpenCatalogQuery and ReadRows are building blocks for running such
 * SQL on a session. Names and patterns are folded to lower case outside quotes where they are
 * parsed, before the server compares them.
 */
#include "tools/qdbsql/meta_commands.h"

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "asa/QdbAsa.h"
#include "host/DB.h"
#include "host/Terminal.h"
#include "tools/qdbsql/statements.h"

namespace qdbsql {

namespace {

// Characters of UTF-8 text.
size_t Characters(const std::string& text) {
  // Continuation bytes have the form 10xxxxxx; skipping them counts each character once, so the
  // two bytes of é count as 1.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The schemas of the server's own catalogue, left out of the listings.
const char kUserSchemas[] = "n.nspname <> 'information_schema' and n.nspname !~ '^pg_'";

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A pattern's part as an anchored regular expression.
std::string PatternToRegex(const std::string& part) {
  // The anchors make the whole name match: ord*_?1 becomes ^(ord.*_.1)$.
  std::string regex = "^(";
  for (char c : part) {
    // Letters, digits and the underscore must go in without a backslash, since a backslash before
    // a letter has its own meaning in a regular expression; other ASCII characters get one, so $
    // stands for itself.
    if (c == '*') regex += ".*";
    else if (c == '?') regex += '.';
    else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) regex += c;
    else regex += std::string("\\") + c;
  }
  return regex + ")$";
}

// The condition and parameters that select the objects of a pattern (none: every
// object of the users' schemas). Name is the column holding the object's name.
std::string PatternCondition(const std::string& arguments, const char* name, const char* visible, TQueryParams& params) {
  // The conditions use the alias n, so the query they go into must join pg_namespace under that
  // name.
  if (arguments.empty()) return kUserSchemas;
  const TNamePattern pattern = ParsePattern(arguments);
  // With a pattern the filter on the server's own schemas is gone, so pg_catalog.pg_class* finds
  // catalogue tables.
  params.emplace_back("name_re", pattern.Name);
  std::string condition = std::string(name) + " ~ :name_re";
  // Without a schema only objects found through the search path are shown; naming one, even as *,
  // lifts that limit.
  if (pattern.Schema.empty()) return condition + " and " + visible;
  params.emplace_back("schema_re", pattern.Schema);
  return condition + " and n.nspname ~ :schema_re";
}

// The text of kinds goes straight into the SQL as a list of quoted letters, so it must come from
// constants, not from what the user typed.
void ListRelations(const std::string& kinds, const std::string& arguments, const TCatalog& catalog) {
  TQueryParams params;
  const std::string where = PatternCondition(arguments, "c.relname", "pg_catalog.pg_table_is_visible(c.oid)", params);
  // Compares the text exactly as RunCatalogCommand passes it; a changed list for \di must be
  // changed here too, or the Table column and its joins drop out.
  const bool indexes = kinds == "'i'";
  catalog.Print(
      "select n.nspname as \"Schema\", c.relname as \"Name\", "
      "case c.relkind when 'r' then 'table' when 'p' then 'partitioned table' when 'v' then 'view' "
      "when 'm' then 'materialized view' when 'i' then 'index' when 'I' then 'partitioned index' "
      "when 'S' then 'sequence' when 'f' then 'foreign table' else c.relkind::text end as \"Type\", "
      "pg_catalog.pg_get_userbyid(c.relowner) as \"Owner\"" +
          std::string(indexes ? ", t.relname as \"Table\"" : "") +
          " from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace" +
          (indexes ? " join pg_catalog.pg_index x on x.indexrelid = c.oid join pg_catalog.pg_class t on t.oid = "
                     "x.indrelid"
                   : "") +
          " where c.relkind in (" + kinds + ") and " + where + " order by 1, 2",
      params);
}

// \d NAME: the relation's columns with their types (precision included), whether
// they take NULL and their defaults; then its indexes and constraints.
void DescribeRelation(const std::string& arguments, const TCatalog& catalog) {
  // The name is resolved to a schema and relation first, and the later queries use that pair, so
  // they all describe the same relation even when the user gave no schema.
  TQualifiedName name;
  if (!ParseQualifiedName(arguments, name)) throw std::runtime_error("not a name: " + arguments);
  TQueryParams params{{"name", name.Name}};
  std::string where = "c.relname = :name and ";
  if (name.Schema.empty()) {
    where += "pg_catalog.pg_table_is_visible(c.oid)";
  } else {
    where += "n.nspname = :schema";
    params.emplace_back("schema", name.Schema);
  }
  const TRows found = catalog.Rows(
      "select n.nspname, c.relname, c.relkind::text from pg_catalog.pg_class c "
      "join pg_catalog.pg_namespace n on n.oid = c.relnamespace where " + where,
      params);
  // A relation's name is unique in its schema, and only the first on the search path is visible,
  // so there is one row or none. Finding none is reported as a line, while a malformed name
  // throws.
  if (found.empty()) {
    catalog.Line("Did not find any relation named \"" + arguments + "\".");
    return;
  }
  const std::string& schema = found[0][0];
  const std::string& relation = found[0][1];
  const std::string& kind = found[0][2];
  // Kinds not named here, such as r and p, are shown as Table.
  const char* what = kind == "v" ? "View" : kind == "m" ? "Materialized view" : kind == "i" ? "Index"
                     : kind == "S" ? "Sequence" : kind == "f" ? "Foreign table" : "Table";
  catalog.Line(std::string(what) + " \"" + schema + "." + relation + "\"");
  // These are the names as the catalogue holds them, without quotes; relid adds quotes where
  // needed before the cast, which would otherwise fold Orders to orders.
  const TQueryParams exact{{"schema", schema}, {"name", relation}};
  // The relation itself, by its schema and name quoted as the server quotes them.
  const std::string relid = "(pg_catalog.quote_ident(:schema) || '.' || pg_catalog.quote_ident(:name))::regclass";
  // Numbers below 1 are system columns, and a dropped column keeps its row in pg_attribute, so
  // both are filtered out. The left join keeps columns that have no default.
  catalog.Print(
      "select a.attname as \"Column\", pg_catalog.format_type(a.atttypid, a.atttypmod) as \"Type\", "
      "case when a.attnotnull then 'not null' else '' end as \"Nullable\", "
      "coalesce(pg_catalog.pg_get_expr(d.adbin, d.adrelid), '') as \"Default\" "
      "from pg_catalog.pg_attribute a left join pg_catalog.pg_attrdef d "
      "on d.adrelid = a.attrelid and d.adnum = a.attnum "
      "where a.attrelid = " + relid + " and a.attnum > 0 and not a.attisdropped order by a.attnum",
      exact);
  // A primary key is also unique, so it is tested first. The substring keeps what follows USING,
  // which gives lines such as "sales_pkey" PRIMARY KEY, btree (id).
  const TRows indexes = catalog.Rows(
      "select i.relname, case when x.indisprimary then ' PRIMARY KEY,' when x.indisunique then ' UNIQUE,' "
      "else '' end, substring(pg_catalog.pg_get_indexdef(x.indexrelid) from ' USING (.*)$') "
      "from pg_catalog.pg_index x join pg_catalog.pg_class i on i.oid = x.indexrelid "
      "where x.indrelid = " + relid + " order by x.indisprimary desc, i.relname",
      exact);
  if (!indexes.empty()) catalog.Line("Indexes:");
  for (const auto& row : indexes) catalog.Line("    \"" + row[0] + "\"" + row[1] + " " + row[2]);
  // Primary key and unique constraints are left out, as their indexes are listed above.
  const TRows constraints = catalog.Rows(
      "select conname, pg_catalog.pg_get_constraintdef(oid, true), contype::text from pg_catalog.pg_constraint "
      "where conrelid = " + relid + " and contype in ('c', 'f') order by contype, conname",
      exact);
  std::string heading;
  for (const auto& row : constraints) {
    const std::string wanted = row[2] == "c" ? "Check constraints:" : "Foreign-key constraints:";
    // The rows come sorted by type, c before f, so each heading is printed once, and only if it
    // has rows.
    if (wanted != heading) catalog.Line(heading = wanted);
    catalog.Line("    \"" + row[0] + "\" " + row[1]);
  }
  // The opposite direction: confrelid is the table a foreign key points to, so these are the keys
  // of other tables, or of this one, that refer to it.
  const TRows referenced = catalog.Rows(
      "select conrelid::regclass::text, conname, pg_catalog.pg_get_constraintdef(oid, true) "
      "from pg_catalog.pg_constraint where confrelid = " + relid + " and contype = 'f' order by 1, 2",
      exact);
  if (!referenced.empty()) catalog.Line("Referenced by:");
  for (const auto& row : referenced)
    catalog.Line("    TABLE \"" + row[0] + "\" CONSTRAINT \"" + row[1] + "\" " + row[2]);
  // Views and materialized views alone have a stored query to show.
  if (kind == "v" || kind == "m") {
    const TRows definition = catalog.Rows("select pg_catalog.pg_get_viewdef(" + relid + ", true)", exact);
    if (!definition.empty()) {
      catalog.Line("View definition:");
      catalog.Line(definition[0][0]);
    }
  }
}

}  // namespace

// Returns an open dataset that the caller owns; it works on the given session, which must stay
// alive as long as the dataset is used.
std::unique_ptr<qdb::TAsaDataset> OpenCatalogQuery(qdb::TAsaSession& Session, const std::string& Sql,
                                                   const TQueryParams& Params) {
  auto ds = std::make_unique<qdb::TAsaDataset>(nullptr);
  ds->SetSession(&Session);
  ds->SetReadOnly(true);
  ds->SQL()->SetText(host::Utf8ToAnsi(Sql));
  // Values travel as parameters and not as SQL text, so a quote in a pattern cannot end a literal.
  // Text and values both change from UTF-8 to the ANSI form the host classes take.
  for (const auto& [name, value] : Params) ds->ParamByName(name)->SetAsString(host::Utf8ToAnsi(value));
  ds->Open();
  return ds;
}

// Holds the whole result in memory and leaves the dataset at its end. Row cells follow the select
// list, so row[0] is its first column; how a NULL looks is up to ValueText.
TRows ReadRows(host::TDataSet& DataSet, const std::function<std::string(host::TField*)>& ValueText) {
  TRows rows;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < DataSet.FieldCount(); ++i) row.push_back(ValueText(DataSet.Fields()[i]));
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string ConnectionInfoLine(qdb::TAsaSession& Session, const TCatalog& Catalog) {
  std::string database;
  std::string engine;
  std::string version;
  Session.GetConnectionInfo(qdb::ciDatabaseName, database);
  Session.GetConnectionInfo(qdb::ciEngineName, engine);
  Session.GetConnectionInfo(qdb::ciEngineVersion, version);
  // Asked of the server because current_user follows SET ROLE, so it can differ from the login
  // name.
  const TRows user = Catalog.Rows("select current_user", {});
  return "You are connected to database \"" + host::AnsiToUtf8(database) + "\" as user \"" +
         (user.empty() ? std::string() : user[0][0]) + "\" on engine \"" + host::AnsiToUtf8(engine) + "\" (server " +
         host::AnsiToUtf8(version) + ", client library " + Session.LibraryFile() + ").";
}

// Reads one character at a time, with quoted telling whether dots and case count. Sales."Order
// ""A""" gives the schema sales and the name Order "A". Name is written only on success, so a
// failed parse leaves the caller's value alone.
bool ParseQualifiedName(const std::string& Text, TQualifiedName& Name) {
  std::vector<std::string> parts(1);
  bool quoted = false;
  const std::string text = TrimStatement(Text);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Must be tested before the single quote, or the first of a pair would end the quoted part.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        parts.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        parts.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == '.') {
      // An empty part before a dot is refused, so .orders is no name, though ParsePattern accepts
      // it.
      if (parts.back().empty()) return false;
      parts.emplace_back();
    } else {
      parts.back() += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  // Refuses an open quote, more than one dot, and an empty last part such as in "sales.".
  if (quoted || parts.size() > 2 || parts.back().empty()) return false;
  Name.Schema = parts.size() == 2 ? parts[0] : std::string();
  Name.Name = parts.back();
  return true;
}

// Gives expressions ready for the ~ operator, not plain names: Sales.ord* becomes ^(sales)$ and
// ^(ord.*)$.
TNamePattern ParsePattern(const std::string& Text) {
  // A dot outside quotes parts schema and name; quoted parts keep their case.
  std::string schema;
  std::string name;
  bool quoted = false;
  bool dotted = false;
  for (char c : TrimStatement(Text)) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == '.' && !quoted && !dotted) {
      dotted = true;
      schema = name;
      name.clear();
    } else {
      name += quoted ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  TNamePattern pattern;
  // An empty Schema tells PatternCondition that no dot was typed. A dot with nothing before it
  // means any schema, so .orders searches beyond the search path.
  if (dotted) pattern.Schema = PatternToRegex(schema.empty() ? "*" : schema);
  pattern.Name = PatternToRegex(name.empty() ? "*" : name);
  return pattern;
}

// True means the command was handled, even when nothing was found; false leaves it to the caller.
// That includes \d without a name and \df with one, as their conditions below show.
bool RunCatalogCommand(const std::string& Command, const std::string& Arguments, const TCatalog& Catalog) {
  if (Command == "\\dt") {
    ListRelations("'r', 'p'", Arguments, Catalog);
  } else if (Command == "\\dv") {
    ListRelations("'v', 'm'", Arguments, Catalog);
  } else if (Command == "\\di") {
    ListRelations("'i'", Arguments, Catalog);
  } else if (Command == "\\ds") {
    ListRelations("'S'", Arguments, Catalog);
  } else if (Command == "\\dn") {
    TQueryParams params;
    std::string where = "n.nspname <> 'information_schema' and n.nspname !~ '^pg_'";
    // A pattern replaces the default condition instead of adding to it, so pg_* can list the
    // server's schemas.
    if (!Arguments.empty()) {
      where = "n.nspname ~ :name_re";
      params.emplace_back("name_re", PatternToRegex(Lower(TrimStatement(Arguments))));
    }
    Catalog.Print("select n.nspname as \"Name\", pg_catalog.pg_get_userbyid(n.nspowner) as \"Owner\" "
                  "from pg_catalog.pg_namespace n where " + where + " order by 1",
                  params);
  } else if (Command == "\\du") {
    TQueryParams params;
    std::string where = "r.rolname !~ '^pg_'";
    // Roles starting with pg_ are the server's predefined ones and show up only when a pattern
    // asks for them.
    if (!Arguments.empty()) {
      where = "r.rolname ~ :name_re";
      params.emplace_back("name_re", PatternToRegex(TrimStatement(Arguments)));
    }
    // A case without else gives NULL, which concat_ws skips along with its comma: a superuser who
    // may create databases reads "Superuser, Create DB".
    Catalog.Print(
        "select r.rolname as \"Role name\", concat_ws(', ', case when r.rolsuper then 'Superuser' end, "
        "case when r.rolcreaterole then 'Create role' end, case when r.rolcreatedb then 'Create DB' end, "
        "case when not r.rolcanlogin then 'Cannot login' end, case when r.rolreplication then 'Replication' end, "
        "case when r.rolbypassrls then 'Bypass RLS' end) as \"Attributes\" "
        "from pg_catalog.pg_roles r where " + where + " order by 1",
        params);
  } else if (Command == "\\l") {
    Catalog.Print("select d.datname as \"Name\", pg_catalog.pg_get_userbyid(d.datdba) as \"Owner\", "
                  "pg_catalog.pg_encoding_to_char(d.encoding) as \"Encoding\", d.datcollate as \"Collate\", "
                  "d.datctype as \"Ctype\" from pg_catalog.pg_database d order by 1",
                  {});
  } else if (Command == "\\df" && Arguments.empty()) {
    // Overloaded functions share schema and name, so the argument list, column 4, fixes their
    // order.
    Catalog.Print(
        "select n.nspname as \"Schema\", p.proname as \"Name\", "
        "pg_catalog.pg_get_function_result(p.oid) as \"Result data type\", "
        "pg_catalog.pg_get_function_arguments(p.oid) as \"Argument data types\", "
        "case p.prokind when 'p' then 'proc' when 'a' then 'agg' when 'w' then 'window' else 'func' end as \"Type\", "
        "pg_catalog.pg_get_userbyid(p.proowner) as \"Owner\" "
        "from pg_catalog.pg_proc p join pg_catalog.pg_namespace n on n.oid = p.pronamespace "
        "where " + std::string(kUserSchemas) + " order by 1, 2, 4",
        {});
  } else if (Command == "\\d" && !Arguments.empty()) {
    DescribeRelation(Arguments, Catalog);
  } else {
    return false;
  }
  return true;
}

// Without arguments it lists the variables through Line, otherwise it stores one; a later value
// replaces the earlier one.
void TVariables::Set(const std::string& Arguments, const std::function<void(const std::string&)>& Line) {
  const std::vector<std::string> words = SplitWords(Arguments);
  if (words.empty()) {
    for (const auto& [name, value] : values_) Line(name + " = '" + value + "'");
    return;
  }
  const std::string& name = words[0];
  if (!std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
    throw std::runtime_error("invalid variable name: " + name);
  std::string value;
  // Words are joined with one blank whatever stood between them, and a name alone stores an empty
  // value. Assign is the way to keep blanks as given.
  for (size_t i = 1; i < words.size(); ++i) value += (i > 1 ? " " : "") + words[i];
  values_[name] = value;
}

void TVariables::Unset(const std::string& Name) { values_.erase(Name); }

bool TVariables::Assign(const std::string& Assignment) {
  // The first equals sign splits, so where=id=5 sets where to id=5. A text with none, or with
  // nothing before it, is refused with false, while a bad name throws from Set.
  const size_t eq = Assignment.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  const std::string name = Assignment.substr(0, eq);
  Set(name, [](const std::string&) {});  // checks the name
  values_[name] = Assignment.substr(eq + 1);  // blanks in the value kept as given
  return true;
}

std::optional<std::string> TVariables::Lookup(const std::string& Name) const {
  const auto at = values_.find(Name);
  // An unset variable gives nullopt, which differs from one set to an empty text.
  if (at == values_.end()) return std::nullopt;
  return at->second;
}

int RunShell(const std::string& Command) {
  // The child writes to the same terminal or file directly, so text still in these buffers would
  // come out after its output.
  std::fflush(stdout);
  std::fflush(stderr);
  std::string command = TrimStatement(Command);
  if (command.empty()) {
    const char* shell = std::getenv("SHELL");
    // With no command an interactive shell is started; an unset or empty SHELL falls back to
    // /bin/sh.
    command = shell && *shell ? shell : "/bin/sh";
  }
  const int status = std::system(command.c_str());
  // system returns a wait status, not an exit code: a command that exits with 3 gives 3 here, one
  // ended by a signal or not started gives -1.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Goes over the fields once for the widest title, then over the rows, since the padding must be
// known before the first line is printed.
void PrintExpanded(host::TDataSet& DataSet, std::FILE* Out, const std::function<std::string(host::TField*)>& ValueText) {
  std::vector<host::TField*> fields;
  size_t widest = 0;
  for (int i = 0; i < DataSet.FieldCount(); ++i) {
    // The field objects stay the same while the dataset moves, so each yields the current row's
    // value.
    fields.push_back(DataSet.Fields()[i]);
    widest = std::max(widest, Characters(host::AnsiToUtf8(fields.back()->DisplayName())));
  }
  int record = 0;
  for (DataSet.First(); !DataSet.Eof(); DataSet.Next()) {
    std::fprintf(Out, "-[ RECORD %d ]-\n", ++record);
    for (host::TField* field : fields) {
      const std::string title = host::AnsiToUtf8(field->DisplayName());
      // Padding is built by hand because a printf width counts bytes. With the titles id and
      // amount, widest is 6 and id gets 4 blanks, so the bars line up.
      std::fprintf(Out, "%s%s | %s\n", title.c_str(), std::string(widest - Characters(title), ' ').c_str(),
                   ValueText(field).c_str());
    }
  }
  // The headings come from the row loop, so an empty result would otherwise print nothing.
  if (record == 0) std::fprintf(Out, "(0 rows)\n");
}

}  // namespace qdbsql
