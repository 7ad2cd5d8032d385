// Orders with their lines, printed through two datasets linked as master and detail.
//
// The program makes a database on a personal engine started on the spot (as
// connect.cpp does), fills orders, products and order lines, and opens a query of
// the orders and a query of one order's lines whose :order_id follows the current
// order through a data source. Each move of the orders re-opens the lines with the
// new order's id; the lines' statement is prepared once and kept for all of them.
#include <cstdio>
#include <string>

#include "asa/QdbAsa.h"
#include "asa/components/QdbAsaDS.h"
#include "examples/personal_engine.h"
#include "host/DB.h"

namespace {

void Fill(qdb::TAsaSession& session) {
  qdb::TAsaSQL sql(nullptr);
  sql.SetSession(&session);
  sql.SetWantExceptions(true);
  for (const char* text : {
           "create table customers (id integer primary key, name varchar(30))",
           "create table orders (id integer primary key, customer_id integer references customers, "
           "placed date)",
           "create table products (id integer primary key, name varchar(30), price numeric(8,2))",
           "create table order_lines (order_id integer references orders, line_no integer, "
           "product_id integer references products, qty integer, primary key (order_id, line_no))",
           "insert into customers values (1, 'Ada'), (2, 'Brendan'), (3, 'Cecily')",
           "insert into products values (1, 'bolt', 0.30), (2, 'hinge', 2.75), (3, 'latch', 4.10)",
           "insert into orders values (101, 1, '2026-03-02'), (102, 3, '2026-03-05'), "
           "(103, 2, '2026-03-09')",
           "insert into order_lines values (101, 1, 1, 40), (101, 2, 2, 4), (102, 1, 3, 1), "
           "(103, 1, 2, 2), (103, 2, 3, 2), (103, 3, 1, 100)",
       })
    sql.ExecuteImmediate(text);
}

void PrintOrders(qdb::TAsaSession& session) {
  qdb::TAsaDataset orders(nullptr);
  orders.SetSession(&session);
  orders.SQL()->SetText(
      "select o.id as order_id, c.name as customer, o.placed from orders o "
      "join customers c on c.id = o.customer_id order by o.id");
  host::TDataSource orderSource(nullptr);
  orderSource.SetDataSet(&orders);

  qdb::TAsaDataset lines(nullptr);
  lines.SetSession(&session);
  lines.SQL()->SetText(
      "select l.line_no, l.qty, p.name as product, (l.qty * p.price)::numeric(10,2) as amount "
      "from order_lines l join products p on p.id = l.product_id "
      "where l.order_id = :order_id order by l.line_no");
  lines.SetDataSource(&orderSource);
  lines.Prepare();

  orders.Open();
  lines.Open();
  for (; !orders.Eof(); orders.Next()) {
    std::printf("Order %d for %s, placed %s\n", orders.FieldByName("order_id")->AsInteger(),
                orders.FieldByName("customer")->AsString().c_str(),
                host::FormatDateTime("yyyy-mm-dd", orders.FieldByName("placed")->AsDateTime()).c_str());
    for (lines.First(); !lines.Eof(); lines.Next())
      std::printf("  %d. %4d x %-6s %8.2f\n", lines.FieldByName("line_no")->AsInteger(),
                  lines.FieldByName("qty")->AsInteger(), lines.FieldByName("product")->AsString().c_str(),
                  lines.FieldByName("amount")->AsFloat());
  }
  lines.Close();
  orders.Close();
}

}  // namespace

int main() {
  example::TempDatabase database("shop");
  if (!database.Ok()) return 1;
  try {
    qdb::TAsaSession session(nullptr);
    example::UsePersonalEngine(session, database);
    session.SetConnected(true);
    Fill(session);
    PrintOrders(session);
    session.SetConnected(false);
    // The database goes first so that its folder can be removed at once.
    if (!session.StopDatabase("")) std::fprintf(stderr, "%s\n", session.LastError().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
