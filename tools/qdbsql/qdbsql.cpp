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
#include <charconv>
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
#include "host/Exceptions.h"
#include "host/DBGrid.h"
#include "host/Platform.h"
#include "host/SysUtils.h"
#include "host/Terminal.h"
#include "tools/common/backup_progress.h"
#include "tools/qdbsql/completion.h"
#include "tools/qdbsql/copy_command.h"
#include "tools/qdbsql/diagnostics.h"
#include "tools/qdbsql/meta_commands.h"
#include "tools/qdbsql/result_output.h"
#include "tools/qdbsql/statements.h"
#include "tools/qdbsql/value_view.h"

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
  std::string file;                    // -f FILE
  std::vector<std::string> variables;  // -v NAME=VALUE
  bool csv = false;
};

void Usage(std::FILE* to) {
  std::fputs(
      "usage: qdbsql [--csv] [--library FILE] [--pwfile FILE] [-v NAME=VALUE] [-c SQL | -f FILE]\n"
      "              [CONNECTION-STRING]\n"
      "  CONNECTION-STRING  the client library's parameters, e.g. \"dbf=/data/shop.db;uid=dba\"\n"
      "  -c SQL             run SQL and exit; a script can also come on standard input\n"
      "  -f FILE            run the statements and commands of FILE and exit\n"
      "  -v NAME=VALUE      set a variable (\\set): the value of the marker :NAME\n"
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

// Milliseconds with three decimals, whatever the process locale says.
std::string Milliseconds(double ms) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, ms, std::chars_format::fixed, 3);
  return std::string(text, written.ptr);
}

void PrintDataset(host::TDataSet& ds, std::FILE* out, bool csv) {
  if (csv)
    qdbsql::PrintCsv(ds, out);
  else
    qdbsql::PrintAligned(ds, out);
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
  // The catalogue commands' way to the server (tools/qdbsql/meta_commands.cpp).
  qdbsql::TCatalog Catalog();
  // Prints a result as text: aligned, CSV or, with \x, expanded.
  void PrintResult(host::TDataSet& ds);
  void RunFile(const std::string& file);
  // \backup FOLDER [TYPE]: false when the backup failed or was stopped.
  bool RunBackup(const std::string& arguments);
  // \copy TABLE [(COLUMNS)] from|to FILE [header] (tools/qdbsql/copy_command.h).
  void RunCopy(const std::string& arguments);
  // Runs Work inside the person's transaction, or inside one of its own (committed when
  // Work is done, rolled back when it fails).
  template <class F>
  void InOneTransaction(F work);
  // Runs every statement of Text; stops at the first failure when not interactive.
  // Errors name Source and the statement's line when Source is given (a file).
  bool RunText(std::istream& in, const std::string& source = {});
  // A typed or read line (UTF-8) as host text; a character the connection's
  // character set cannot hold is reported and drops the statement it is in.
  bool HostLine(const std::string& line, std::string& text, qdbsql::StatementSplitter& splitter);
  // With AlwaysCode the code is shown also when it is 0 (the backup's write error).
  void ReportError(const std::exception& e, bool alwaysCode = false);
  void Report(const std::string& text);
  bool Interactive() const { return interactive_; }
public:
  // The names of the tables and columns, for Tab; read from the catalogue once a
  // connection and again after a statement that may change them.
  const std::vector<std::string>& CompletionNames();

private:
  bool Printing() const { return !Interactive() || out_ != stdout || !isatty(STDOUT_FILENO); }
  // A query's result is printed, not shown in the grid; a plan is read as text, its
  // lines whole, as the server writes them.
  bool PrintsResult() const { return Printing() || expanded_ || qdbsql::FirstWord(statement_) == "explain"; }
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
  // The statement running, for the caret under an error's position, and where it
  // comes from ("shop.sql:12: "; empty for the prompt, -c and standard input).
  std::string statement_;
  std::string location_;
  qdbsql::TVariables variables_;
  bool expanded_ = false;  // \x: records printed one field a line
  std::vector<std::string> names_;
  bool namesLoaded_ = false;
};

void Tool::Report(const std::string& text) { std::fprintf(out_, "%s\n", text.c_str()); }

void Tool::Timing(Clock::time_point started) {
  if (!timing_) return;
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  std::fprintf(stdout, "Time: %s ms\n", Milliseconds(ms).c_str());
}

namespace {

// A script run by \i ended at an error, which was shown where it happened.
class StoppedInFile : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

}  // namespace

void Tool::ReportError(const std::exception& e, bool alwaysCode) {
  if (dynamic_cast<const StoppedInFile*>(&e)) {
    std::fprintf(stderr, "%sERROR: %s\n", location_.c_str(), host::AnsiToUtf8(e.what()).c_str());
    std::fflush(stderr);
    return;
  }
  int32_t code = 0;
  if (const auto* q = dynamic_cast<const qdb::EQuernException*>(&e)) code = q->ErrorCode;
  if (const auto* d = dynamic_cast<const qdb::EQuernDatasetError*>(&e)) code = d->ErrorCode;
  std::string detail;
  // The session's last error belongs to a failure of the components, not to one the
  // tool found itself (a marker without a value): that would repeat an older error.
  const bool components = dynamic_cast<const host::Exception*>(&e) != nullptr;
  if (components && session_ && !session_->LastError().empty() && session_->LastError() != e.what()) {
    detail = session_->LastError();
    if (code == 0) code = session_->LastErrorCode();
  }
  // A server error comes with its SQLSTATE, DETAIL, HINT and position.
  qdbsql::TServerDiagnostics server;
  if (session_ && session_->Connected() && code < 0) server = qdbsql::LastErrorDiagnostics(*session_);
  std::string message = host::AnsiToUtf8(e.what());
  // The session writes "Error <code>: <text> (<part of the SQLSTATE>)": the code and the
  // state are shown on lines of their own.
  const std::string prefix = "Error " + std::to_string(code) + ": ";
  if (code != 0 && message.starts_with(prefix)) {
    message.erase(0, prefix.size());
    if (server.Sqlstate.size() == 5 && message.ends_with(" (" + server.Sqlstate.substr(2) + ")"))
      message.erase(message.size() - 6);
  }
  std::fprintf(stderr, "%sERROR: %s\n", location_.c_str(), message.c_str());
  if (const std::string caret = qdbsql::CaretLines(host::AnsiToUtf8(statement_), server.Position); !caret.empty())
    std::fprintf(stderr, "%s\n", caret.c_str());
  if (!server.Detail.empty()) std::fprintf(stderr, "DETAIL: %s\n", host::AnsiToUtf8(server.Detail).c_str());
  if (!server.Hint.empty()) std::fprintf(stderr, "HINT: %s\n", host::AnsiToUtf8(server.Hint).c_str());
  if (code != 0 || alwaysCode) std::fprintf(stderr, "SQLCODE: %d\n", static_cast<int>(code));
  if (server.Sqlstate.size() == 5) std::fprintf(stderr, "SQLSTATE: %s\n", server.Sqlstate.c_str());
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
  // The tool's text is in the character set the connection speaks: cs= names it,
  // the locale's is the default. The terminal stays UTF-8 either way.
  {
    std::string named = connection;
    const std::string charset = qdbsql::TakeParameter(named, {"cs", "charset"});
    host::TCodePage page = host::LocaleCodePage();
    if (!charset.empty() && !host::FindCodePage(charset, page)) {
      std::fprintf(stderr, "ERROR: qdbsql speaks utf-8 or windows-1252, not cs=%s\n", charset.c_str());
      return false;
    }
    host::SetAnsiCodePage(page);
  }
  const bool passwordGiven = qdbsql::HasPassword(connection);
  session->SetLoginUser(qdbsql::TakeParameter(rest, {"uid", "userid"}));
  const std::string givenPassword = qdbsql::TakeParameter(rest, {"pwd", "password"});
  session->SetClientParams(file ? "autostart=yes;" + rest : rest);
  session->SetWantExceptions(true);
  // Notices and warnings (RAISE NOTICE, a dropped table that was not there) are shown
  // as they arrive, while the statement still runs.
  session->OnServerMessage = [](host::TObject*, qdb::TServerMessageType type, int32_t, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", type == qdb::smtWarning ? "WARNING" : "NOTICE", host::AnsiToUtf8(text).c_str());
    std::fflush(stderr);
  };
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
      // It serves this login only: a later \connect asks again instead of sending it to
      // whatever server the new string names.
      if (login && attempt == 0 && !passwordGiven && password_.empty() && isatty(STDIN_FILENO)) {
        if (std::optional<std::string> typed = AskPassword()) {
          session->SetLoginPassword(*typed);
          continue;
        }
      }
      ReportError(e);
      return false;
    }
  }
  session_ = std::move(session);
  options_.connection = connection;
  namesLoaded_ = false;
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
  // Read with from_chars: the terminal's locale has no say in what a number is.
  const char* first = text.data() + (text[0] == '+' ? 1 : 0);
  const char* last = text.data() + text.size();
  int32_t whole = 0;
  if (auto r = std::from_chars(first, last, whole); r.ec == std::errc() && r.ptr == last) {
    param.SetAsInteger(whole);
    return;
  }
  double number = 0;
  if (auto r = std::from_chars(first, last, number); r.ec == std::errc() && r.ptr == last) {
    // A number a double holds exactly (its shortest text is the one typed) goes as a
    // number; longer ones (a bigint, a decimal of many digits) go as their text, which
    // the server reads into the column's type with every digit.
    char shortest[32];
    const auto w = std::to_chars(shortest, shortest + sizeof shortest, number);
    if (std::string_view(shortest, static_cast<size_t>(w.ptr - shortest)) == std::string_view(first, last - first)) {
      param.SetAsFloat(number);
      return;
    }
    param.SetAsString(text);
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
    // A marker named after a variable (\set, -v) takes its value.
    if (const std::optional<std::string> value = variables_.Lookup(p->Name())) {
      SetParamValue(*p, host::Utf8ToAnsi(*value));
      p->SetBound(true);
      continue;
    }
    const bool questionMark = p->Name().starts_with(qdbsql::kQuestionMarkPrefix);
    const std::string shown =
        questionMark ? "? (" + p->Name().substr(qdbsql::kQuestionMarkPrefix.size()) + ")" : ":" + p->Name();
    if (!Interactive())
      throw std::runtime_error(
          "the statement has a marker (" + (questionMark ? std::string("?") : p->Name()) +
          "); values are asked for at a terminal" +
          (questionMark ? " (a lone ? is the client library's marker: write jsonb's ? operator as jsonb_exists(value, key))"
                    : ""));
    const std::string asked = "Value for " + shown + ": ";
    atPrompt = true;
    char* line = readline(asked.c_str());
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
    // v: the current value whole, wrapped (a column shows at most MaxColumnWidth cells).
    if (key.Code == host::kcChar && key.Ch == 'v' && !grid.Columns().empty() && !ds.IsEmpty()) {
      host::TField* field = grid.Columns()[static_cast<size_t>(grid.SelectedColumn())].Field;
      qdbsql::ShowValue(terminal, field->DisplayName(),
                        field->IsNull() ? std::string(host::TDBGrid::NullText) : host::Utf8ToAnsi(qdbsql::ValueText(field)));
    }
  }
  grid.SetDataSource(nullptr);
  if (ds.State() == host::dsEdit || ds.State() == host::dsInsert) ds.Cancel();
  return firstPageMs;
}

void Tool::RunQuery(qdb::TQuernDataset& ds, const std::string& caption) {
  const Clock::time_point started = requestStarted_;
  if (PrintsResult()) {
    PrintResult(ds);
    Timing(started);
    return;
  }
  const double firstPageMs = ShowGrid(ds, caption, started);
  // Printed once the line-mode screen is back.
  if (timing_) std::printf("Time: %s ms (first page)\n", Milliseconds(firstPageMs).c_str());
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
  // Tables and columns may change: Tab reads their names again.
  if (word == "create" || word == "drop" || word == "alter") namesLoaded_ = false;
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
    // A printed result is read to its end and closed. Outside a transaction of the
    // person's it gets one of its own, so that its cursor closes before the commit:
    // an auto-commit after the last row would first have the server copy the whole
    // result for the held cursor, then throw the copy away.
    const bool ownTransaction = PrintsResult() && !session_->InTransaction();
    if (ownTransaction) session_->StartTransaction();
    try {
      ds.Open();
      RunQuery(ds, "");
      ds.Close();
      if (ownTransaction) session_->Commit();
    } catch (...) {
      if (ownTransaction && session_->InTransaction()) session_->Rollback();
      throw;
    }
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

qdbsql::TCatalog Tool::Catalog() {
  CheckConnected();
  return {[this](const std::string& sql, const qdbsql::TQueryParams& params) {
            return qdbsql::ReadRows(*qdbsql::OpenCatalogQuery(*session_, sql, params), qdbsql::ValueText);
          },
          [this](const std::string& sql, const qdbsql::TQueryParams& params) {
            PrintResult(*qdbsql::OpenCatalogQuery(*session_, sql, params));
          },
          [this](const std::string& text) { Report(text); }};
}

void Tool::PrintResult(host::TDataSet& ds) {
  if (expanded_ && !options_.csv)
    qdbsql::PrintExpanded(ds, out_, qdbsql::ValueText);
  else
    PrintDataset(ds, out_, options_.csv);
}

void Tool::RunFile(const std::string& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file);
  const std::string outer = location_;
  const bool ok = RunText(in, file);
  location_ = outer;
  if (!ok && !Interactive()) throw StoppedInFile("stopped at the error in " + file);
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

template <class F>
void Tool::InOneTransaction(F work) {
  const bool own = !session_->InTransaction();
  if (own) session_->StartTransaction();
  try {
    work();
    if (own) session_->Commit();
  } catch (...) {
    if (own && session_->InTransaction()) session_->Rollback();
    throw;
  }
}

void Tool::RunCopy(const std::string& arguments) {
  CheckConnected();
  qdbsql::TCopyCommand copy;
  std::string error;
  if (!qdbsql::ParseCopy(arguments, copy, error)) throw std::runtime_error(error);
  const std::string file = host::AnsiToUtf8(copy.File);
  // The columns and their types: each value goes as text and the server reads it as
  // its column's type, so numbers, times and bytes arrive exactly as written.
  const qdbsql::TRows described = Catalog().Rows(
      "select a.attname, format_type(a.atttypid, a.atttypmod) from pg_attribute a "
      "where a.attrelid = cast(:t as regclass) and a.attnum > 0 and not a.attisdropped order by a.attnum",
      {{"t", host::AnsiToUtf8(copy.Table)}});
  std::vector<std::pair<std::string, std::string>> columns;  // quoted name, type (UTF-8)
  const auto column = [&](const std::string& quoted) {
    for (const auto& row : described)
      if (qdbsql::QuotedColumn("\"" + row[0] + "\"") == quoted) return std::optional(std::pair(quoted, row[1]));
    return std::optional<std::pair<std::string, std::string>>();
  };
  if (copy.Columns.empty()) {
    for (const auto& row : described) columns.emplace_back(qdbsql::QuotedColumn("\"" + row[0] + "\""), row[1]);
  } else {
    for (const std::string& written : copy.Columns) {
      const auto found = column(qdbsql::QuotedColumn(host::AnsiToUtf8(written)));
      if (!found) throw std::runtime_error(copy.Table + " has no column " + written);
      columns.push_back(*found);
    }
  }
  if (columns.empty()) throw std::runtime_error(copy.Table + " has no columns");
  if (!copy.From) {
    // Every value as the server's own text, so that numbers, times and bytes are
    // written exactly (and read back exactly by \copy ... from).
    std::string select;
    for (const auto& [name, type] : columns)
      select += (select.empty() ? "" : ", ") + ("cast(" + name + " as text) as ") + name;
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (!out) throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(out, &std::fclose);
    size_t rows = 0;
    InOneTransaction([&] {
      qdb::TAsaDataset ds(nullptr);
      ds.SetSession(session_.get());
      ds.SetReadOnly(true);
      ds.SetParamCheck(false);
      ds.SQL()->SetText(host::Utf8ToAnsi("select " + select + " from " + host::AnsiToUtf8(copy.Table)));
      ds.Open();
      rows = qdbsql::WriteCopyCsv(ds, out, copy.Header);
      ds.Close();
    });
    if (std::fclose(closer.release()) != 0) throw std::runtime_error("cannot write " + file + ": " + std::strerror(errno));
    Report("COPY " + std::to_string(rows));
    return;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  // Rows go a block at a time: one insert of as many rows as about 1,000 values.
  const size_t blockRows = std::max<size_t>(1, 1000 / columns.size());
  std::string names, row;
  for (const auto& [name, type] : columns) {
    names += (names.empty() ? "" : ", ") + name;
    // Text casts to bytea as its own bytes: bytea's input function reads the \x form.
    row += std::string(row.empty() ? "(" : ", ") +
           (type == "bytea" ? std::string("byteain(cast(? as cstring))") : "cast(? as " + type + ")");
  }
  row += ")";
  const auto insertOf = [&](size_t rows) {
    std::string text = "insert into " + host::AnsiToUtf8(copy.Table) + " (" + names + ") values ";
    for (size_t r = 0; r < rows; ++r) text += (r ? ", " : "") + row;
    return host::Utf8ToAnsi(text);
  };
  const std::string fullBlock = insertOf(blockRows);
  qdbsql::TCsvReader reader(in);
  size_t rows = 0;
  InOneTransaction([&] {
    qdb::TAsaSQL sql(nullptr);
    sql.SetSession(session_.get());
    std::vector<host::Variant> values;
    std::vector<std::optional<std::string>> fields;
    size_t inBlock = 0;
    int blockLine = 0;
    const auto send = [&] {
      if (inBlock == 0) return;
      try {
        if (!sql.Execute(inBlock == blockRows ? fullBlock : insertOf(inBlock), {host::VarArrayOf(values)}))
          throw std::runtime_error(session_->LastError());
      } catch (...) {
        location_ = file + ":" + std::to_string(blockLine) + ": ";
        throw;
      }
      rows += inBlock;
      inBlock = 0;
      values.clear();
    };
    if (copy.Header) reader.Next(fields);
    while (reader.Next(fields)) {
      if (fields.size() != columns.size()) {
        location_ = file + ":" + std::to_string(reader.RecordLine()) + ": ";
        throw std::runtime_error("the record has " + std::to_string(fields.size()) + " fields, " +
                                 std::to_string(columns.size()) + " columns are filled");
      }
      if (inBlock == 0) blockLine = reader.RecordLine();
      for (const auto& f : fields) values.push_back(f ? host::Variant(host::Utf8ToAnsi(*f)) : host::Null());
      if (++inBlock == blockRows) send();
    }
    send();
  });
  Report("COPY " + std::to_string(rows));
}

bool Tool::RunCommand(const std::string& text) {
  const std::vector<std::string> words = qdbsql::SplitWords(text);
  const std::string& command = words[0];
  const std::string rest = words.size() > 1 ? qdbsql::TrimStatement(text.substr(text.find(words[1]))) : "";
  if (command == "\\q") {
    quit_ = true;
  } else if (command == "\\connect" || command == "\\c") {
    return Connect(words.size() > 1 ? rest : options_.connection);
  } else if ((command == "\\d" && words.size() > 1) || (command == "\\df" && words.size() == 1) ||
             command == "\\dt" || command == "\\dv" || command == "\\di" || command == "\\ds" ||
             command == "\\dn" || command == "\\du" || command == "\\l") {
    qdbsql::RunCatalogCommand(command, host::AnsiToUtf8(rest), Catalog());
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
  } else if (command == "\\copy") {
    RunCopy(rest);
  } else if (command == "\\x") {
    expanded_ = words.size() > 1 ? words[1] == "on" : !expanded_;
    Report(std::string("Expanded display is ") + (expanded_ ? "on." : "off."));
  } else if (command == "\\set") {
    variables_.Set(host::AnsiToUtf8(rest), [this](const std::string& line) { Report(line); });
  } else if (command == "\\unset") {
    if (words.size() < 2) throw std::runtime_error("\\unset needs a variable name");
    variables_.Unset(words[1]);
  } else if (command == "\\conninfo") {
    Report(qdbsql::ConnectionInfoLine(*session_, Catalog()));
  } else if (command == "\\!") {
    qdbsql::RunShell(host::AnsiToUtf8(rest));
  } else if (command == "\\cancel") {
    if (words.size() > 1) cancelAfterSeconds_ = std::max(std::atoi(words[1].c_str()), 0);
    if (cancelAfterSeconds_ > 0)
      Report("Requests running longer than " + std::to_string(cancelAfterSeconds_) + " s are cancelled; Ctrl-C cancels at once.");
    else
      Report("Ctrl-C cancels the running request; \\cancel SECONDS cancels those that run longer.");
  } else if (command == "\\?" || command == "\\help") {
    Report("  \\connect [CONNECTION-STRING]  connect again (to another database)\n"
           "  \\conninfo       the database, user and engine connected to\n"
           "  \\d [NAME]       tables and views, or one's columns, indexes and constraints\n"
           "  \\dt \\dv \\di \\ds [PATTERN]  tables, views, indexes, sequences (* and ? match)\n"
           "  \\dn \\du \\l      schemas, roles, databases\n"
           "  \\df [NAME]      functions and procedures, or the parameters of one\n"
           "  \\x [on|off]     expanded display: one line a field\n"
           "  \\set [NAME [VALUE]]  set or list variables (the values of :NAME markers); \\unset NAME\n"
           "  \\! [COMMAND]    run a shell command\n"
           "  \\timing [on|off] show how long each statement takes\n"
           "  \\i FILE         run the statements of a file\n"
           "  \\o [FILE]       print results into a file (no file: back to the grid)\n"
           "  \\copy TABLE [(COLUMNS)] from|to FILE [header]  a table's rows from or into a CSV file\n"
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
  statement_ = text;
  // A command may name where its error is (\copy: the file's line) for the report.
  const std::string outer = location_;
  try {
    if (text.starts_with("\\")) return RunCommand(text);
    RunStatement(text);
    return true;
  } catch (const host::EAbort&) {
    location_ = outer;
    return true;
  } catch (const std::exception& e) {
    ReportError(e);
    location_ = outer;
    return false;
  }
}

bool Tool::HostLine(const std::string& line, std::string& text, qdbsql::StatementSplitter& splitter) {
  try {
    text = host::Utf8ToAnsi(line);
    return true;
  } catch (const host::EConvertError& e) {
    // The statement the line belongs to is dropped whole: no part of it runs.
    splitter.Clear();
    ReportError(e);
    return false;
  }
}

bool Tool::RunText(std::istream& in, const std::string& source) {
  qdbsql::StatementSplitter splitter;
  std::string line, text;
  int number = 0;
  int startLine = 1;  // where the statement being collected began
  const auto from = [&](int at) { return source.empty() ? std::string() : source + ":" + std::to_string(at) + ": "; };
  while (!quit_ && std::getline(in, line)) {
    ++number;
    if (splitter.Empty()) startLine = number;
    location_ = from(number);
    if (!HostLine(line, text, splitter)) {
      if (!Interactive()) return false;
      continue;
    }
    for (const std::string& s : splitter.AddLine(text)) {
      location_ = from(startLine);
      if (!Execute(s) && !Interactive()) return false;
      if (quit_) return true;
      // The next statement on this line starts on it.
      startLine = number;
    }
  }
  location_ = from(startLine);
  if (const std::string rest = splitter.TakeRest(); !rest.empty() && !quit_)
    if (!Execute(rest) && !Interactive()) return false;
  return true;
}

// ---- line editing ---------------------------------------------------------------------

// The history file holds one entry a line: a statement's line feeds are written as \x01.
void LoadHistory(const std::string& file) {
  read_history(file.c_str());
  HIST_ENTRY** entries = history_list();
  for (int i = 0; entries != nullptr && entries[i] != nullptr; ++i) {
    if (std::strchr(entries[i]->line, '\x01') == nullptr) continue;
    const std::string entry = qdbsql::HistoryEntry(entries[i]->line);
    if (HIST_ENTRY* old = replace_history_entry(i, entry.c_str(), entries[i]->data)) free_history_entry(old);
  }
}

void SaveHistory(const std::string& file) {
  HIST_ENTRY** entries = history_list();
  for (int i = 0; entries != nullptr && entries[i] != nullptr; ++i) {
    if (std::strchr(entries[i]->line, '\n') == nullptr) continue;
    const std::string line = qdbsql::HistoryFileLine(entries[i]->line);
    if (HIST_ENTRY* old = replace_history_entry(i, line.c_str(), entries[i]->data)) free_history_entry(old);
  }
  write_history(file.c_str());
}

Tool* completingTool = nullptr;
std::vector<std::string> completions;

char* NextCompletion(const char*, int state) {
  static size_t next = 0;
  if (state == 0) next = 0;
  return next < completions.size() ? strdup(completions[next++].c_str()) : nullptr;
}

// A file name is one word up to a blank (its slashes and dots included); elsewhere
// names end at operators and punctuation.
char* CompletionWordBreaks() {
  static char fileBreaks[] = " \t\n";
  static char sqlBreaks[] = " \t\n,.()=<>;+-*/|";
  const std::string line(rl_line_buffer, static_cast<size_t>(rl_point));
  const size_t blank = line.find_last_of(" \t");
  const std::string before = blank == std::string::npos ? std::string() : line.substr(0, blank + 1);
  const std::string word = line.substr(before.size());
  return qdbsql::CompletionKind(before, word) == qdbsql::TCompletionKind::File ? fileBreaks : sqlBreaks;
}

// Tab: a command's name, a file name after \i, \o and \copy's from/to, else keywords
// and the names of tables and columns.
char** CompleteWord(const char* text, int start, int) {
  rl_attempted_completion_over = 1;  // no file names where none are wanted
  const std::string before(rl_line_buffer, static_cast<size_t>(start));
  switch (qdbsql::CompletionKind(before, text)) {
    case qdbsql::TCompletionKind::File: return rl_completion_matches(text, rl_filename_completion_function);
    case qdbsql::TCompletionKind::Command: completions = qdbsql::CommandCandidates(text); break;
    case qdbsql::TCompletionKind::Sql:
      completions = qdbsql::SqlCandidates(text, completingTool ? completingTool->CompletionNames() : std::vector<std::string>{});
      break;
  }
  return rl_completion_matches(text, NextCompletion);
}

const std::vector<std::string>& Tool::CompletionNames() {
  if (namesLoaded_) return names_;
  namesLoaded_ = true;
  names_.clear();
  try {
    for (const auto& row : Catalog().Rows(
             "select table_name from information_schema.tables "
             "where table_schema not in ('pg_catalog', 'information_schema') "
             "union select column_name from information_schema.columns "
             "where table_schema not in ('pg_catalog', 'information_schema')",
             {}))
      if (!row.empty()) names_.push_back(row[0]);
  } catch (const std::exception&) {
    // Not connected, or the catalogue cannot be read: keywords only.
  }
  return names_;
}

int Tool::Run() {
  interactive_ = !options_.command && options_.file.empty() && isatty(STDIN_FILENO);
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

  for (const std::string& assignment : options_.variables) {
    try {
      if (!variables_.Assign(assignment)) throw std::runtime_error("-v takes NAME=VALUE: " + assignment);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "qdbsql: %s\n", e.what());
      return 2;
    }
  }
  if (!Connect(options_.connection) && !Interactive()) return 2;
  if (!options_.file.empty()) {
    std::ifstream in(options_.file);
    if (!in) {
      std::fprintf(stderr, "qdbsql: cannot read %s\n", options_.file.c_str());
      Disconnect();
      return 2;
    }
    const bool ok = RunText(in, options_.file);
    Disconnect();
    return ok ? 0 : 1;
  }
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
  if (!history.empty()) LoadHistory(history);
  stifle_history(1000);
  completingTool = this;
  rl_attempted_completion_function = CompleteWord;
  // Backslashes start commands and double quotes names: both belong to the word.
  rl_completion_word_break_hook = CompletionWordBreaks;
  std::printf("qdbsql %s on %s. \\? lists the commands, \\q quits.\n", qdb::szQuernDBVersion,
              session_ ? session_->GetLibraryVersion().c_str() : "no connection");
  qdbsql::StatementSplitter splitter;
  // The lines of the statement being typed: one history entry when it is complete.
  std::string entry;
  while (!quit_) {
    firstLinePrompt = Prompt();
    const std::string prompt = splitter.Empty() ? firstLinePrompt : std::string(firstLinePrompt.size() - 3, ' ') + "-> ";
    atPrompt = true;
    char* raw = readline(prompt.c_str());
    atPrompt = false;
    if (promptInterrupted.exchange(false)) {
      splitter.Clear();
      entry.clear();
    }
    if (!raw) break;
    const std::string typed = raw;
    std::free(raw);
    // A statement recalled from the history may hold several lines.
    std::istringstream lines(typed);
    for (std::string line; !quit_ && std::getline(lines, line);) {
      if (!entry.empty()) entry += '\n';
      entry += line;
      std::string text;
      if (HostLine(line, text, splitter)) {
        for (const std::string& s : splitter.AddLine(text)) {
          Execute(s);
          if (quit_) break;
        }
      }
      if (!splitter.Empty()) continue;
      // A \connect with a password stays out of the history file.
      const std::string first = qdbsql::FirstWord(entry);
      const bool secret = (first == "\\connect" || first == "\\c") &&
                          qdbsql::MayHoldPassword(entry.substr(entry.find(first) + first.size()));
      if (!qdbsql::TrimStatement(entry).empty() && !secret) add_history(entry.c_str());
      entry.clear();
    }
  }
  if (!history.empty()) SaveHistory(history);
  rl_attempted_completion_function = nullptr;
  rl_completion_word_break_hook = nullptr;
  completingTool = nullptr;
  if (out_ != stdout) std::fclose(out_);
  Disconnect();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Readline needs the terminal's character set to move over and wrap characters
  // of more than one byte or cell.
  host::UseTerminalCharacters();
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
    } else if (a == "-f") {
      options.file = value();
    } else if (a == "-v") {
      options.variables.push_back(value());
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
  if (options.command && !options.file.empty()) {
    std::fputs("qdbsql: -c and -f cannot be given together\n", stderr);
    Usage(stderr);
    return 2;
  }
  if (options.connection.empty()) {
    // Without a string the client library would look for a default engine and answer
    // "database server not found": say what to write instead.
    std::fputs("qdbsql: no database named: give a connection string, e.g.\n"
               "  qdbsql \"dbf=/data/shop.db;uid=dba\"                        a database file (started when needed)\n"
               "  qdbsql \"links=tcpip(host=db1;port=5432);dbn=shop;uid=alice\"  a database on a server\n",
               stderr);
    Usage(stderr);
    return 2;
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
