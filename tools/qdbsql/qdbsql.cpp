// qdbsql: an interactive SQL tool on the components.
//
//   qdbsql [--csv] [--library FILE] [--pwfile FILE] [-c SQL] [CONNECTION-STRING]
//
// Statements run through a TAsaDataset (queries, commands) or a TAsaStoredProc
// (CALL); at a terminal a query's result is shown in a TDBGrid, otherwise, and with
// -c or a script on standard input, it is printed as aligned text or CSV.
#include <fcntl.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "asa/QdbAsa.h"
#include "dataset/QdbBasDS.h"
#include "host/DB.h"
#include "host/DBGrid.h"
#include "host/Platform.h"
#include "host/SysUtils.h"
#include "host/Terminal.h"
#include "tools/common/backup_progress.h"
#include "tools/qdbsql/statements.h"

namespace {

using Clock = std::chrono::steady_clock;

// Set by Ctrl-C; the wait callback of the running request turns it into a cancel.
std::atomic<bool> cancelRequested{false};
// Ctrl-C at the prompt empties the line instead.
std::atomic<bool> atPrompt{false};
std::atomic<bool> promptInterrupted{false};
// The prompt of a statement's first line, which the line after a Ctrl-C starts with.
std::string firstLinePrompt;

void OnInterrupt(int) {
  if (atPrompt) {
    promptInterrupted = true;
    // The line being typed goes, as in a shell.
    (void)!write(STDOUT_FILENO, "\n", 1);
    rl_on_new_line();
    rl_replace_line("", 0);
    if (!firstLinePrompt.empty()) rl_set_prompt(firstLinePrompt.c_str());
    rl_redisplay();
    return;
  }
  cancelRequested = true;
}

struct Options {
  std::string connection;
  std::string library = "libdblib7.so";
  std::string passwordFile;
  std::optional<std::string> command;
  bool csv = false;
};

void Usage(std::FILE* to) {
  std::fputs(
      "usage: qdbsql [--csv] [--library FILE] [--pwfile FILE] [-c SQL] [CONNECTION-STRING]\n"
      "  CONNECTION-STRING  the client library's parameters, e.g. \"dbf=/data/shop.db;uid=dba\"\n"
      "  -c SQL             run SQL and exit; a script can also come on standard input\n"
      "  --csv              print results as CSV instead of aligned text\n"
      "  --pwfile FILE      read the password from the first line of FILE\n"
      "  --library FILE     the client library (libdblib7.so, libdblib6.so)\n"
      "The password may also come from QDB_PASSWORD, or is asked for at a terminal.\n",
      to);
}

// The password typed at the terminal, without echo.
std::optional<std::string> AskPassword() {
  const int tty = open("/dev/tty", O_RDWR);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool terminal = tcgetattr(tty, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    tcsetattr(tty, TCSAFLUSH, &quiet);
  }
  (void)!write(tty, "Password: ", 10);
  std::string password;
  char c = 0;
  while (read(tty, &c, 1) == 1 && c != '\n' && c != '\r') password += c;
  if (terminal) tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!write(tty, "\n", 1);
  close(tty);
  return password;
}

std::string ReadFirstLine(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the password file " + file);
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---------------------------------------------------------------------------------
// Printing results as text.

std::string ValueText(host::TField* field) {
  if (field->IsNull()) return {};
  switch (field->DataType()) {
    case host::ftBytes:
    case host::ftVarBytes:
    case host::ftBlob:
    case host::ftGraphic:
    case host::ftTypedBinary: {
      const std::string bytes = field->AsString();
      std::string text = "\\x";
      char hex[3];
      for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
      }
      return text;
    }
    default: return host::AnsiToUtf8(field->AsString());
  }
}

bool IsNumeric(host::TField* field) {
  switch (field->DataType()) {
    case host::ftSmallint:
    case host::ftInteger:
    case host::ftWord:
    case host::ftFloat:
    case host::ftCurrency:
    case host::ftBCD:
    case host::ftAutoInc: return true;
    default: return false;
  }
}

// Display width of UTF-8 text: one cell a character.
size_t Cells(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string CsvQuoted(const std::string& s) {
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

// Prints the dataset's rows from the first to the last: CSV as they come, aligned
// text after the widths are known.
void PrintDataset(host::TDataSet& ds, std::FILE* out, bool csv) {
  const int columns = ds.FieldCount();
  std::vector<host::TField*> fields;
  for (int i = 0; i < columns; ++i) fields.push_back(ds.Fields()[i]);
  if (csv) {
    for (int i = 0; i < columns; ++i)
      std::fprintf(out, "%s%s", i ? "," : "", CsvQuoted(host::AnsiToUtf8(fields[static_cast<size_t>(i)]->DisplayName())).c_str());
    std::fputc('\n', out);
    for (ds.First(); !ds.Eof(); ds.Next()) {
      for (int i = 0; i < columns; ++i) std::fprintf(out, "%s%s", i ? "," : "", CsvQuoted(ValueText(fields[static_cast<size_t>(i)])).c_str());
      std::fputc('\n', out);
    }
    return;
  }
  std::vector<std::string> titles;
  std::vector<size_t> widths;
  for (host::TField* f : fields) {
    titles.push_back(host::AnsiToUtf8(f->DisplayName()));
    widths.push_back(Cells(titles.back()));
  }
  std::vector<std::vector<std::string>> rows;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    std::vector<std::string> row;
    for (size_t i = 0; i < fields.size(); ++i) {
      row.push_back(ValueText(fields[i]));
      widths[i] = std::max(widths[i], Cells(row.back()));
    }
    rows.push_back(std::move(row));
  }
  const auto cell = [&](const std::string& text, size_t i, bool right) {
    const std::string pad(widths[i] - Cells(text), ' ');
    return right ? pad + text : text + pad;
  };
  std::string line;
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? " | " : " ") + cell(titles[i], i, false);
  while (!line.empty() && line.back() == ' ') line.pop_back();
  std::fprintf(out, "%s\n", line.c_str());
  line.clear();
  for (size_t i = 0; i < fields.size(); ++i) line += (i ? "-+-" : "-") + std::string(widths[i], '-');
  std::fprintf(out, "%s-\n", line.c_str());
  for (const auto& row : rows) {
    line.clear();
    for (size_t i = 0; i < fields.size(); ++i) line += (i ? " | " : " ") + cell(row[i], i, IsNumeric(fields[i]));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fprintf(out, "(%zu row%s)\n", rows.size(), rows.size() == 1 ? "" : "s");
}

// ---------------------------------------------------------------------------------
// The tool.

class Tool {
public:
  explicit Tool(Options options) : options_(std::move(options)) {}

  // Connects, then runs the command, the script on standard input or the prompt.
  int Run();

private:
  bool Connect(const std::string& connection);
  void Disconnect();
  std::string Prompt();
  // Runs one statement or command; false when it failed.
  bool Execute(const std::string& text);
  bool RunCommand(const std::string& text);
  void RunStatement(const std::string& text);
  void RunCall(const std::string& name, const std::vector<std::string>& arguments);
  void RunQuery(qdb::TQuernDataset& ds, const std::string& caption);
  // Browses the open dataset in the grid until q or Esc; returns the milliseconds from
  // Started to the first page on the screen.
  double ShowGrid(host::TDataSet& ds, const std::string& caption, Clock::time_point started);
  bool AskParams(qdb::TQuernParams& params, bool (*wanted)(const qdb::TQuernParam&));
  void SetParamValue(qdb::TQuernParam& param, const std::string& text);
  void PrintOutputs(qdb::TQuernParams& params);
  void Describe(const std::vector<std::string>& words, bool procedures);
  void RunFile(const std::string& file);
  // \backup FOLDER [TYPE]: false when the backup failed or was stopped.
  bool RunBackup(const std::string& arguments);
  // Runs every statement of Text; stops at the first failure when not interactive.
  bool RunText(std::istream& in);
  // With AlwaysCode the code is shown also when it is 0 (the backup's write error).
  void ReportError(const std::exception& e, bool alwaysCode = false);
  void Report(const std::string& text);
  bool Interactive() const { return interactive_; }
  bool Printing() const { return !Interactive() || out_ != stdout || !isatty(STDOUT_FILENO); }
  void CheckConnected();
  // With \timing on: the time since Started.
  void Timing(Clock::time_point started);

  Options options_;
  std::unique_ptr<qdb::TAsaSession> session_;
  std::string password_;
  bool interactive_ = false;
  bool timing_ = false;
  bool quit_ = false;
  std::FILE* out_ = stdout;
  int cancelAfterSeconds_ = 0;
  Clock::time_point requestStarted_;
};

void Tool::Report(const std::string& text) { std::fprintf(out_, "%s\n", text.c_str()); }

void Tool::Timing(Clock::time_point started) {
  if (!timing_) return;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::fprintf(stdout, "Time: %.3f ms\n", ms);
}

void Tool::ReportError(const std::exception& e, bool alwaysCode) {
  int32_t code = 0;
  if (const auto* q = dynamic_cast<const qdb::EQuernException*>(&e)) code = q->ErrorCode;
  if (const auto* d = dynamic_cast<const qdb::EQuernDatasetError*>(&e)) code = d->ErrorCode;
  std::string detail;
  if (session_ && !session_->LastError().empty() && session_->LastError() != e.what()) {
    detail = session_->LastError();
    if (code == 0) code = session_->LastErrorCode();
  }
  std::fprintf(stderr, "ERROR: %s\n", host::AnsiToUtf8(e.what()).c_str());
  if (code != 0 || alwaysCode) std::fprintf(stderr, "SQLCODE: %d\n", static_cast<int>(code));
  if (!detail.empty() && std::string(e.what()).find(detail) == std::string::npos)
    std::fprintf(stderr, "DETAIL: %s\n", host::AnsiToUtf8(detail).c_str());
  std::fflush(stderr);
}

bool Tool::Connect(const std::string& connection) {
  Disconnect();
  auto session = std::make_unique<qdb::TAsaSession>(nullptr);
  const std::string bin = host::ExecutableDir();
  // In the build tree the client library sits in ../lib; installed, the loader finds it.
  if (std::filesystem::exists(bin + "/../lib/" + options_.library)) session->SetLibraryPath(bin + "/../lib");
  session->SetLibraryFile(options_.library);
  // A database file named is started when no engine runs it yet (a later autostart=no
  // in the string still wins).
  const bool file = qdbsql::HasParameter(connection, {"dbf", "databasefile"});
  // The session writes the login after the other parameters, where a later key wins:
  // the string's own user and password become the session's.
  std::string rest = connection;
  const bool passwordGiven = qdbsql::HasPassword(connection);
  session->SetLoginUser(qdbsql::TakeParameter(rest, {"uid", "userid"}));
  const std::string givenPassword = qdbsql::TakeParameter(rest, {"pwd", "password"});
  session->SetClientParams(file ? "autostart=yes;" + rest : rest);
  session->SetWantExceptions(true);
  session->OnServerWait = [this](host::TObject*, bool& abort) {
    if (cancelRequested.exchange(false)) abort = true;
    if (cancelAfterSeconds_ > 0 && Clock::now() - requestStarted_ > std::chrono::seconds(cancelAfterSeconds_))
      abort = true;
  };
  session->SetLoginPassword(passwordGiven ? givenPassword : password_);
  for (int attempt = 0;; ++attempt) {
    try {
      session->SetConnected(true);
      break;
    } catch (const std::exception& e) {
      // A refused login at a terminal asks for the password once.
      const bool login = session->LastErrorCode() == -103;
      if (login && attempt == 0 && !passwordGiven && password_.empty() && isatty(STDIN_FILENO)) {
        if (std::optional<std::string> typed = AskPassword()) {
          password_ = *typed;
          session->SetLoginPassword(password_);
          continue;
        }
      }
      ReportError(e);
      return false;
    }
  }
  session_ = std::move(session);
  options_.connection = connection;
  return true;
}

void Tool::Disconnect() {
  if (!session_) return;
  try {
    if (session_->InTransaction()) session_->Rollback();
    session_->SetConnected(false);
  } catch (const std::exception& e) {
    ReportError(e);
  }
  session_.reset();
}

void Tool::CheckConnected() {
  if (!session_ || !session_->Connected()) throw std::runtime_error("not connected (use \\connect)");
}

std::string Tool::Prompt() {
  if (!session_ || !session_->Connected()) return "(not connected)> ";
  std::string name;
  session_->GetConnectionInfo(qdb::ciDatabaseName, name);
  if (name.empty()) name = "qdbsql";
  return name + (session_->InTransaction() ? "*> " : "=> ");
}

// ---- parameters ------------------------------------------------------------------

void Tool::SetParamValue(qdb::TQuernParam& param, const std::string& text) {
  // An empty answer or NULL is NULL; whole numbers and decimals go as numbers, so the
  // server compares them with numeric columns; everything else is text.
  if (text.empty() || host::UpperCase(text) == "NULL") {
    param.Clear();
    param.SetDataType(qdb::ntString);
    return;
  }
  char* end = nullptr;
  errno = 0;
  const long long whole = std::strtoll(text.c_str(), &end, 10);
  if (*end == '\0' && errno == 0 && whole >= INT32_MIN && whole <= INT32_MAX) {
    param.SetAsInteger(static_cast<int32_t>(whole));
    return;
  }
  const double number = std::strtod(text.c_str(), &end);
  if (*end == '\0' && errno == 0) {
    param.SetAsFloat(number);
    return;
  }
  std::string value = text;
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    value = value.substr(1, value.size() - 2);
    for (size_t p = value.find("''"); p != std::string::npos; p = value.find("''", p + 1)) value.erase(p, 1);
  }
  param.SetAsString(host::Utf8ToAnsi(value));
}

bool Tool::AskParams(qdb::TQuernParams& params, bool (*wanted)(const qdb::TQuernParam&)) {
  for (int i = 0; i < params.Count(); ++i) {
    qdb::TQuernParam* p = params.GetParam(i);
    if (!wanted(*p) || p->Bound()) continue;
    if (!Interactive())
      throw std::runtime_error("the statement has a marker (" + p->Name() + "); values are asked for at a terminal");
    const std::string shown = p->Name().starts_with(qdbsql::kQuestionMarkPrefix)
                                  ? "? (" + p->Name().substr(qdbsql::kQuestionMarkPrefix.size()) + ")"
                                  : ":" + p->Name();
    const std::string question = "Value for " + shown + ": ";
    atPrompt = true;
    char* line = readline(question.c_str());
    atPrompt = false;
    if (!line || promptInterrupted.exchange(false)) {
      std::free(line);
      return false;
    }
    SetParamValue(*p, line);
    std::free(line);
    p->SetBound(true);
  }
  return true;
}

void Tool::PrintOutputs(qdb::TQuernParams& params) {
  for (int i = 0; i < params.Count(); ++i) {
    qdb::TQuernParam* p = params.GetParam(i);
    if (p->ParamType() != qdb::nptOutput && p->ParamType() != qdb::nptInputOutput && p->ParamType() != qdb::nptResult)
      continue;
    Report(host::AnsiToUtf8(p->Name()) + " = " + (p->IsNull() ? "NULL" : host::AnsiToUtf8(p->GetAsString())));
  }
}

// ---- statements --------------------------------------------------------------------

double Tool::ShowGrid(host::TDataSet& ds, const std::string& caption, Clock::time_point started) {
  host::TCursesTerminal terminal;
  host::TDataSource source(nullptr);
  source.SetDataSet(&ds);
  host::TDBGrid grid(terminal);
  grid.SetCaption(caption);
  grid.SetDataSource(&source);
  double firstPageMs = -1;
  for (;;) {
    grid.Paint();
    terminal.Refresh();
    if (firstPageMs < 0) firstPageMs = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const host::TKey key = terminal.ReadKey();
    cancelRequested = false;  // a Ctrl-C while the grid waited for a key cancels nothing
    requestStarted_ = Clock::now();
    if (grid.HandleKey(key)) continue;
    if ((key.Code == host::kcChar && (key.Ch == 'q' || key.Ch == 'Q')) || key.Code == host::kcEscape) break;
  }
  grid.SetDataSource(nullptr);
  if (ds.State() == host::dsEdit || ds.State() == host::dsInsert) ds.Cancel();
  return firstPageMs;
}

void Tool::RunQuery(qdb::TQuernDataset& ds, const std::string& caption) {
  const Clock::time_point started = requestStarted_;
  if (Printing()) {
    PrintDataset(ds, out_, options_.csv);
    Timing(started);
    return;
  }
  const double firstPageMs = ShowGrid(ds, caption, started);
  // Printed once the line-mode screen is back.
  if (timing_) std::printf("Time: %.3f ms (first page)\n", firstPageMs);
}

void Tool::RunCall(const std::string& name, const std::vector<std::string>& arguments) {
  qdb::TAsaStoredProc proc(nullptr);
  proc.SetSession(session_.get());
  proc.SetProcName(name);
  proc.Prepare();
  // The arguments written in the call fill the inputs in order; markers and missing
  // ones are asked for.
  size_t next = 0;
  for (int i = 0; i < proc.Params()->Count(); ++i) {
    qdb::TQuernParam* p = proc.Params()->GetParam(i);
    if (p->ParamType() != qdb::nptInput && p->ParamType() != qdb::nptInputOutput) continue;
    if (next >= arguments.size()) break;
    const std::string& argument = arguments[next++];
    if (argument == "?" || argument.starts_with(":")) continue;
    SetParamValue(*p, argument);
    p->SetBound(true);
  }
  if (next < arguments.size()) throw std::runtime_error("too many arguments for " + name);
  const auto input = [](const qdb::TQuernParam& p) {
    return p.ParamType() == qdb::nptInput || p.ParamType() == qdb::nptInputOutput;
  };
  if (!AskParams(*proc.Params(), input)) return;
  // Output parameters come back from an execution; a call without them that returns
  // rows shows its result sets.
  bool outputs = false;
  for (int i = 0; i < proc.Params()->Count(); ++i) {
    const qdb::TQuernParamType type = proc.Params()->GetParam(i)->ParamType();
    outputs = outputs || type == qdb::nptOutput || type == qdb::nptInputOutput || type == qdb::nptResult;
  }
  if (outputs || !proc.QuernSQL()->Prepared()) {
    proc.ExecProc();
    PrintOutputs(*proc.Params());
    Timing(requestStarted_);
    return;
  }
  proc.Open();
  for (int set = 1; proc.Active(); ++set) {
    RunQuery(proc, "Result set " + std::to_string(set));
    if (!proc.StillInProc()) break;
    requestStarted_ = Clock::now();
    proc.Resume();
  }
  proc.Close();
}

void Tool::RunStatement(const std::string& text) {
  CheckConnected();
  const std::string word = qdbsql::FirstWord(text);
  const std::vector<std::string> words = qdbsql::SplitWords(host::LowerCase(text));
  // Transactions go through the session, so it knows (and the prompt shows) whether
  // one is open.
  const bool bare = words.size() == 1 || (words.size() == 2 && (words[1] == "work" || words[1] == "transaction"));
  if ((word == "begin" && bare) || (word == "start" && words.size() == 2 && words[1] == "transaction")) {
    session_->StartTransaction();
    return;
  }
  if ((word == "commit" || word == "end") && bare) {
    session_->Commit();
    return;
  }
  if ((word == "rollback" || word == "abort") && bare) {
    session_->Rollback();
    return;
  }
  std::string name;
  std::vector<std::string> arguments;
  if (qdbsql::ParseCall(text, name, arguments)) {
    RunCall(name, arguments);
    return;
  }

  qdb::TAsaDataset ds(nullptr);
  ds.SetSession(session_.get());
  // At the grid the result can be edited; printed results are only read.
  ds.SetReadOnly(Printing());
  // The dataset's marker scan knows no dollar quotes: a function body's := would be
  // taken for a marker. Such a text goes to the client library as written.
  const bool dollarQuoted = qdbsql::HasDollarQuote(text);
  ds.SetParamCheck(!dollarQuoted);
  ds.SQL()->SetText(dollarQuoted ? text : qdbsql::NameQuestionMarks(text));
  if (!AskParams(*ds.Params(), [](const qdb::TQuernParam&) { return true; })) return;
  ds.Prepare();
  if (ds.QuernSQL()->Prepared()) {
    ds.Open();
    RunQuery(ds, "");
    ds.Close();
  } else {
    ds.ExecSQL();
    const int rows = ds.RowsAffected();
    if (Interactive() || !options_.csv)
      Report(word == "insert" || word == "update" || word == "delete" || word == "merge"
                 ? std::to_string(rows) + (rows == 1 ? " row affected" : " rows affected")
                 : "Done");
    Timing(requestStarted_);
  }
  ds.UnPrepare();
}

// ---- commands ----------------------------------------------------------------------

void Tool::Describe(const std::vector<std::string>& words, bool procedures) {
  CheckConnected();
  qdb::TAsaDataset ds(nullptr);
  ds.SetSession(session_.get());
  ds.SetReadOnly(true);
  const bool named = words.size() > 1;
  if (procedures) {
    ds.SQL()->SetText(named ? "select m.parm_id as \"#\", m.parm_name as name, m.base_type_str as type, "
                              "case when m.parm_type = 4 then 'result' when m.parm_type = 1 then 'result set' "
                              "when m.parm_mode_in = 'Y' and m.parm_mode_out = 'Y' then 'in out' "
                              "when m.parm_mode_out = 'Y' then 'out' else 'in' end as mode "
                              "from sys.sysprocparm m join sys.sysprocedure p on p.proc_id = m.proc_id "
                              "where p.proc_name = :name order by p.proc_id, m.parm_id"
                            : "select proc_name as name, creator as owner from sys.sysprocedure order by 1");
  } else {
    ds.SQL()->SetText(named ? "select column_name as name, data_type as type, character_maximum_length as length, "
                              "is_nullable as nullable, column_default as default_value "
                              "from information_schema.columns where table_name = :name "
                              "and table_schema not in ('pg_catalog', 'information_schema') "
                              "order by table_schema, ordinal_position"
                            : "select table_schema as schema, table_name as name, table_type as type "
                              "from information_schema.tables "
                              "where table_schema not in ('pg_catalog', 'information_schema') order by 1, 2");
  }
  if (named) ds.ParamByName("name")->SetAsString(host::Utf8ToAnsi(words[1]));
  ds.Open();
  if (named && ds.IsEmpty()) {
    Report(std::string(procedures ? "No procedure named " : "No table named ") + words[1]);
  } else {
    PrintDataset(ds, out_, options_.csv);
  }
  ds.Close();
}

void Tool::RunFile(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  if (!RunText(in) && !Interactive()) throw std::runtime_error("stopped at the error in " + file);
}

namespace {

// Raised from the backup's page handler after a Ctrl-C: the backup ends its files and
// removes the one being written.
class BackupStopped : public std::runtime_error {
public:
  BackupStopped() : std::runtime_error("the backup was stopped") {}
};

}  // namespace

bool Tool::RunBackup(const std::string& arguments) {
  CheckConnected();
  // The last word may name the type; the rest is the folder, which may hold blanks.
  std::string folder = arguments;
  qdb::TBackupType type = qdb::btFull;
  const std::vector<std::string> words = qdbsql::SplitWords(arguments);
  if (words.size() > 1) {
    const std::string& last = words.back();
    const std::optional<qdb::TBackupType> named = last == "full"              ? std::optional(qdb::btFull)
                                                  : last == "full-rename-log" ? std::optional(qdb::btFullRenameLog)
                                                  : last == "rename-log"      ? std::optional(qdb::btRenameLog)
                                                                              : std::nullopt;
    if (named) {
      type = *named;
      folder = qdbsql::TrimStatement(arguments.substr(0, arguments.rfind(last)));
    }
  }
  if (folder.empty()) throw std::runtime_error("\\backup needs a folder: \\backup FOLDER [full|full-rename-log|rename-log]");
  // The command's text is in the host's code page; the file system's names are UTF-8.
  const std::string path = host::AnsiToUtf8(folder);
  std::error_code ec;
  if (!std::filesystem::is_directory(path, ec)) throw std::runtime_error(path + " is not a folder");

  std::fflush(stdout);
  qdbtools::BackupProgress progress(std::cout, isatty(STDOUT_FILENO) == 1);
  session_->OnBackup = [&progress](host::TObject*, const std::string& file, int32_t pages, int32_t page) {
    progress.Page(file, pages, page);
    if (cancelRequested.exchange(false)) throw BackupStopped();
  };
  struct Unhook {
    qdb::TAsaSession& session;
    ~Unhook() { session.OnBackup = nullptr; }
  } unhook{*session_};
  try {
    const bool done = session_->Backup(path, type);
    progress.Finish();
    if (!done) {
      std::fprintf(stderr, "ERROR: the backup failed: %s\nSQLCODE: %d\n", host::AnsiToUtf8(session_->LastError()).c_str(),
                   static_cast<int>(session_->LastErrorCode()));
      std::fflush(stderr);
      return false;
    }
  } catch (const BackupStopped&) {
    progress.Finish();
    std::fputs("The backup was stopped: no file of it is kept.\n", stderr);
    std::fflush(stderr);
    return false;
  } catch (const std::exception& e) {
    progress.Finish();
    ReportError(e, true);
    return false;
  }
  Report("Backed up into " + path);
  Timing(requestStarted_);
  return true;
}

bool Tool::RunCommand(const std::string& text) {
  const std::vector<std::string> words = qdbsql::SplitWords(text);
  const std::string& command = words[0];
  const std::string rest = words.size() > 1 ? qdbsql::TrimStatement(text.substr(text.find(words[1]))) : "";
  if (command == "\\q") {
    quit_ = true;
  } else if (command == "\\connect" || command == "\\c") {
    return Connect(words.size() > 1 ? rest : options_.connection);
  } else if (command == "\\d") {
    Describe(words, false);
  } else if (command == "\\df") {
    Describe(words, true);
  } else if (command == "\\timing") {
    timing_ = words.size() > 1 ? words[1] == "on" : !timing_;
    Report(std::string("Timing is ") + (timing_ ? "on." : "off."));
  } else if (command == "\\i") {
    if (words.size() < 2) throw std::runtime_error("\\i needs a file name");
    RunFile(rest);
  } else if (command == "\\o") {
    if (out_ != stdout) std::fclose(out_);
    out_ = stdout;
    if (words.size() > 1) {
      std::FILE* f = std::fopen(rest.c_str(), "w");
      if (!f) throw std::runtime_error("cannot write " + rest + ": " + std::strerror(errno));
      out_ = f;
    }
  } else if (command == "\\backup") {
    return RunBackup(rest);
  } else if (command == "\\cancel") {
    if (words.size() > 1) cancelAfterSeconds_ = std::max(std::atoi(words[1].c_str()), 0);
    if (cancelAfterSeconds_ > 0)
      Report("Requests running longer than " + std::to_string(cancelAfterSeconds_) + " s are cancelled; Ctrl-C cancels at once.");
    else
      Report("Ctrl-C cancels the running request; \\cancel SECONDS cancels those that run longer.");
  } else if (command == "\\?" || command == "\\help") {
    Report("  \\connect [CONNECTION-STRING]  connect again (to another database)\n"
           "  \\d [TABLE]      tables, or the columns of one\n"
           "  \\df [NAME]      procedures, or the parameters of one\n"
           "  \\timing [on|off] show how long each statement takes\n"
           "  \\i FILE         run the statements of a file\n"
           "  \\o [FILE]       print results into a file (no file: back to the grid)\n"
           "  \\cancel [SECONDS] cancel requests that run longer (Ctrl-C cancels at once)\n"
           "  \\backup FOLDER [full|full-rename-log|rename-log]\n"
           "                  back the database up into FOLDER (full: the default)\n"
           "  \\q              quit");
  } else {
    throw std::runtime_error("unknown command " + command + " (\\? lists them)");
  }
  return true;
}

bool Tool::Execute(const std::string& text) {
  cancelRequested = false;
  requestStarted_ = Clock::now();
  try {
    if (text.starts_with("\\")) return RunCommand(text);
    RunStatement(text);
    return true;
  } catch (const host::EAbort&) {
    return true;
  } catch (const std::exception& e) {
    ReportError(e);
    return false;
  }
}

bool Tool::RunText(std::istream& in) {
  qdbsql::StatementSplitter splitter;
  std::string line;
  while (!quit_ && std::getline(in, line)) {
    for (const std::string& s : splitter.AddLine(host::Utf8ToAnsi(line))) {
      if (!Execute(s) && !Interactive()) return false;
      if (quit_) return true;
    }
  }
  if (const std::string rest = splitter.TakeRest(); !rest.empty() && !quit_)
    if (!Execute(rest) && !Interactive()) return false;
  return true;
}

int Tool::Run() {
  interactive_ = !options_.command && isatty(STDIN_FILENO);
  if (!options_.passwordFile.empty()) {
    try {
      password_ = ReadFirstLine(options_.passwordFile);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qdbsql: %s\n", e.what());
      return 2;
    }
  } else if (const char* env = std::getenv("QDB_PASSWORD")) {
    password_ = env;
  }
  // Readline would export LINES and COLUMNS, which ncurses then prefers to the
  // terminal's real size: the grid would not follow a resize.
  rl_change_environment = 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);

  if (!Connect(options_.connection) && !Interactive()) return 2;
  if (options_.command) {
    std::istringstream in(*options_.command);
    const bool ok = RunText(in);
    Disconnect();
    return ok ? 0 : 1;
  }
  if (!Interactive()) {
    const bool ok = RunText(std::cin);
    Disconnect();
    return ok ? 0 : 1;
  }

  const char* home = std::getenv("HOME");
  const std::string history = home ? std::string(home) + "/.qdbsql_history" : std::string();
  if (!history.empty()) read_history(history.c_str());
  stifle_history(1000);
  std::printf("qdbsql %s on %s. \\? lists the commands, \\q quits.\n", qdb::szQuernDBVersion,
              session_ ? session_->GetLibraryVersion().c_str() : "no connection");
  qdbsql::StatementSplitter splitter;
  while (!quit_) {
    firstLinePrompt = Prompt();
    const std::string prompt = splitter.Empty() ? firstLinePrompt : std::string(firstLinePrompt.size() - 3, ' ') + "-> ";
    atPrompt = true;
    char* raw = readline(prompt.c_str());
    atPrompt = false;
    if (promptInterrupted.exchange(false)) splitter.Clear();
    if (!raw) break;
    const std::string line = raw;
    std::free(raw);
    // A \connect with a password stays out of the history file.
    const std::string first = qdbsql::FirstWord(line);
    const bool secret = (first == "\\connect" || first == "\\c") &&
                        qdbsql::MayHoldPassword(line.substr(line.find(first) + first.size()));
    if (!qdbsql::TrimStatement(line).empty() && !secret) add_history(line.c_str());
    for (const std::string& s : splitter.AddLine(host::Utf8ToAnsi(line))) {
      Execute(s);
      if (quit_) break;
    }
  }
  if (!history.empty()) write_history(history.c_str());
  if (out_ != stdout) std::fclose(out_);
  Disconnect();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        Usage(stderr);
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "-c") {
      options.command = value();
    } else if (a == "--csv") {
      options.csv = true;
    } else if (a == "--library") {
      options.library = value();
    } else if (a == "--pwfile") {
      options.passwordFile = value();
    } else if (a == "-h" || a == "--help") {
      Usage(stdout);
      return 0;
    } else if (a.starts_with("-") || !options.connection.empty()) {
      Usage(stderr);
      return 2;
    } else {
      options.connection = a;
    }
  }
  // What every account can read in a process list holds no password, as with qdbbackup.
  if (qdbsql::MayHoldPassword(options.connection)) {
    std::fprintf(stderr,
                 "qdbsql: the connection string holds a password (or cannot be read); give the password with "
                 "--pwfile or QDB_PASSWORD instead\n");
    return 2;
  }
  return Tool(std::move(options)).Run();
}
