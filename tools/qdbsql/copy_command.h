#pragma once
// \copy: a table's rows written to or read from a CSV file by qdbsql itself. The client
// library has no COPY stream: rows go out through a read-only cursor, which fetches
// them in blocks, and come in as multi-row inserts of host variables, a block of rows
// a statement, inside one transaction.
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace qdbsql {

// \copy TABLE [(COLUMN, ...)] {from|to} FILE [header]
struct TCopyCommand {
  std::string Table;                 // as written: schema, quotes
  std::vector<std::string> Columns;  // as written; empty: all of them
  bool From = false;                 // from FILE into the table
  std::string File;
  bool Header = false;  // a first line of column names (written; skipped when read)
};
// False with Error set when Arguments are not of that form.
bool ParseCopy(const std::string& Arguments, TCopyCommand& Command, std::string& Error);

// Reads CSV records as COPY writes them: fields quoted with ", a doubled " inside
// quotes is one, quoted fields may hold line breaks; an unquoted empty field is NULL,
// a quoted one ("") an empty text.
class TCsvReader {
public:
  explicit TCsvReader(std::istream& In) : in_(In) {}
  // The next record; false at the end. Throws std::runtime_error for a quote left open.
  bool Next(std::vector<std::optional<std::string>>& Fields);
  // The line the last record read started on (1 for the first).
  int RecordLine() const { return recordLine_; }

private:
  std::istream& in_;
  int line_ = 0;
  int recordLine_ = 0;
};

// A column name as the server reads it, as a quoted identifier ("name").
std::string QuotedColumn(const std::string& Written);

}  // namespace qdbsql
