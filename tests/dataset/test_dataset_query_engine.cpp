// The query dataset end to end: parameter markers in the SQL text, values of every
// type reaching the server, ExecSQL with RowsAffected, and master-detail chains, on
// the real client library (both generations) and a personal engine.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dataset/QdbDatasetMessages.h"
#include "host/DateTime.h"
#include "host/FormFiles.h"
#include "host/SysUtils.h"
#include "tests/dataset/dataset_engine_fixture.h"

using namespace qdb;
using qdbtest::executeOn;
using qdbtest::TAsaTestDataset;
using qdbtest::TGridLink;

namespace {

const qdbtest::PersonalEngine::Setup kEngine{"ds-query", "query.db", "dba", "Quern-dq-7m"};

const bool registered = [] {
  host::RegisterClass<TAsaTestDataset>();
  host::RegisterClass<host::TDataSource>();
  host::RegisterClass<host::TComponent>();
  return true;
}();

// Orders 1 to 6; order k has k lines (order 3 none), each for product 10 * k + line.
void CreateObjects(TAsaSession& s) {
  executeOn(s, "drop table if exists lines");
  executeOn(s, "drop table if exists orders");
  executeOn(s, "drop table if exists products");
  executeOn(s, "create table orders (id int primary key, customer varchar(20))");
  executeOn(s, "insert into orders select g, 'c' || g from generate_series(1, 6) g");
  executeOn(s,
       "create table lines (order_id int references orders(id), line_no int, product_id int, qty int, "
       "primary key (order_id, line_no))");
  executeOn(s,
       "insert into lines select o, l, 10 * o + l, l from generate_series(1, 6) o, generate_series(1, 6) l "
       "where l <= o and o <> 3");
  executeOn(s, "create table products (id int primary key, name varchar(20))");
  executeOn(s, "insert into products select g, 'product' || g from generate_series(10, 70) g");
  executeOn(s, "drop table if exists vals");
  executeOn(s,
       "create table vals (id serial primary key, i int, f float8, s varchar(20), b boolean, d date, "
       "ts timestamp, m text)");
}

// The names of the parameters, in order.
std::vector<std::string> Names(const TQuernDataset& ds) {
  std::vector<std::string> names;
  for (int i = 0; i < ds.ParamsCount(); ++i) names.push_back(ds.Params()->GetParam(i)->Name());
  return names;
}

class DatasetQuery : public ::testing::TestWithParam<const char*> {
protected:
  TAsaSession& Session() { return qdbtest::PersonalEngine::get(kEngine).session(GetParam(), CreateObjects); }
  void SetUp() override { executeOn(Session(), "delete from vals"); }
};

// ---- the SQL text and its markers -----------------------------------------------------

TEST_P(DatasetQuery, MarkersFoundInTheText) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"select * from t where a = :a and b = :b", {"a", "b"}},
      {"select ':x' from t where c = :y", {"y"}},
      {"select '::' from t", {}},
      // A doubled colon is PostgreSQL's cast: it stays, starts no marker and ends a name.
      {"select a::int from t", {}},
      {"select a::int, b :: text, ':x'::text from t", {}},
      {"where a = :p::int and b = :q::text", {"p", "q"}},
      {"where a = :p:::q", {"p", "q"}},
      {"where a = :\"a::b\"::int", {"a::b"}},
      {"where a=:p1,:p2)", {"p1", "p2"}},
      {"where a=:p1=b", {"p1=b"}},
      {"where a = :\"My Param\"", {"My Param"}},
      {"where a = :'x'", {"x"}},
      {"where a = :id or b = :id", {"id", "id"}},
      {"where a = :p\nand b = :q;", {"p", "q"}},
      {"where a = :x\tand b", {"x\tand"}},
      {"where a = :f(x.y+1=2", {"f(x.y+1=2"}},
      {"where a = :a'b c' d", {"a'b c'"}},
      // Apostrophes and double quotes share one flag: here the marker is inside quotes.
      {"select \"it's\", :p", {}},
      {"select 1 where a = :", {""}},
      {"select 1 where a = : or b = :,", {"", ""}},
  };
  TAsaTestDataset ds(nullptr);
  for (const Case& c : cases) {
    ds.SQL()->SetText(c.text);
    EXPECT_EQ(Names(ds), c.names) << c.text;
    EXPECT_EQ(ds.StatementText(), std::string(c.text) + "\n") << c.text;
    for (int i = 0; i < ds.ParamsCount(); ++i) {
      TQuernParam* p = ds.Params()->GetParam(i);
      EXPECT_EQ(p->Alias(), p->Name()) << c.text;
      EXPECT_EQ(p->ParamType(), nptUnknown) << c.text;
      EXPECT_EQ(p->DataType(), ntUnknown) << c.text;
    }
  }
}

// A new text keeps the values of parameters whose names it still has; without
// ParamCheck the parameters stay as the application made them.
TEST_P(DatasetQuery, ANewTextAndItsParameters) {
  TAsaTestDataset ds(nullptr);
  ds.SQL()->SetText("select * from t where id = :id and n = :n");
  ds.ParamByName("id")->SetAsInteger(7);
  ds.SQL()->SetText("select * from t where k = :k or id = :id");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"k", "id"}));
  EXPECT_EQ(ds.ParamByName("id")->GetAsInteger(), 7);
  EXPECT_FALSE(ds.ParamByName("k")->Bound());
  EXPECT_THROW(ds.ParamByName("n"), EQuernException);

  TQuernParams given(nullptr);
  auto* k = new TQuernParam(&given, "k");
  k->SetAsString("given");
  auto* other = new TQuernParam(&given, "other");
  other->SetAsInteger(1);
  ds.SetParamsList(&given);
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"k", "id"}));
  EXPECT_EQ(ds.ParamByName("k")->GetAsString(), "given");

  ds.SetParamCheck(false);
  ds.SQL()->SetText("select a::int from t where z = :z");
  EXPECT_EQ(Names(ds), (std::vector<std::string>{"k", "id"}));
  EXPECT_EQ(ds.StatementText(), "select a::int from t where z = :z\n");
}

// SetQuery copies lines of another list; the same text leaves an open dataset open.
TEST_P(DatasetQuery, SetQueryDisconnectsOnlyForANewText) {
  TAsaTestDataset ds(nullptr);
  ds.Open(&Session(), "select id from orders order by id");
  host::TStringList same;
  same.SetText("select id from orders order by id");
  ds.SetQuery(&same);
  EXPECT_TRUE(ds.Active());
  host::TStringList other;
  other.SetText("select id\nfrom orders where id > :lo");
  ds.SetQuery(&other);
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(Names(ds), std::vector<std::string>{"lo"});
  EXPECT_EQ(ds.SQL()->Count(), 2);
  EXPECT_TRUE(ds.DBFlags().Empty());
}

// Values of every type, NULLs among them, reach the server through the markers; a
// marker inside quotes stays text, and a cast reaches the server as written.
TEST_P(DatasetQuery, ValuesOfEveryTypeThroughTheMarkers) {
  TAsaTestDataset exec(nullptr);
  exec.SetSession(&Session());
  exec.SQL()->SetText("insert into vals (i, f, s, b, d, ts, m) values (:i, :f, :s, :b, :d, :ts, :m)");
  const host::TDateTime day = host::EncodeDate(2024, 2, 29);
  const host::TDateTime moment = day + host::EncodeTime(13, 45, 30, 0);
  exec.ParamByName("i")->SetAsInteger(-42);
  exec.ParamByName("f")->SetAsFloat(2.5);
  exec.ParamByName("s")->SetAsString("it's");
  exec.ParamByName("b")->SetAsBoolean(true);
  exec.ParamByName("d")->SetAsDate(day);
  exec.ParamByName("ts")->SetAsDateTime(moment);
  exec.ParamByName("m")->SetAsMemo(std::string(5000, 'm'));
  exec.ExecSQL();
  EXPECT_EQ(exec.RowsAffected(), 1);
  for (const char* name : {"i", "f", "s", "b", "d", "ts", "m"}) exec.ParamByName(name)->Clear();
  exec.ExecSQL();
  EXPECT_EQ(exec.RowsAffected(), 1);

  TAsaTestDataset ds(nullptr);
  ds.SetSession(&Session());
  ds.SQL()->SetText(
      "select i, f, s, b, d, ts, length(m) as ml, ':i' as literal, i::text as itext from vals "
      "where i = :i or (:i::int is null and i is null) order by id");
  ASSERT_EQ(Names(ds), (std::vector<std::string>{"i", "i"}));
  ds.ParamByName("i")->SetAsInteger(-42);
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.FieldByName("i")->AsInteger(), -42);
  EXPECT_EQ(ds.FieldByName("f")->AsFloat(), 2.5);
  EXPECT_EQ(ds.FieldByName("s")->AsString(), "it's");
  EXPECT_TRUE(ds.FieldByName("b")->AsBoolean());
  EXPECT_EQ(ds.FieldByName("d")->AsDateTime(), day);
  EXPECT_EQ(ds.FieldByName("ts")->AsDateTime(), moment);
  EXPECT_EQ(ds.FieldByName("ml")->AsInteger(), 5000);
  EXPECT_EQ(ds.FieldByName("literal")->AsString(), ":i");
  EXPECT_EQ(ds.FieldByName("itext")->AsString(), "-42");
  ds.Close();
  ds.ParamByName("i")->Clear();
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 1);
  for (const char* name : {"i", "f", "s", "b", "d", "ts", "ml", "itext"})
    EXPECT_TRUE(ds.FieldByName(name)->IsNull()) << name;
  ds.Close();
}

// A marker whose only use is a NULL test needs no cast, whatever the value's type; a
// marker beside it still takes its type from its own place.
TEST_P(DatasetQuery, NullTestsOfMarkersNeedNoCast) {
  struct Case {
    const char* name;
    std::function<void(TQuernParam*)> set;
    bool null;
  };
  const Case cases[] = {
      {"null", [](TQuernParam* p) { p->Clear(); }, true},
      {"integer", [](TQuernParam* p) { p->SetAsInteger(-42); }, false},
      {"float", [](TQuernParam* p) { p->SetAsFloat(2.5); }, false},
      {"string", [](TQuernParam* p) { p->SetAsString("it's"); }, false},
      {"empty string", [](TQuernParam* p) { p->SetAsString(""); }, false},
      {"boolean", [](TQuernParam* p) { p->SetAsBoolean(false); }, false},
      {"date", [](TQuernParam* p) { p->SetAsDate(host::EncodeDate(2024, 2, 29)); }, false},
      {"memo", [](TQuernParam* p) { p->SetAsMemo(std::string(5000, 'm')); }, false},
  };
  TAsaTestDataset ds(nullptr);
  ds.SetSession(&Session());
  ds.SQL()->SetText("select :v is null as a, :v is not null as b, :v isnull as c, :v notnull as d");
  for (const Case& c : cases) {
    c.set(ds.ParamByName("v"));
    ds.Open();
    EXPECT_EQ(ds.FieldByName("a")->AsBoolean(), c.null) << c.name;
    EXPECT_EQ(ds.FieldByName("b")->AsBoolean(), !c.null) << c.name;
    EXPECT_EQ(ds.FieldByName("c")->AsBoolean(), c.null) << c.name;
    EXPECT_EQ(ds.FieldByName("d")->AsBoolean(), !c.null) << c.name;
    ds.Close();
  }

  TAsaTestDataset rows(nullptr);
  rows.SetSession(&Session());
  rows.SQL()->SetText("select count(*)::int as n from vals where :i is null or i = :i");
  rows.ParamByName("i")->Clear();
  rows.Open();
  const int all = rows.FieldByName("n")->AsInteger();
  rows.Close();
  executeOn(Session(), "insert into vals (i) values (-9876)");
  rows.ParamByName("i")->SetAsInteger(-9876);
  rows.Open();
  EXPECT_EQ(rows.FieldByName("n")->AsInteger(), 1);
  rows.Close();
  rows.ParamByName("i")->Clear();
  rows.Open();
  EXPECT_EQ(rows.FieldByName("n")->AsInteger(), all + 1);
  rows.Close();
  executeOn(Session(), "delete from vals where i = -9876");
}

// A name in quotes after the colon keeps its spaces, and a cast may follow it.
TEST_P(DatasetQuery, QuotedMarkerNamesReachTheServer) {
  TAsaTestDataset ds(nullptr);
  ds.SetSession(&Session());
  ds.SQL()->SetText("select :\"Order Date\"::date - :\"Due Date\"::date as days, :\"Order Date\"::date = date '2024-03-01' as same");
  ASSERT_EQ(Names(ds), (std::vector<std::string>{"Order Date", "Due Date", "Order Date"}));
  ds.ParamByName("Order Date")->SetAsDate(host::EncodeDate(2024, 3, 1));
  ds.ParamByName("Due Date")->SetAsDate(host::EncodeDate(2024, 2, 28));
  ds.Open();
  EXPECT_EQ(ds.FieldByName("days")->AsInteger(), 2);
  EXPECT_TRUE(ds.FieldByName("same")->AsBoolean());
  ds.Close();
}

// ExecSQL runs the text once and counts the rows it changed; an open dataset cannot
// execute, and a failed execution writes nothing and leaves the dataset usable.
TEST_P(DatasetQuery, ExecSQLRunsOnceAndCountsRows) {
  TAsaTestDataset ds(nullptr);
  ds.SetSession(&Session());
  struct Step {
    const char* text;
    int lo;
    int rows;
  };
  const Step steps[] = {
      {"insert into vals (i) select g from generate_series(1, :lo) g", 5, 5},
      {"update vals set s = 'x' where i > :lo", 2, 3},
      {"update vals set s = 'y' where i > :lo", 10, 0},
      {"delete from vals where i <= :lo", 1, 1},
  };
  for (const Step& step : steps) {
    ds.SQL()->SetText(step.text);
    ds.ParamByName("lo")->SetAsInteger(step.lo);
    ds.ExecSQL();
    EXPECT_EQ(ds.RowsAffected(), step.rows) << step.text;
    EXPECT_TRUE(ds.DBFlags().Empty());
  }
  ds.SQL()->SetText("insert into vals (i) values (:i)");
  ds.ParamByName("i")->SetAsString("not a number");
  EXPECT_THROW(ds.ExecSQL(), EQuernDatasetError);
  EXPECT_TRUE(ds.DBFlags().Empty());

  TAsaTestDataset count(nullptr);
  count.Open(&Session(), "select count(*)::int as n from vals", true);
  EXPECT_EQ(count.FieldByName("n")->AsInteger(), 4);
  EXPECT_THROW(count.ExecSQL(), host::EDatabaseError);
  count.Close();
}

// Texts the server cannot take: an unterminated quote (whose markers are text) and a
// marker with an empty name. A clear error at open, nothing held, the dataset usable.
TEST_P(DatasetQuery, BadTextsFailClearly) {
  TAsaTestDataset ds(nullptr);
  struct Bad {
    const char* text;
    int params;
  };
  const Bad texts[] = {{"select 'abc from orders where id = :id", 0}, {"select id from orders where id = :", 1}};
  for (const Bad& bad : texts) {
    ds.SetSession(&Session());
    ds.SQL()->SetText(bad.text);
    EXPECT_EQ(ds.ParamsCount(), bad.params) << bad.text;
    EXPECT_THROW(ds.Open(), EQuernDatasetError) << bad.text;
    EXPECT_FALSE(ds.Active());
    EXPECT_TRUE(ds.DBFlags().Empty());
  }
  ds.Open(&Session(), "select id from orders where id = :id", true);
  EXPECT_TRUE(ds.IsEmpty());  // no value: NULL
}

// ---- master and detail ----------------------------------------------------------------------

// Orders, their lines and each line's product, each level the detail of the one above.
class MasterDetail : public DatasetQuery {
protected:
  void SetUp() override {
    DatasetQuery::SetUp();
    orderSource.SetDataSet(&orders);
    lineSource.SetDataSet(&lines);
    productSource.SetDataSet(&products);
    lines.AfterOpen = [this](host::TDataSet*) { ++lineOpens; };
    products.AfterOpen = [this](host::TDataSet*) { ++productOpens; };
    lines.SetSession(&Session());
    lines.SetReadOnly(false);
    lines.SQL()->SetText(
        "select order_id, line_no, product_id, qty from lines where order_id = :id order by line_no");
    lines.SetDataSource(&orderSource);
    products.SetSession(&Session());
    products.SQL()->SetText("select id, name from products where id = :product_id");
    products.SetDataSource(&lineSource);
  }
  void TearDown() override {
    products.Close();
    lines.Close();
    orders.Close();
  }

  void OpenAll(const std::string& orderText = "select id, customer from orders order by id") {
    orders.Open(&Session(), orderText, true);
    lines.Open();
    products.Open();
  }
  std::vector<int> LineProducts() { return lineGrid.Column("product_id"); }

  TAsaTestDataset orders{nullptr};
  TAsaTestDataset lines{nullptr};
  TAsaTestDataset products{nullptr};
  host::TDataSource orderSource{nullptr};
  host::TDataSource lineSource{nullptr};
  host::TDataSource productSource{nullptr};
  TGridLink orderGrid{&orderSource, 10};
  TGridLink lineGrid{&lineSource, 10};
  int lineOpens = 0;
  int productOpens = 0;
};

// Every move of a master re-opens its detail once, and the detail's detail once; an
// order without lines shows none, and its lines' product detail then shows none.
TEST_P(MasterDetail, TheDetailsFollowEveryMoveOnce) {
  OpenAll();
  EXPECT_EQ(LineProducts(), std::vector<int>{11});
  EXPECT_EQ(products.FieldByName("name")->AsString(), "product11");
  const auto expectOrder = [&](int order) {
    std::vector<int> expected;
    if (order != 3)
      for (int l = 1; l <= order; ++l) expected.push_back(10 * order + l);
    EXPECT_EQ(orders.FieldByName("id")->AsInteger(), order);
    EXPECT_EQ(LineProducts(), expected) << "order " << order;
    EXPECT_EQ(lines.IsEmpty(), order == 3);
    EXPECT_EQ(products.IsEmpty(), order == 3);
    if (order != 3) {
      EXPECT_EQ(products.FieldByName("id")->AsInteger(), 10 * order + 1);
    }
  };
  struct Move {
    int by;
    int order;
  };
  for (const Move m : {Move{1, 2}, Move{1, 3}, Move{1, 4}, Move{2, 6}, Move{-5, 1}}) {
    const int lineBefore = lineOpens;
    const int productBefore = productOpens;
    orders.MoveBy(m.by);
    expectOrder(m.order);
    EXPECT_EQ(lineOpens - lineBefore, 1) << "to order " << m.order;
    EXPECT_EQ(productOpens - productBefore, 1) << "to order " << m.order;
  }
  orders.Last();
  expectOrder(6);
  orders.Locate("id", host::Variant(4), {});
  expectOrder(4);
  // A move of the middle level moves only the level below it.
  const int lineBefore = lineOpens;
  const int productBefore = productOpens;
  lines.Next();
  EXPECT_EQ(products.FieldByName("id")->AsInteger(), 42);
  EXPECT_EQ(lineOpens, lineBefore);
  EXPECT_EQ(productOpens - productBefore, 1);
}

// The detail keeps its statement prepared while it follows the master: the server
// holds one prepared statement of its text, the same one before and after the moves,
// and a closed detail lets it go.
TEST_P(MasterDetail, TheDetailStaysPreparedAcrossMoves) {
  const auto preparedLines = [&] {
    // The pattern does not match its own text.
    TAsaTestDataset probe(nullptr);
    probe.Open(&Session(),
               "select name from pg_prepared_statements where statement ~ 'from lines where order_id = [$]1'", true);
    std::vector<std::string> names;
    for (; !probe.Eof(); probe.Next()) names.push_back(probe.FieldByName("name")->AsString());
    return names;
  };
  OpenAll();
  const std::vector<std::string> before = preparedLines();
  ASSERT_EQ(before.size(), 1u);
  for (const int by : {1, 1, 2, -3, 1}) orders.MoveBy(by);
  EXPECT_EQ(preparedLines(), before);
  EXPECT_FALSE(lines.DBFlags().Contains(dfPrepare));
  products.Close();
  lines.Close();
  EXPECT_TRUE(lines.DBFlags().Empty());
  EXPECT_EQ(preparedLines(), std::vector<std::string>{});
}

// A parameter the application set stays with its value when the master moves; the
// others follow the master's fields of the same names.
TEST_P(MasterDetail, AGivenParameterKeepsItsValue) {
  lines.SQL()->SetText(
      "select order_id, line_no, product_id, qty from lines where order_id = :id and qty >= :minqty "
      "order by line_no");
  lines.ParamByName("minqty")->SetAsInteger(3);
  OpenAll();
  EXPECT_TRUE(lines.IsEmpty());
  orders.SetRecNo(5);
  EXPECT_EQ(LineProducts(), (std::vector<int>{53, 54, 55}));
  orders.Next();
  EXPECT_EQ(LineProducts(), (std::vector<int>{63, 64, 65, 66}));
  EXPECT_EQ(lines.ParamByName("minqty")->GetAsInteger(), 3);
  EXPECT_TRUE(lines.ParamByName("minqty")->Bound());
  EXPECT_FALSE(lines.ParamByName("id")->Bound());
}

// A pending edit of a detail is posted before its master moves.
TEST_P(MasterDetail, APendingDetailEditIsPostedBeforeTheMasterMoves) {
  OpenAll();
  orders.SetRecNo(2);
  lines.Next();
  lines.Edit();
  lines.FieldByName("qty")->SetAsInteger(99);
  orders.Next();
  EXPECT_EQ(lines.State(), host::dsBrowse);
  orders.Prior();
  lines.Last();
  EXPECT_EQ(lines.FieldByName("qty")->AsInteger(), 99);
  executeOn(Session(), "update lines set qty = line_no");
}

// A master that opens empty gives its details no rows; a master closed leaves its
// open detail as it was, and a detail cannot open over a closed master: the field
// the parameter names is not there (nothing held afterwards).
TEST_P(MasterDetail, AnEmptyOrClosedMaster) {
  OpenAll("select id, customer from orders where id < 0");
  EXPECT_TRUE(orders.IsEmpty());
  EXPECT_TRUE(lines.IsEmpty());
  EXPECT_TRUE(products.IsEmpty());
  orders.Close();
  orders.Open(&Session(), "select id, customer from orders where id = 4", true);
  EXPECT_EQ(LineProducts(), (std::vector<int>{41, 42, 43, 44}));
  EXPECT_EQ(products.FieldByName("id")->AsInteger(), 41);
  orders.Close();
  EXPECT_TRUE(lines.Active());
  EXPECT_EQ(LineProducts(), (std::vector<int>{41, 42, 43, 44}));
  products.Close();
  lines.Close();
  try {
    lines.Open();
    FAIL() << "the detail opened over a closed master";
  } catch (const host::EDatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("'id' not found"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(lines.Active());
  EXPECT_TRUE(lines.DBFlags().Empty());
}

// A master without the field a parameter names, and links that lead back to the
// dataset: clear errors, nothing changed.
TEST_P(MasterDetail, BadLinks) {
  orders.Open(&Session(), "select id as order_no from orders order by id", true);
  EXPECT_THROW(lines.Open(), host::EDatabaseError);
  EXPECT_FALSE(lines.Active());
  EXPECT_TRUE(lines.DBFlags().Empty());
  for (host::TDataSource* back : {&lineSource, &productSource}) {
    try {
      lines.SetDataSource(back);
      FAIL() << "a circular link was accepted";
    } catch (const host::EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), host::SCircularDataLink);
    }
    EXPECT_EQ(lines.GetDataSource(), &orderSource);
  }
  EXPECT_THROW(orders.SetDataSource(&productSource), host::EDatabaseError);
  EXPECT_EQ(orders.GetDataSource(), nullptr);
}

// A data module with a session, a master and a detail query and their sources, written
// to a text form file and read back: the detail follows its master again, its text,
// cast and given parameter included.
TEST_P(DatasetQuery, AMasterAndDetailFromAFormFile) {
  std::string text;
  {
    host::TComponent module(nullptr);
    module.SetName("Module1");
    TAsaSession* session = qdbtest::PersonalEngine::get(kEngine).makeSession(GetParam()).release();
    module.InsertComponent(session);
    session->SetName("Session1");
    auto* orders = new TAsaTestDataset(&module);
    orders->SetName("Orders");
    auto* orderSource = new host::TDataSource(&module);
    orderSource->SetName("OrderSource");
    orderSource->SetDataSet(orders);
    auto* lines = new TAsaTestDataset(&module);
    lines->SetName("Lines");
    lines->SetSession(session);
    lines->SQL()->SetText(
        "select line_no, qty::int8 as qty from lines where order_id = :id and qty >= :minqty order by line_no");
    lines->ParamByName("minqty")->SetAsInteger(2);
    lines->SetDataSource(orderSource);
    orders->Open(session, "select id from orders order by id", true);
    lines->Open();
    text = host::ComponentToText(&module);
    lines->Close();
    orders->Close();
  }
  EXPECT_NE(text.find("DataSource = OrderSource"), std::string::npos) << text;
  EXPECT_NE(text.find("qty::int8"), std::string::npos) << text;

  std::unique_ptr<host::TComponent> module(host::TextToComponent(text, nullptr));
  auto* orders = dynamic_cast<TAsaTestDataset*>(module->FindComponent("Orders"));
  auto* lines = dynamic_cast<TAsaTestDataset*>(module->FindComponent("Lines"));
  ASSERT_NE(orders, nullptr);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->GetDataSource(), module->FindComponent("OrderSource"));
  EXPECT_NE(lines->StatementText().find("qty::int8"), std::string::npos);
  ASSERT_EQ(Names(*lines), (std::vector<std::string>{"id", "minqty"}));
  EXPECT_EQ(lines->ParamByName("minqty")->GetAsInteger(), 2);
  ASSERT_TRUE(orders->Active());
  ASSERT_TRUE(lines->Active());
  EXPECT_TRUE(lines->IsEmpty());  // order 1 has one line, of quantity 1
  orders->SetRecNo(4);
  EXPECT_EQ(lines->RecordCount(), 3);
  EXPECT_EQ(lines->FieldByName("qty")->AsInteger(), 2);
  lines->Close();
  orders->Close();
}

QDB_DATASET_GENERATIONS(DatasetQuery);
QDB_DATASET_GENERATIONS(MasterDetail);

}  // namespace
