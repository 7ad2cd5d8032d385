#pragma once
// The translator's view of the database, answered from the server's catalogue and the
// connection's variables.
#include "client/src/sql_translator.h"

namespace qdbclient {

class Connection;
class Variables;

class ServerCatalog : public sql::Catalog {
public:
    ServerCatalog(Connection &conn, Variables &vars) : conn_(conn), vars_(vars) {}
    std::vector<sql::ProcInfo> procedures(const std::string &schema, const std::string &name) override;
    std::vector<sql::KeyColumns> foreignKeys(const sql::TableName &a, const sql::TableName &b) override;
    const sql::SqlType *variable(const std::string &lowerName) override;
    bool standardConformingStrings() override;

private:
    Connection &conn_;
    Variables &vars_;
};

} // namespace qdbclient
