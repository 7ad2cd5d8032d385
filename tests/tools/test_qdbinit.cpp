// qdbinit's replication rule: on a database file it made, the owner can take a base
// backup through the private socket, and no other role can, however privileged.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/src/errors.h"
#include "client/src/pgserver.h"
#include "client/src/process.h"
#include "tests/support/PgFixture.h"

namespace fs = std::filesystem;

namespace {

// The one test here makes a database, checks the access rules written into it, then starts its
// server and runs pg_basebackup as two roles. The order matters: the socket folder is handed over
// before the server starts, and the second role is created before the backups. The server is
// stopped last.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Qdbinit, ReplicationOnlyForTheOwnerOnThePrivateSocket) {
  qdbtest::TempDir dir("qdbtest-initrepl");
  const std::string database = dir.path() + "/repl.db";
  std::string output;
  ASSERT_TRUE(qdbtest::createDatabaseFile(database, "owner", "", &output)) << output;
  const std::string rules = ReadFile(database + "/pg_hba.conf");
  EXPECT_NE(rules.find("local   replication     \"owner\""), std::string::npos) << rules;
  EXPECT_EQ(rules.find("host    replication"), std::string::npos) << rules;

  const qdbclient::Account account = qdbclient::serverAccount();
  const std::string socket = dir.path() + "/socket";
  fs::create_directory(socket);
  // The server runs under this account and has to create its socket in a folder that the test
  // process made.
  qdbclient::handOver(socket, account);
  const pid_t pid = qdbclient::startServer({database, socket, 5432, dir.path() + "/server.log", "owner"}, account,
                                           qdbclient::code::DatabaseStartFailed);
  {
    // A host that is a path makes libpq connect through the socket in that folder.
    const std::string conninfo = "host=" + socket + " port=5432 dbname=postgres user=owner";
    std::unique_ptr<PGconn, decltype(&PQfinish)> pg(PQconnectdb(conninfo.c_str()), &PQfinish);
    // The role gets every privilege a backup asks for, so its refusal can come only from the
    // access rules.
    std::unique_ptr<PGresult, decltype(&PQclear)> r(
        PQexec(pg.get(), "CREATE ROLE stranger LOGIN SUPERUSER REPLICATION"), &PQclear);
    EXPECT_EQ(PQresultStatus(r.get()), PGRES_COMMAND_OK) << PQerrorMessage(pg.get());
  }
  struct Case {
    const char* role;
    int code;
  };
  for (const Case& c : {Case{"owner", 0}, Case{"stranger", 1}}) {
    SCOPED_TRACE(c.role);
    const std::string target = dir.path() + "/base-" + c.role;
    // With -w the tool never asks for a password, so a refusal ends the command instead of waiting
    // for input.
    const std::string command = qdbclient::pgBinDir() + "/pg_basebackup -h " + socket + " -p 5432 -U " + c.role +
                                " -D " + target + " -X fetch -c fast -w >" + dir.path() + "/bb.log 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, c.code) << ReadFile(dir.path() + "/bb.log");
    if (c.code != 0) {
      // Exit code 1 has many causes; the message proves that the access rules refused.
      EXPECT_NE(ReadFile(dir.path() + "/bb.log").find("no pg_hba.conf entry for replication"), std::string::npos)
          << ReadFile(dir.path() + "/bb.log");
    }
  }
  qdbclient::stopServer(pid, database);
}

}  // namespace
