// A scripted stand-in for the client library: records the driver's calls in order and
// answers from a script the test sets through the qdbscript_ functions. Used where the
// exact call sequence is the thing under test.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#define QDB_ESQL_BUILD
#include "qdb_esql.h"

// C linkage keeps these names unmangled so a test can look them up in the loaded library, and
// default visibility exports them even when the library is built with hidden symbols.
#define SCRIPT_API extern "C" __attribute__((visibility("default")))

namespace {

struct Column {
  int16_t type;
  int16_t len;
  std::string name;
};

struct Script {
  std::vector<std::string> calls;
  // SQL text by statement number, kept from prepare so that describe can tell a query from a call.
  std::map<int16_t, std::string> statements;
  // Starts at 1 because dbpp_prepare takes 0 to mean that the caller has no number yet.
  int16_t nextStatement = 1;
  std::vector<Column> columns;   // result columns of every SELECT
  std::vector<Column> outputs;   // output variables of every CALL
  std::vector<int16_t> inputIndicators;  // indicators describe(2) leaves, by position
  int rows = 0;                  // rows every cursor has
  // The next call of that name gets this sqlcode; a key with "(" picks the next call
  // whose recorded line starts with it, e.g. "dbpp_execute_imm(drop variable".
  std::map<std::string, int> failures;
  // Position by cursor name: 0 is before the first row, 1 to rows is on a row, and rows + 1 is
  // past the last.
  std::map<std::string, int> cursorRow;
  int reportedRows = -1;         // the next dbpp_fetch_array reports this row count, when set
};

Script& S() {
  // Built on first use, so it does not depend on the order in which static objects are
  // initialised. Access takes no lock.
  static Script s;
  return s;
}

// Looks for a failure under the exact call name first, then for a key that begins the last
// recorded line. An entry point therefore has to Log before it calls Answer, or the key is
// compared with the call before it. Without a match the result is 0, success.
int Fail(const char* name) {
  auto it = S().failures.find(name);
  if (it == S().failures.end() && !S().calls.empty()) {
    const std::string& line = S().calls.back();
    it = std::find_if(S().failures.begin(), S().failures.end(), [&](const auto& f) {
      // The "(" keeps plain names out of the prefix match; otherwise a failure set for
      // "dbpp_describe" would also hit a line starting "dbpp_describe_cursor".
      return f.first.find('(') != std::string::npos && line.rfind(f.first, 0) == 0;
    });
  }
  if (it == S().failures.end()) return 0;
  const int code = it->second;
  // Each failure is used up by one call, so a retry succeeds. The code is copied first because
  // erasing invalidates the iterator.
  S().failures.erase(it);
  return code;
}

void Answer(SQLCA* ca, const char* name) {
  ca->sqlcode = Fail(name);
  std::memset(ca->sqlstate, 0, sizeof ca->sqlstate);
  // Only errors carry a state; 0 and positive codes such as 100 leave it all zero.
  if (ca->sqlcode < 0) std::memcpy(ca->sqlstate, "42000", 5);
}

// The match ignores case but is tied to the first character, so text with leading spaces or
// starting with "with" does not count as a query.
bool IsSelect(const std::string& sql) { return sql.size() >= 6 && strncasecmp(sql.c_str(), "select", 6) == 0; }
bool IsCall(const std::string& sql) { return sql.size() >= 4 && strncasecmp(sql.c_str(), "call", 4) == 0; }

// Counts both forms of input: "values (?, :blob_host)" gives 2.
int Placeholders(const std::string& sql) {
  int n = 0;
  for (char c : sql) n += c == '?';
  for (size_t p = sql.find(":blob_host"); p != std::string::npos; p = sql.find(":blob_host", p + 1)) ++n;
  return n;
}

void SetName(SQLVAR& v, const std::string& name) {
  std::memset(v.sqlname.data, 0, sizeof v.sqlname.data);
  // A name that fills the buffer is cut there and has no terminator, so readers have to go by
  // length.
  const size_t n = std::min(name.size(), sizeof v.sqlname.data);
  std::memcpy(v.sqlname.data, name.data(), n);
  v.sqlname.length = static_cast<int16_t>(n);
}

void Describe(SQLDA* d, const std::vector<Column>& cols) {
  // The full column count is reported even when the descriptor is too small, while the loop fills
  // no more than sqln entries. With 5 columns and sqln 2, sqld becomes 5 and two entries are
  // written, which tells the caller how much to allocate.
  d->sqld = static_cast<int16_t>(cols.size());
  for (size_t i = 0; i < cols.size() && static_cast<int>(i) < d->sqln; ++i) {
    d->sqlvar[i].sqltype = cols[i].type;
    d->sqlvar[i].sqllen = cols[i].len;
    SetName(d->sqlvar[i], cols[i].name);
  }
}

// Header, variables and indicators share one zeroed block, which is why both free functions need a
// single free. A count of 0 still gets room for one variable, though sqln says 0.
SQLDA* Alloc(uint32_t count, bool indicators) {
  const size_t n = count > 0 ? count : 1;
  const size_t size = offsetof(SQLDA, sqlvar) + n * sizeof(SQLVAR) + (indicators ? n * sizeof(int16_t) : 0);
  auto* d = static_cast<SQLDA*>(std::calloc(1, size));
  std::memcpy(d->sqldaid, "SQLDA   ", 8);
  d->sqldabc = static_cast<int32_t>(size);
  d->sqln = static_cast<int16_t>(count);
  if (indicators) {
    // The indicators start behind n variables, the same n used for the size; using count here
    // would put them elsewhere when count is 0.
    auto* ind = reinterpret_cast<int16_t*>(reinterpret_cast<char*>(d) + offsetof(SQLDA, sqlvar) + n * sizeof(SQLVAR));
    for (uint32_t i = 0; i < count; ++i) d->sqlvar[i].sqlind = &ind[i];
  }
  return d;
}

// "type:len" of each variable in use, with the server variable's name for type 600.
std::string Inputs(const SQLDA* d) {
  std::string s;
  // Tells a missing descriptor, logged as "-", from one with no variables in use, logged as empty
  // text.
  if (d == nullptr) return "-";
  for (int i = 0; i < d->sqld; ++i) {
    const SQLVAR& v = d->sqlvar[i];
    if (!s.empty()) s += ",";
    // Tested before the type, so a NULL input never has its data read. In the tests below, the
    // mask 0x3FE drops the lowest bit, so 601 compares equal to 600.
    if (v.sqlind != nullptr && *v.sqlind == -1) {
      s += "null";
    } else if ((v.sqltype & 0x3FE) == DT_VARIABLE) {
      s += "600:" + std::string(static_cast<const char*>(v.sqldata));
    } else if ((v.sqltype & 0x3FE) == DT_BINARY && v.sqldata != nullptr) {
      uint16_t count;
      // The value begins with its two-byte length, which is logged instead of the buffer size in
      // sqllen. Copying it avoids a misaligned read.
      std::memcpy(&count, v.sqldata, 2);
      s += "524:" + std::to_string(count);
    } else {
      // The type is logged unmasked, so its lowest bit shows in the recorded line.
      s += std::to_string(v.sqltype) + ":" + std::to_string(v.sqllen);
    }
  }
  return s;
}

void Log(std::string call) { S().calls.push_back(std::move(call)); }

}  // namespace

// ---- the script -----------------------------------------------------------------------

SCRIPT_API void qdbscript_reset() {
  // Statement texts, the next number and cursor positions are kept, so numbers handed out after a
  // reset do not collide with earlier ones.
  Script& s = S();
  s.calls.clear();
  s.columns.clear();
  s.outputs.clear();
  s.inputIndicators.clear();
  s.failures.clear();
  s.rows = 0;
  s.reportedRows = -1;
}
// Leaves the scripted answers in place, so a test can drop the calls of its setup and check what
// follows.
SCRIPT_API void qdbscript_clear_calls() { S().calls.clear(); }
SCRIPT_API const char* qdbscript_calls() {
  // The library owns the returned text, and the next call of this function overwrites it.
  static std::string text;
  text.clear();
  for (const auto& c : S().calls) text += (text.empty() ? "" : "\n") + c;
  return text.c_str();
}
SCRIPT_API void qdbscript_column(int16_t type, int16_t len, const char* name) { S().columns.push_back({type, len, name}); }
SCRIPT_API void qdbscript_output(int16_t type, int16_t len, const char* name) { S().outputs.push_back({type, len, name}); }
SCRIPT_API void qdbscript_input_indicator(int16_t indicator) { S().inputIndicators.push_back(indicator); }
SCRIPT_API void qdbscript_rows(int rows) { S().rows = rows; }
// Setting the same key again replaces the pending code; failures under one key do not queue up.
SCRIPT_API void qdbscript_fail(const char* call, int code) { S().failures[call] = code; }
// A library that reports another row count than it delivered.
SCRIPT_API void qdbscript_report_rows(int rows) { S().reportedRows = rows; }

// ---- entry points ---------------------------------------------------------------------

extern "C" {

QDB_ESQL_API uint16_t db_init(SQLCA* ca) {
  std::memset(ca, 0, sizeof *ca);
  std::memcpy(ca->sqlcaid, "SQLCA", 5);
  ca->sqlcabc = 136;
  return 1;
}
QDB_ESQL_API uint16_t db_fini(SQLCA*) { return 1; }
// Accepts generations up to 7: 7 gives 1, 8 gives 0.
QDB_ESQL_API uint32_t db_version_check(SQLCA*, uint32_t generation) { return generation <= 7; }
QDB_ESQL_API uint16_t db_string_connect(SQLCA* ca, const char*) {
  // A scripted failure shows in sqlcode alone; the return value stays 1. The connect is not
  // recorded.
  Answer(ca, "db_string_connect");
  return 1;
}
QDB_ESQL_API uint16_t db_string_disconnect(SQLCA* ca, const char*) {
  ca->sqlcode = 0;
  return 1;
}
QDB_ESQL_API void db_register_a_callback(SQLCA*, QDB_CALLBACK_INDEX, qdb_callback) {}
QDB_ESQL_API char* sqlerror_message(SQLCA* ca, char* buffer, int32_t max) {
  std::snprintf(buffer, static_cast<size_t>(max), "scripted failure %d", ca->sqlcode);
  return buffer;
}

QDB_ESQL_API SQLDA* alloc_sqlda(uint32_t count) {
  Log("alloc_sqlda(" + std::to_string(count) + ")");
  return Alloc(count, true);
}
QDB_ESQL_API SQLDA* alloc_sqlda_noind(uint32_t count) {
  Log("alloc_sqlda_noind(" + std::to_string(count) + ")");
  return Alloc(count, false);
}
QDB_ESQL_API void free_sqlda(SQLDA* d) {
  Log("free_sqlda");
  std::free(d);
}
QDB_ESQL_API void free_sqlda_noind(SQLDA* d) {
  Log("free_sqlda_noind");
  std::free(d);
}

QDB_ESQL_API void dbpp_commit(SQLCA* ca, uint32_t) {
  Log("dbpp_commit");
  ca->sqlcode = 0;
}
QDB_ESQL_API void dbpp_rollback(SQLCA* ca, uint32_t) { ca->sqlcode = 0; }
QDB_ESQL_API void dbpp_getoption(SQLCA* ca, int32_t, int32_t, const char*, SQLDA* value) {
  ca->sqlcode = 0;
  // Every option reads "On". The caller's buffer needs at least three bytes, counting the
  // terminator.
  if (value != nullptr && value->sqld > 0) std::strcpy(static_cast<char*>(value->sqlvar[0].sqldata), "On");
}
QDB_ESQL_API void dbpp_setoption(SQLCA* ca, int32_t, int32_t, const char*, SQLDA*) { ca->sqlcode = 0; }

QDB_ESQL_API void dbpp_prepare(SQLCA* ca, const char*, const char*, a_sql_statement_number* stmt, const char* sql,
                               SQLDA*, uint32_t) {
  Log(std::string("dbpp_prepare(") + sql + ")");
  Answer(ca, "dbpp_prepare");
  if (ca->sqlcode < 0) return;
  // A nonzero number is kept and its text replaced. A failed prepare returns earlier and changes
  // neither.
  if (*stmt == 0) *stmt = S().nextStatement++;
  S().statements[*stmt] = sql;
  ca->sqlerrd[3] = IsCall(sql) ? QDB_STATEMENT_CALL : QDB_STATEMENT_QUERY;
}
QDB_ESQL_API void dbpp_dropstmt(SQLCA* ca, const char*, const char*, a_sql_statement_number* stmt) {
  Log("dbpp_dropstmt");
  S().statements.erase(*stmt);
  ca->sqlcode = 0;
}
QDB_ESQL_API void dbpp_describe(SQLCA* ca, const char*, const char*, a_sql_statement_number* stmt, SQLDA* d,
                                uint32_t what) {
  Log("dbpp_describe(" + std::to_string(what) + ")");
  Answer(ca, "dbpp_describe");
  if (ca->sqlcode < 0) return;
  const std::string& sql = S().statements[*stmt];
  if (what == QDB_DESCRIBE_FIXED_COLUMNS) {
    // This request yields the count alone; no variable is written, so the descriptor may have no
    // room.
    d->sqld = IsSelect(sql) ? static_cast<int16_t>(S().columns.size()) : 0;
    ca->sqlerrd[2] = 1;  // result columns are fixed
  } else if (what == QDB_DESCRIBE_OUTPUT) {
    Describe(d, IsSelect(sql) ? S().columns : IsCall(sql) ? S().outputs : std::vector<Column>{});
  } else if (what == QDB_DESCRIBE_INPUT) {
    const int n = Placeholders(sql);
    d->sqld = static_cast<int16_t>(n);
    // The indicator is written through sqlind, so the descriptor must come from alloc_sqlda, not
    // the variant without indicators.
    for (int i = 0; i < n && i < d->sqln; ++i) {
      d->sqlvar[i].sqltype = DT_STRING;
      d->sqlvar[i].sqllen = 0;
      d->sqlvar[i].sqldata = nullptr;
      SetName(d->sqlvar[i], "p" + std::to_string(i + 1));
      *d->sqlvar[i].sqlind = i < static_cast<int>(S().inputIndicators.size()) ? S().inputIndicators[i] : 0;
    }
  }
}
QDB_ESQL_API void dbpp_describe_cursor(SQLCA* ca, const char*, SQLDA* d, uint32_t) {
  Log("dbpp_describe_cursor");
  Answer(ca, "dbpp_describe_cursor");
  if (ca->sqlcode < 0) return;
  // Uses the scripted columns whatever the statement is, so the cursor of a call can have a result
  // set too.
  Describe(d, S().columns);
}
QDB_ESQL_API void dbpp_declare(SQLCA* ca, const char* cursor, const char*, const char*, a_sql_statement_number*,
                               uint32_t options) {
  Log(std::string("dbpp_declare(") + cursor + "," + std::to_string(options) + ")");
  ca->sqlcode = 0;
}
QDB_ESQL_API void dbpp_open(SQLCA* ca, const char* cursor, const char*, const char*, a_sql_statement_number*,
                            SQLDA* input, int16_t, int16_t, uint32_t) {
  Log("dbpp_open(" + Inputs(input) + ")");
  Answer(ca, "dbpp_open");
  ca->sqlerrd[2] = S().rows;
  S().cursorRow[cursor] = 0;
}
QDB_ESQL_API void dbpp_fetch_array(SQLCA* ca, const char* cursor, uint16_t type, int32_t offset, SQLDA* d, int16_t,
                                   uint16_t, uint16_t count) {
  Log("dbpp_fetch_array(" + std::to_string(type) + "," + std::to_string(offset) + "," + std::to_string(count) + ")");
  int& at = S().cursorRow[cursor];
  // Zero-based index of the first row wanted. Absolute 5 gives 4; standing on row 3, a relative 1
  // gives 3, which is row 4.
  const int start = type == QDB_FETCH_ABSOLUTE ? offset - 1 : at + offset - 1;
  int delivered = 0;
  const int columns = static_cast<int>(S().columns.size());
  // With 10 rows, the cursor on 8, offset 1 and count 5, rows 9 and 10 are delivered with code 0;
  // the same fetch again delivers none and gives 100.
  for (int r = 0; r < count && start + r < S().rows && start + r >= 0; ++r, ++delivered) {
    for (int c = 0; c < columns; ++c) {
      // The block is laid out row by row, so the descriptor needs count times columns variables.
      SQLVAR& v = d->sqlvar[r * columns + c];
      if ((v.sqltype & 0x3FE) == DT_INT) {
        const int32_t value = start + r + 1;
        std::memcpy(v.sqldata, &value, 4);
      }
      if (v.sqlind != nullptr) *v.sqlind = 0;
    }
  }
  at = start + delivered;
  // The override changes just the reported number, for one fetch; position and sqlcode still
  // follow what was delivered.
  ca->sqlerrd[2] = S().reportedRows >= 0 ? S().reportedRows : delivered;
  S().reportedRows = -1;
  ca->sqlcode = delivered == 0 ? 100 : 0;
}
// A move without values: the cursor stands on row offset (absolute) or offset rows on.
QDB_ESQL_API void dbpp_fetch(SQLCA* ca, const char* cursor, uint16_t type, int32_t offset, SQLDA*, int16_t,
                             uint16_t) {
  Log("dbpp_fetch(" + std::to_string(type) + "," + std::to_string(offset) + ")");
  int& at = S().cursorRow[cursor];
  const int target = type == QDB_FETCH_ABSOLUTE ? offset : at + offset;
  // Moves beyond either end stop just outside the rows: with 3 rows, a target of 9 leaves the
  // cursor on 4, and a relative -1 then returns to row 3.
  at = std::clamp(target, 0, S().rows + 1);
  ca->sqlerrd[2] = 0;
  ca->sqlcode = target >= 1 && target <= S().rows ? 0 : 100;
}
QDB_ESQL_API void dbpp_close(SQLCA* ca, const char*) {
  Log("dbpp_close");
  ca->sqlcode = 0;
}
QDB_ESQL_API void dbpp_execute_into(SQLCA* ca, const char*, const char*, a_sql_statement_number*, SQLDA* input,
                                    SQLDA* output) {
  Log("dbpp_execute_into(" + Inputs(input) + ")");
  Answer(ca, "dbpp_execute_into");
  ca->sqlerrd[2] = ca->sqlcode == 0 ? 1 : 0;
  if (output != nullptr && ca->sqlcode == 0) {
    for (int i = 0; i < output->sqld; ++i) {
      SQLVAR& v = output->sqlvar[i];
      if ((v.sqltype & 0x3FE) == DT_INT) {
        // The value shows the output's position: int, string, int come back as 40, NULL, 42.
        const int32_t value = 40 + i;
        std::memcpy(v.sqldata, &value, 4);
        *v.sqlind = 0;
      } else {
        *v.sqlind = -1;  // the other outputs come back NULL
      }
    }
  }
}
QDB_ESQL_API void dbpp_update(SQLCA* ca, const char*, SQLDA* input) {
  Log("dbpp_update(" + Inputs(input) + ")");
  Answer(ca, "dbpp_update");
  // A successful update affects exactly one row; any nonzero code reports none.
  ca->sqlerrd[2] = ca->sqlcode == 0 ? 1 : 0;
}
// The output descriptor is left alone: the fetch block keeps the row it held.
QDB_ESQL_API void dbpp_put_into(SQLCA* ca, const char*, SQLDA* input, SQLDA*) {
  Log("dbpp_put_into(" + Inputs(input) + ")");
  Answer(ca, "dbpp_put_into");
  ca->sqlerrd[2] = ca->sqlcode == 0 ? 1 : 0;
}
QDB_ESQL_API void dbpp_execute_imm(SQLCA* ca, const char* sql, uint32_t) {
  Log(std::string("dbpp_execute_imm(") + sql + ")");
  Answer(ca, "dbpp_execute_imm");
  ca->sqlerrd[2] = 0;
}

}  // extern "C"
