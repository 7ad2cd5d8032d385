#pragma once
// Test support: the personal engine of one driver test program.
//
//   const qdbtest::PersonalEngine::Setup kSetup{"fe-fetch", "fetch.db", "dba", "secret"};
//   qdbtest::PersonalEngine& Env() { return qdbtest::PersonalEngine::get(kSetup); }
//   qdb::TAsaSession& s = Env().session("libdblib7.so");   // connected (stWorkgroup)
//
// Made on first use: a folder of its own in the temp folder (qdb-<name>-XXXXXX) holding
// the database file (made with qdbinit) and the client library's run folder (QDB_RUN_DIR
// points into it), and an engine name unique to the process. When the test run ends
// (GoogleTest's environment tear-down, before any static goes) the sessions disconnect,
// the database and the engine stop, and the folder goes once the engine's processes have
// ended: the engine's watchdog and servers run on after a library unload and would write
// into the folder after it was removed.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "asa/QdbAsaSession.h"
#include "tests/support/PgFixture.h"

namespace qdbtest {

class PersonalEngine {
public:
    struct Setup {
        std::string name;         // folder qdb-<name>-XXXXXX, engine <name>_<pid> ('-' as '_')
        std::string databaseFile; // inside the folder, "quern.db": database "quern"
        std::string user;
        std::string password;
    };

    // The program's engine, made from `setup` on the first call.
    static PersonalEngine &get(const Setup &setup);

    // Stops the program's engine (see stopEngine) and removes its folder; runs after the
    // last test. Throws when the engine's processes do not end (the folder goes all the same).
    static void end();

    // Stops the engine unless end() did, and removes the folder.
    ~PersonalEngine();
    PersonalEngine(const PersonalEngine &) = delete;
    PersonalEngine &operator=(const PersonalEngine &) = delete;

    const std::string &engine() const { return engine_; }

    // A session for the library file ("libdblib7.so", "libdblib6.so") set up for the
    // engine (library folder, database, engine name, login), not connected.
    std::unique_ptr<qdb::TAsaSession> makeSession(const std::string &libraryFile,
                                                  qdb::TAsaServerType type = qdb::stWorkgroup) const;

    // The program's connected session for the library file; `onConnect` runs when this
    // call connected it. Asking for another file than the last call disconnects that
    // session and stops the engine before it goes, so the next generation starts an
    // engine of its own instead of meeting one that is still shutting down.
    qdb::TAsaSession &session(const std::string &libraryFile,
                              const std::function<void(qdb::TAsaSession &)> &onConnect = {});

    // Stops the database and the engine if they run (through the public entry points of
    // the client library) and waits until the engine's processes have ended.
    // Disconnects the program's session first. Throws when a process does not end.
    void stopEngine();

private:
    explicit PersonalEngine(const Setup &setup);
    void releaseSession();
    std::vector<pid_t> processes() const;

    Setup setup_;
    TempDir dir_;
    std::string runDir_;
    std::string database_;
    std::string engine_;
    std::string libraryFile_;
    std::unique_ptr<qdb::TAsaSession> session_;
    bool ended_ = false;
};

// Runs one statement on the session and raises its error (the tests' set-up and
// tear-down statements).
void executeOn(qdb::TAsaSession &session, const std::string &sql);

} // namespace qdbtest
