// The datasets on a network server: PostgreSQL reached over TCP (the test fixture's
// throwaway server) instead of a personal engine, on both client generations: a query
// with markers, master and detail, stored procedures, and long values through field
// streams.
#include <memory>
#include <string>
#include <vector>

#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::TAsaTestDataset;
using qdbtest::TGridLink;

namespace {

// Rebuilds the test objects from nothing. SetUp calls it for every test, so no test sees rows
// another one left behind. The tables go in one drop statement, which lets PostgreSQL remove
// net_lines together with the tables its foreign keys point to; the routines are simply replaced.
void CreateObjects(TAsaSession& s) {
  executeOn(s, "drop table if exists net_lines, net_orders, net_products, net_vals, net_notes");
  executeOn(s, "create table net_vals (id serial primary key, i int, s varchar(40), d date, f float8)");
  executeOn(s, "create table net_products (id int primary key, name varchar(30))");
  executeOn(s, "create table net_orders (id int primary key, customer varchar(30))");
  executeOn(s, "create table net_lines (order_id int references net_orders, line_no int, product_id int "
               "references net_products, primary key (order_id, line_no))");
  executeOn(s, "insert into net_products select g, 'product' || g from generate_series(1, 9) g");
  executeOn(s, "insert into net_orders select g, 'customer' || g from generate_series(1, 4) g");
  // Order 3 has no lines.
  executeOn(s, "insert into net_lines select o, l, (o + l) % 9 + 1 from generate_series(1, 4) o, "
               "generate_series(1, o) l where o <> 3");
  executeOn(s, "create table net_notes (id int primary key, body text, data bytea)");
  // The one row the long value test edits again and again; it never inserts its own.
  executeOn(s, "insert into net_notes values (1, null, null)");
  executeOn(s, "create or replace function net_add_mul(a int, b int, out s int, out p int) language sql as "
               "$$ select a + b, a * b $$");
  executeOn(s, "create or replace procedure net_bump(inout v text, n int) language plpgsql as "
               "$$ begin v := v || repeat('!', n); end $$");
  // The two cursors return differently named columns, id and name, so a reader still on the first
  // set cannot pass for one on the second.
  executeOn(s, "create or replace function net_two_sets(n int, out c1 refcursor, out c2 refcursor) "
               "language plpgsql as $$ begin open c1 for select g as id from generate_series(1, n) g; "
               "open c2 for select 'x' || g as name from generate_series(1, 2) g; end $$");
  executeOn(s, "create or replace procedure net_fails(x int) language plpgsql as "
               "$$ begin raise exception 'net_fails refuses %', x; end $$");
}

// The test parameter is the client library file to load. Each test has its own session, opened in
// SetUp and closed in TearDown.
class DatasetNetwork : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    const qdbtest::PgServer& pg = qdbtest::server();
    session.SetLibraryPath(QDB_TEST_LIBDIR);
    session.SetLibraryFile(GetParam());
    // Names the host and port explicitly, so the connection goes through TCP.
    session.SetClientParams("links=tcpip(host=" + pg.host() + ";port=" + std::to_string(pg.port()) + ")");
    session.SetLoginDatabase("postgres");
    session.SetLoginUser(pg.user());
    session.SetLoginPassword(pg.password());
    session.Open();
    CreateObjects(session);
  }
  void TearDown() override { session.Close(); }

  TAsaSession session{nullptr};
};

// Markers of several kinds with values and NULLs, a cast, a marker inside quotes left
// alone, a NULL test without a cast; ExecSQL counts the rows it changed.
TEST_P(DatasetNetwork, AQueryWithMarkers) {
  TAsaTestDataset exec(nullptr);
  exec.SetSession(&session);
  // The marker :f ends at the doubled colon; ::float8 stays in the text as a cast.
  exec.SQL()->SetText("insert into net_vals (i, s, d, f) values (:i, :s, :d, :f::float8)");
  exec.ParamByName("i")->SetAsInteger(7);
  exec.ParamByName("s")->SetAsString("it's");
  exec.ParamByName("d")->SetAsDate(host::EncodeDate(2024, 2, 29));
  exec.ParamByName("f")->SetAsFloat(2.5);
  exec.ExecSQL();
  EXPECT_EQ(exec.RowsAffected(), 1);
  // The second run inserts a row that is NULL in all four columns, which the select below looks
  // for once its parameter is cleared.
  for (const char* name : {"i", "s", "d", "f"}) exec.ParamByName(name)->Clear();
  exec.ExecSQL();
  EXPECT_EQ(exec.RowsAffected(), 1);

  TAsaTestDataset ds(nullptr);
  ds.SetSession(&session);
  ds.SetReadOnly(true);
  // One text serves both runs. With 7, the first branch is false and i = 7 finds the first row.
  // With NULL, i = :i is never true, so the NULL test alone finds the second row.
  ds.SQL()->SetText(
      "select i, s, d, f, ':i' as literal, i::text as itext from net_vals where :i is null and i is null "
      "or i = :i order by id");
  ds.ParamByName("i")->SetAsInteger(7);
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("s")->AsString(), "it's");
  EXPECT_EQ(ds.FieldByName("d")->AsDateTime(), host::EncodeDate(2024, 2, 29));
  EXPECT_EQ(ds.FieldByName("f")->AsFloat(), 2.5);
  EXPECT_EQ(ds.FieldByName("literal")->AsString(), ":i");
  EXPECT_EQ(ds.FieldByName("itext")->AsString(), "7");
  ds.Close();
  ds.ParamByName("i")->Clear();
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 1);
  for (const char* name : {"i", "s", "d", "f"}) EXPECT_TRUE(ds.FieldByName(name)->IsNull()) << name;
  ds.Close();

  // Removes both rows, hence the count of 2. The parameter was last cleared, so it needs its value
  // again; with NULL the first condition would match nothing.
  exec.SQL()->SetText("delete from net_vals where i = :i or i is null");
  exec.ParamByName("i")->SetAsInteger(7);
  exec.ExecSQL();
  EXPECT_EQ(exec.RowsAffected(), 2);
}

// Orders, their lines and each line's product: every move of the orders re-opens the
// lines once and the products once; an order without lines shows none below it.
TEST_P(DatasetNetwork, MasterAndDetails) {
  TAsaTestDataset orders(nullptr), lines(nullptr), products(nullptr);
  host::TDataSource orderSource(nullptr), lineSource(nullptr);
  orderSource.SetDataSet(&orders);
  lineSource.SetDataSet(&lines);
  int lineOpens = 0, productOpens = 0;
  lines.AfterOpen = [&](host::TDataSet*) { ++lineOpens; };
  products.AfterOpen = [&](host::TDataSet*) { ++productOpens; };
  lines.SetSession(&session);
  lines.SQL()->SetText("select line_no, product_id from net_lines where order_id = :id order by line_no");
  // From here :id takes its value from the current order, as :product_id below takes its value
  // from the current line.
  lines.SetDataSource(&orderSource);
  products.SetSession(&session);
  products.SQL()->SetText("select id, name from net_products where id = :product_id");
  products.SetDataSource(&lineSource);
  TGridLink lineGrid(&lineSource, 10);
  // Masters open before their details, because a detail reads its parameter from the master's
  // field when it opens.
  orders.Open(&session, "select id, customer from net_orders order by id", true);
  lines.Open();
  products.Open();
  for (int order = 1; order <= 4; ++order) {
    // The three opens above have already loaded order 1, so moves are counted from order 2 on.
    if (order > 1) {
      const int lineBefore = lineOpens, productBefore = productOpens;
      orders.Next();
      EXPECT_EQ(lineOpens - lineBefore, 1) << order;
      EXPECT_EQ(productOpens - productBefore, 1) << order;
    }
    // Follows the formula of the insert: order 2 expects 4 and 5, order 4 expects 6, 7, 8 and 9.
    std::vector<int> expected;
    if (order != 3)
      for (int l = 1; l <= order; ++l) expected.push_back((order + l) % 9 + 1);
    EXPECT_EQ(lineGrid.Column("product_id"), expected) << order;
    EXPECT_EQ(products.IsEmpty(), order == 3) << order;
    if (order != 3) {
      // A re-opened detail stands on its first line, so the product shown is that of the first
      // expected id.
      EXPECT_EQ(products.FieldByName("name")->AsString(), "product" + std::to_string(expected.front()));
    }
  }
  products.Close();
  lines.Close();
  orders.Close();
}

// A function with inputs and outputs, an INOUT procedure, refcursor outputs read as
// result sets one after the other, and a procedure's own error.
TEST_P(DatasetNetwork, StoredProcedures) {
  TAsaStoredProc proc(nullptr);
  proc.SetSession(&session);
  proc.SetProcName("net_add_mul");
  // The parameters used below are not created by the test; they are there once the procedure is
  // prepared.
  proc.Prepare();
  proc.ParamByName("a")->SetAsInteger(3);
  proc.ParamByName("b")->SetAsInteger(5);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("s")->GetAsInteger(), 8);
  EXPECT_EQ(proc.ParamByName("p")->GetAsInteger(), 15);
  proc.UnPrepare();

  proc.SetProcName("net_bump");
  proc.Prepare();
  // The same parameter carries the input in and the result out: "hey" with n = 2 comes back as
  // "hey!!".
  proc.ParamByName("v")->SetAsMemo("hey");
  proc.ParamByName("n")->SetAsInteger(2);
  proc.ExecProc();
  EXPECT_EQ(proc.ParamByName("v")->GetAsString(), "hey!!");
  proc.UnPrepare();

  proc.SetProcName("net_two_sets");
  proc.Prepare();
  // The two refcursor outputs are not listed as parameters, which leaves n alone.
  ASSERT_EQ(proc.ParamsCount(), 1);
  proc.ParamByName("n")->SetAsInteger(3);
  proc.Open();
  std::vector<int> ids;
  for (; !proc.Eof(); proc.Next()) ids.push_back(proc.FieldByName("id")->AsInteger());
  EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
  // Moves on to the second cursor's rows; the field is now name instead of id.
  proc.Resume();
  std::vector<std::string> names;
  for (; !proc.Eof(); proc.Next()) names.push_back(proc.FieldByName("name")->AsString());
  EXPECT_EQ(names, (std::vector<std::string>{"x1", "x2"}));
  // With no set left, Resume closes the dataset.
  proc.Resume();
  EXPECT_FALSE(proc.Active());
  proc.UnPrepare();

  proc.SetProcName("net_fails");
  proc.Prepare();
  proc.ParamByName("x")->SetAsInteger(4);
  try {
    proc.ExecProc();
    FAIL() << "the call went through";
  } catch (const EQuernDatasetError& e) {
    // Searches for the text instead of comparing the whole message, which may carry more than the
    // server's words. The 4 shows that the argument arrived.
    EXPECT_NE(std::string(e.what()).find("net_fails refuses 4"), std::string::npos) << e.what();
  }
  // A failed call leaves the input value in place.
  EXPECT_EQ(proc.ParamByName("x")->GetAsInteger(), 4);
  proc.UnPrepare();
}

// Memo and blob values of 0 bytes, 1 byte, 100 KB and 5 MB written through the fields
// and read back byte-equal after Post and after a new open.
TEST_P(DatasetNetwork, LongValuesThroughFieldStreams) {
  const std::size_t sizes[] = {0, 1, 100 * 1024, 5 * 1024 * 1024};
  TAsaTestDataset ds(nullptr);
  for (const std::size_t size : sizes) {
    std::string text(size, 'm'), bytes(size, '\0');
    // The text cycles through a to z. The bytes cycle through all values from 0 to 250, since 7
    // and 251 share no factor: 0, 7, 14 and so on, with i = 36 giving 1. Zero bytes recur every
    // 251 positions, so code that stops at a zero byte would fail the comparison; the 1 byte value
    // is itself a zero byte.
    for (std::size_t i = 0; i < size; ++i) {
      text[i] = static_cast<char>('a' + i % 26);
      bytes[i] = static_cast<char>(i * 7 % 251);
    }
    ds.Open(&session, "select id, body, data from net_notes where id = 1");
    ds.Edit();
    ds.FieldByName("body")->SetAsString(text);
    ds.FieldByName("data")->SetAsString(bytes);
    ds.Post();
    // An empty value makes the column NULL.
    EXPECT_EQ(ds.FieldByName("body")->IsNull(), size == 0) << size;
    // Holds for size 0 too, as a NULL field reads as an empty string.
    EXPECT_EQ(ds.FieldByName("body")->AsString(), text) << size;
    EXPECT_EQ(ds.FieldByName("data")->AsString(), bytes) << size;
    ds.Close();
    // Fetches the row again, so the comparison covers what the server stored and not just what the
    // dataset kept after Post.
    ds.Open(&session, "select id, body, data from net_notes where id = 1", true);
    EXPECT_EQ(ds.FieldByName("body")->AsString(), text) << size;
    EXPECT_EQ(ds.FieldByName("data")->AsString(), bytes) << size;
    ds.Close();
  }
}

// Supplies the library names that GetParam returns; without an instantiation the TEST_P bodies
// above would not run.
QDB_DATASET_GENERATIONS(DatasetNetwork);

}  // namespace
