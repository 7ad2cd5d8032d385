#include "tests/support/PersonalEngine.h"
#include "tests/support/ClientLibrary.h"

#include "asa/QdbAsaSQL.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace qdbtest {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);
// A watchdog that db_stop_engine could not end gives its servers a minute of fast
// shutdown and another one of immediate shutdown: a process still there after this is stuck.
constexpr int kEndPolls = 2 * 60 * 20 + 200;

std::unique_ptr<PersonalEngine> &instance()
{
    static std::unique_ptr<PersonalEngine> engine;
    return engine;
}

// Ends the program's engine after the last test, while the driver and the client
// library are still whole; at exit their statics go in an order we do not control.
class EndOfRun : public ::testing::Environment {
public:
    void TearDown() override
    {
        try {
            PersonalEngine::end();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "stopping the personal engine: " << e.what();
        }
    }
};

[[maybe_unused]] ::testing::Environment *const endOfRun = ::testing::AddGlobalTestEnvironment(new EndOfRun);

// A pid at the start of a line, 0 when there is none.
pid_t leadingPid(const std::string &line)
{
    long pid = 0;
    for (std::size_t i = 0; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])) && pid < 1 << 22; ++i)
        pid = pid * 10 + (line[i] - '0');
    return static_cast<pid_t>(pid);
}

pid_t pidInFile(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    return std::getline(in, line) ? leadingPid(line) : 0;
}

// Running and not a zombie (the engine's processes are nobody's children here: the
// process that reaps them may take its time).
bool running(pid_t pid)
{
    if (pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH))
        return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat))
        return false;
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || (stat[close + 2] != 'Z' && stat[close + 2] != 'X');
}

std::string engineName(const std::string &name)
{
    std::string engine;
    for (unsigned char c : name)
        engine += c == '-' ? '_' : static_cast<char>(std::tolower(c));
    return engine + "_" + std::to_string(getpid());
}

} // namespace

PersonalEngine &PersonalEngine::get(const Setup &setup)
{
    std::unique_ptr<PersonalEngine> &engine = instance();
    if (!engine)
        engine.reset(new PersonalEngine(setup));
    return *engine;
}

PersonalEngine::PersonalEngine(const Setup &setup)
    : setup_(setup), dir_("qdb-" + setup.name), runDir_(dir_.path() + "/run"),
      database_(dir_.path() + "/" + setup.databaseFile), engine_(engineName(setup.name))
{
    // The client library makes the run folder itself, owned by us.
    setenv("QDB_RUN_DIR", runDir_.c_str(), 1);
    std::string output;
    if (!createDatabaseFile(database_, setup_.user, setup_.password, &output))
        throw std::runtime_error("qdbinit failed: " + output);
}

void PersonalEngine::end()
{
    const std::unique_ptr<PersonalEngine> engine = std::move(instance());
    if (!engine)
        return;
    engine->ended_ = true;
    engine->stopEngine();
}

PersonalEngine::~PersonalEngine()
{
    if (ended_)
        return;
    try {
        stopEngine();
    } catch (const std::exception &) {
        // The folder goes all the same; what was left running is the library's to end.
    }
}

std::unique_ptr<qdb::TAsaSession> PersonalEngine::makeSession(const std::string &libraryFile,
                                                              qdb::TAsaServerType type) const
{
    auto s = std::make_unique<qdb::TAsaSession>(nullptr);
    s->SetLibraryPath(QDB_TEST_LIBDIR);
    s->SetLibraryFile(libraryFile);
    s->SetLoginDatabase(database_);
    s->SetLoginEngineName(engine_);
    s->SetLoginUser(setup_.user);
    s->SetLoginPassword(setup_.password);
    s->SetServerType(type);
    return s;
}

qdb::TAsaSession &PersonalEngine::session(const std::string &libraryFile,
                                          const std::function<void(qdb::TAsaSession &)> &onConnect)
{
    if (session_ && libraryFile_ != libraryFile)
        stopEngine();
    if (!session_) {
        std::unique_ptr<qdb::TAsaSession> s = makeSession(libraryFile);
        s->Open();
        session_ = std::move(s);
        libraryFile_ = libraryFile;
        if (onConnect)
            onConnect(*session_);
    }
    return *session_;
}

void PersonalEngine::releaseSession()
{
    if (!session_)
        return;
    try {
        session_->Close();
    } catch (const std::exception &) {
        // Close ends the connection even when its commit fails.
    }
}

std::vector<pid_t> PersonalEngine::processes() const
{
    // The engine's folder is named after it: lower-case letters, digits and '_' stand as they are.
    const std::string folder = runDir_ + "/" + engine_;
    std::vector<pid_t> pids;
    // The watchdog holds its "alive" file locked while it lives; the pid in it stays after.
    if (const int fd = open((folder + "/alive").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        if (flock(fd, LOCK_SH | LOCK_NB) != 0)
            pids.push_back(pidInFile(folder + "/alive"));
        close(fd);
    }
    // Registry lines: port, pid, dbn, database, user, database file; a server counts while
    // its database file names it.
    std::ifstream registry(folder + "/databases");
    for (std::string line; std::getline(registry, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 6 && leadingPid(fields[1]) == pidInFile(fields[5] + "/postmaster.pid"))
            pids.push_back(leadingPid(fields[1]));
    }
    pids.push_back(pidInFile(database_ + "/postmaster.pid"));
    std::erase(pids, 0);
    return pids;
}

void PersonalEngine::stopEngine()
{
    // Taken first: a watchdog that ends the engine empties its registry.
    const std::vector<pid_t> pids = processes();
    releaseSession();
    {
        ClientLibrary lib(7);
        ScopedSqlca ca(lib);
        const std::string dbn = std::filesystem::path(database_).stem().string();
        lib.db_stop_database(ca.get(), ("eng=" + engine_ + ";dbn=" + dbn).c_str());
        if (ca.code() < 0 && ca.code() != -100 && ca.code() != -83)
            throw std::runtime_error("db_stop_database: " + ca.text());
        lib.db_stop_engine(ca.get(), ("eng=" + engine_).c_str());
        if (ca.code() < 0 && ca.code() != -100)
            throw std::runtime_error("db_stop_engine: " + ca.text());
    }
    session_.reset();
    for (int i = 0; i < kEndPolls; ++i) {
        bool any = false;
        for (pid_t pid : pids)
            any = any || running(pid);
        if (!any)
            return;
        std::this_thread::sleep_for(kPoll);
    }
    std::ostringstream still;
    for (pid_t pid : pids)
        if (running(pid))
            still << ' ' << pid;
    throw std::runtime_error("the engine's processes did not end:" + still.str());
}

void executeOn(qdb::TAsaSession &session, const std::string &sql)
{
    qdb::TAsaSQL q(nullptr);
    q.SetSession(&session);
    q.SetWantExceptions(true);
    q.ExecuteImmediate(sql);
}

} // namespace qdbtest
