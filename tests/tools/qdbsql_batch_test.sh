#!/usr/bin/env bash
# qdbsql without a terminal: -c and scripts on standard input, aligned text and CSV,
# exit codes and error reports, passwords from a file and the environment, \i and \o,
# \backup and its errors, on both client generations. Usage: qdbsql_batch_test.sh BIN-FOLDER
bin=$1
. "$(dirname "$0")/qdbsql_engine.sh"
failures=0

# check NAME RC EXPECTED-STDOUT STDERR-PATTERN -- qdbsql arguments (stdin from $input)
input=/dev/null
check() {
  local name=$1 rc=$2 expected=$3 errors=$4
  shift 5
  local out err code
  out=$("$bin/qdbsql" "$@" <"$input" 2>"$dir/stderr")
  code=$?
  err=$(cat "$dir/stderr")
  if [ "$code" != "$rc" ] || [ "$out" != "$expected" ] || ! grep -Eq -- "$errors" <<<"${err:-<none>}"; then
    echo "FAILED: $name (exit $code, expected $rc)"
    diff <(echo "$expected") <(echo "$out") | sed 's/^/  /'
    echo "  stderr: ${err:-<none>} (expected /$errors/)"
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

# check_stderr NAME RC EXPECTED-STDERR -- qdbsql arguments: standard error exactly.
check_stderr() {
  local name=$1 rc=$2 expected=$3
  shift 4
  local code
  "$bin/qdbsql" "$@" <"$input" >"$dir/stdout" 2>"$dir/stderr"
  code=$?
  if [ "$code" != "$rc" ] || [ "$(cat "$dir/stderr")" != "$expected" ]; then
    echo "FAILED: $name (exit $code, expected $rc)"
    diff <(echo "$expected") "$dir/stderr" | sed 's/^/  /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

for library in libdblib7.so libdblib6.so; do
  lib=(--library "$library")
  check "$library: commands and a query, aligned" 0 \
"Done
Done
3 rows affected
 id | name  | price | raw
----+-------+-------+--------
  1 | apple |  0.45 | \x0102
  2 |       |  2.00 |
 10 | fig   | 10.00 |
(3 rows)
1 row affected" '<none>|NOTICE: table "fruit" does not exist, skipping' -- "${lib[@]}" -c \
    "drop table if exists fruit; create table fruit (id int primary key, name varchar(10), price numeric(6,2), raw bytea);
     insert into fruit values (1, 'apple', 0.45, '\\x0102'), (2, null, 2, null), (10, 'fig', 10, null);
     select * from fruit order by id; update fruit set price = 3 where id = 2" "$conn"
done

check "CSV: NULL empty, commas and quotes quoted" 0 \
'id,name,note
1,apple,"a, b"
2,,"say ""hi"""' '<none>' -- --csv -c \
  "select id, name, case id when 1 then 'a, b' else 'say \"hi\"' end as note from fruit where id < 3 order by id" "$conn"

# Long values (text and bytea) whole and exact, beyond the size the row holds of them,
# beside short ones, NULL and an empty text, in CSV and aligned.
long_query="select n, case when n = 2 then repeat('é', 40000) else 't' || n end as t,
  case when n = 2 then decode(repeat('00ff', 35000), 'hex') else decode('0a' || to_hex(n + 16), 'hex') end as b,
  case when n = 3 then null else '' end as e from generate_series(1, 3) n order by n"
for format in --csv aligned; do
  out=$("$bin/qdbsql" $([ "$format" = --csv ] && echo --csv) -c "$long_query" "$conn" 2>&1)
  if [ "$format" = --csv ]; then
    expected="$(printf 'n,t,b,e\n1,t1,\\x0a11,\n2,%s,\\x%s,\n3,t3,\\x0a13,' "$(printf 'é%.0s' $(seq 40000))" "$(printf '00ff%.0s' $(seq 35000))")"
  else
    expected=$(printf ' n | %-40000s | %-140002s | e\n' t b | sed 's/ *$//'
      printf -- '---+-%s-+-%s-+---\n' "$(printf -- '-%.0s' $(seq 40000))" "$(printf -- '-%.0s' $(seq 140002))"
      printf ' 1 | %-40000s | %-140002s |\n' t1 '\x0a11' | sed 's/ *$//'
      printf ' 2 | %s | \\x%s |\n' "$(printf 'é%.0s' $(seq 40000))" "$(printf '00ff%.0s' $(seq 35000))"
      printf ' 3 | %-40000s | %-140002s |\n' t3 '\x0a13' | sed 's/ *$//'
      echo "(3 rows)")
  fi
  if [ "$out" = "$expected" ]; then
    echo "ok: long text and bytea values whole ($format)"
  else
    echo "FAILED: long text and bytea values whole ($format)"
    diff <(echo "$expected" | cut -c1-100) <(echo "$out" | cut -c1-100) | head -10
    failures=$((failures + 1))
  fi
done

# The aligned output measures and prints 10,000 rows at a time: a wider value in a
# later block widens its column from that block on, the rows before stay as printed.
out=$("$bin/qdbsql" -c "select g as n, case when g = 10001 then 'wide value' else 'x' end as t
  from generate_series(1, 10002) g order by g" "$conn" 2>&1)
expected=" n     | t
-------+---
     1 | x
 10000 | x
 10001 | wide value
 10002 | x
(10002 rows)"
if [ "$(sed -n '1,3p;10002,$p' <<<"$out")" = "$expected" ]; then
  echo "ok: aligned output in blocks"
else
  echo "FAILED: aligned output in blocks"
  diff <(echo "$expected") <(sed -n '1,3p;10002,$p' <<<"$out")
  failures=$((failures + 1))
fi

# \copy: a table to a CSV file and back into another, every value exact (an empty
# text beside NULL, quotes, commas, line breaks, big decimals, microseconds, bytes, a
# quoted column), in blocks of several inserts; a bad record names its line and
# leaves the table as it was.
"$bin/qdbsql" -c "drop table if exists copy_src, copy_dst;
  create table copy_src (id int primary key, t text, n numeric(30,10), ts timestamp(6), b bytea, \"Odd Name\" varchar(5));
  insert into copy_src select g, case g when 1 then '' when 2 then null when 3 then E'a,\"b\"\nline' else 'é' || g end,
    12345678901234567890.0123456789 + g, timestamp '2001-02-03 04:05:06.123456' + g * interval '1 microsecond',
    decode('00ff' || lpad(to_hex(g), 4, '0'), 'hex'), case when g % 2 = 0 then 'x' end from generate_series(1, 2500) g;
  create table copy_dst (like copy_src)" "$conn" >/dev/null 2>&1
check "\\copy to a file" 0 "COPY 2500" '<none>' -- -c "\\copy copy_src to $dir/copy.csv header" "$conn"
[ "$(sed -n 1,4p "$dir/copy.csv")" = 'id,t,n,ts,b,Odd Name
1,"",12345678901234567891.0123456789,2001-02-03 04:05:06.123457,\x00ff0001,
2,,12345678901234567892.0123456789,2001-02-03 04:05:06.123458,\x00ff0002,x
3,"a,""b""' ] || { echo "FAILED: \\copy's file"; head -4 "$dir/copy.csv"; failures=$((failures + 1)); }
check "\\copy from the file" 0 "COPY 2500" '<none>' -- -c "\\copy copy_dst from '$dir/copy.csv' header" "$conn"
check "\\copy round trip: every value as it was" 0 "n
0" '<none>' -- --csv -c "select count(*) as n from ((select * from copy_src except select * from copy_dst)
  union all (select * from copy_dst except select * from copy_src)) x" "$conn"
printf '1,one\n2,two,extra\n' >"$dir/bad.csv"
check "\\copy: a bad record names its line, nothing is kept" 1 "" "^$dir/bad.csv:2: ERROR: the record has 3 fields, 2 columns are filled" \
  -- -c "\\copy copy_dst (id, t) from $dir/bad.csv" "$conn"
check "\\copy: the table as it was" 0 "n
2500" '<none>' -- --csv -c "select count(*) as n from copy_dst" "$conn"
check "\\copy: a missing file" 1 "" "ERROR: cannot read $dir/none.csv" -- -c "\\copy copy_dst from $dir/none.csv" "$conn"

# Every mapped type at its edges prints exactly as the server holds it, under a comma
# locale too; a value no field holds prints as the server's text, the rows around it too.
"$bin/qdbsql" -c "drop table if exists edges; create table edges (id int, big bigint, num numeric(38,10),
  num8 numeric(8,2), wide numeric, dbl double precision, d date, t time, ts timestamp, tz timestamptz, ttz timetz);
  insert into edges values
  (1, -9223372036854775808, 1234567890123456789012345678.0123456789, 1.20, 98765432109876543210.5, 0.1,
   '0001-01-01', '23:59:59.999999', '2024-02-29 13:45:30.123456', '2024-06-01 12:00:00.5+00', '12:00:00.000001-03:30'),
  (2, 9223372036854775807, -0.0000000001, 0, 1e-30, 1e308, '9999-12-31', '00:00:00', '0001-01-01 00:00:00.000001',
   '9999-12-31 18:29:59.999999+00', '23:59:59+14'),
  (3, 9007199254740993, null, null, 'NaN', null, '0044-03-15 BC', null, 'infinity', '-infinity', null)" "$conn" >/dev/null
check "CSV: every type at its edges, exactly" 0 \
"zone
Asia/Kolkata
id,big,num,num8,wide,dbl,d,t,ts,tz,ttz
1,-9223372036854775808,1234567890123456789012345678.0123456789,1.20,98765432109876543210.5,0.1,0001-01-01,23:59:59.999999,2024-02-29 13:45:30.123456,2024-06-01 17:30:00.5+05:30,12:00:00.000001-03:30
2,9223372036854775807,-0.0000000001,0.00,0.000000000000000000000000000001,1e+308,9999-12-31,00:00:00,0001-01-01 00:00:00.000001,9999-12-31 23:59:59.999999+05:30,23:59:59+14
3,9007199254740993,,,NaN,,0044-03-15 BC,,infinity,-infinity," '<none>' -- --csv -c \
  "select pg_catalog.set_config('TimeZone', 'Asia/Kolkata', false) as zone; select * from edges order by id" "$conn"
LC_ALL=de_DE.UTF-8 check "CSV under a comma locale" 0 \
"big,num8,dbl
9007199254740993,,
-9223372036854775808,1.20,0.1" '<none>' -- --csv -c "select big, num8, dbl from edges where id in (1, 3) order by id desc" "$conn"

cat >"$dir/script.sql" <<'SQL'
-- a script: statements over several lines, comments, a function body in dollar quotes
create or replace function add_mul(a int, b int, out s int, out p int)
  language plpgsql as $$ begin s := a + b; p := a * b; end $$;
select name   -- the fruit's name; a ; in a comment ends nothing
  from fruit
  where name = 'a;b' or id = 1;
call add_mul(3, 5);
select 'x' as "semi;colon"
SQL
input="$dir/script.sql"
check "a script on standard input" 0 \
"Done
 name
-------
 apple
(1 row)
s = 8
p = 15
 semi;colon
------------
 x
(1 row)" '<none>' -- "$conn"

input=/dev/null
check "the first error ends the run with its code" 1 \
" one
-----
   1
(1 row)" 'ERROR: .*relation "nosuch" does not exist.*
SQLCODE: -141' -- -c "select 1 as one; select * from nosuch; select 2 as two" "$conn"
check "an error in a script ends it too" 1 "" 'SQLCODE: -628' -- -c "select 1/0" "$conn"
check "markers need a terminal" 1 "" 'marker \(id\)' -- -c "select :id" "$conn"

# Errors as the server gives them: the message, the caret under the position, DETAIL
# and HINT, the sqlcode and the whole SQLSTATE; notices as they arrive.
check_stderr "an unknown column: the caret on its line" 1 'ERROR: column "nosuch" does not exist
LINE 2:   nosuch, név from fruit
          ^
SQLCODE: -143
SQLSTATE: 42703' -- -c "select 1,
  nosuch, név from fruit" "$conn"
check_stderr "a duplicate key: DETAIL" 1 'ERROR: duplicate key value violates unique constraint "fruit_pkey"
DETAIL: Key (id)=(1) already exists.
SQLCODE: -193
SQLSTATE: 23505' -- -c "insert into fruit (id) values (1)" "$conn"
cat >"$dir/hinted" <<'EOF'
ERROR: function no_such_fn(integer) does not exist
LINE 1: select 'ÄÖÜ' as x, no_such_fn(1)
                           ^
HINT: No function matches the given name and argument types. You might need to add explicit type casts.
SQLCODE: -265
SQLSTATE: 42883
EOF
check_stderr "no such function: HINT, the caret after UTF-8 text" 1 "$(cat "$dir/hinted")" -- \
  -c "select 'ÄÖÜ' as x, no_such_fn(1)" "$conn"
check_stderr "notices and warnings as they arrive" 0 'NOTICE: counted 3
WARNING: careful' -- -c "do \$\$ declare n int; begin select count(*) into n from fruit;
  raise notice 'counted %', n; raise warning 'careful'; end \$\$" "$conn"
printf 'select 1 as one;\n\n-- a comment\nselect\n  nosuch;\nselect 2;\n' >"$dir/broken.sql"
check_stderr "\\i: an error names the file and the statement's line" 1 "$dir/broken.sql:4: ERROR: column \"nosuch\" does not exist
LINE 2:   nosuch
          ^
SQLCODE: -143
SQLSTATE: 42703
ERROR: stopped at the error in $dir/broken.sql" -- -c "\\i $dir/broken.sql" "$conn"
check "jsonb's ? at the prompt only: the message says how to write it" 1 "" 'marker \(\?\).*jsonb_exists' -- \
  -c "select '{\"a\": 1}'::jsonb ? 'a'" "$conn"
check "jsonb's other ? operators go to the server" 0 " a    | b
------+-------
 True | False
(1 row)" '<none>' -- -c "select '{\"a\": 1}'::jsonb ?| array['a'] as a, '{\"a\": 1}'::jsonb ?& array['a', 'b'] as b" "$conn"

# Catalogue commands. \d NAME resolves a schema and quotes as the server does: s2.items
# and public.items stay apart, "Items" is its own table.
"$bin/qdbsql" -c 'create schema s2; create table items (id int primary key, name varchar(20) not null default '"'x'"',
  price numeric(8,2)); create index items_name on items (name);
  create table s2.items (code text, qty int check (qty > 0), item int references items (id));
  create table "Items" (n int); create view cheap as select id from items where price < 1;
  create function twice(x int) returns int language sql as $$ select 2 * x $$' "$conn" >/dev/null
check "\\d NAME: columns with precision and defaults, indexes, references" 0 'Table "public.items"
 Column | Type                  | Nullable | Default
--------+-----------------------+----------+------------------------
 id     | integer               | not null |
 name   | character varying(20) | not null | '"'x'"'::character varying
 price  | numeric(8,2)          |          |
(3 rows)
Indexes:
    "items_pkey" PRIMARY KEY, btree (id)
    "items_name" btree (name)
Referenced by:
    TABLE "s2.items" CONSTRAINT "items_item_fkey" FOREIGN KEY (item) REFERENCES items(id)' '<none>' -- -c '\d items' "$conn"
check "\\d SCHEMA.NAME: another schema's table of the same name" 0 'Table "s2.items"
 Column | Type    | Nullable | Default
--------+---------+----------+---------
 code   | text    |          |
 qty    | integer |          |
 item   | integer |          |
(3 rows)
Check constraints:
    "items_qty_check" CHECK (qty > 0)
Foreign-key constraints:
    "items_item_fkey" FOREIGN KEY (item) REFERENCES items(id)' '<none>' -- -c '\d s2.items' "$conn"
check "\\d \"Quoted\": the case kept" 0 'Table "public.Items"
 Column | Type    | Nullable | Default
--------+---------+----------+---------
 n      | integer |          |
(1 row)' '<none>' -- -c '\d "Items"' "$conn"
check "\\d of nothing" 0 'Did not find any relation named "s3.items".' '<none>' -- -c '\d s3.items' "$conn"
check "\\dt with a pattern, \\dv, \\dn" 0 ' Schema | Name  | Type  | Owner
--------+-------+-------+-------
 s2     | items | table | dba
(1 row)
 Schema | Name  | Type | Owner
--------+-------+------+-------
 public | cheap | view | dba
(1 row)
 Name   | Owner
--------+-------------------
 public | pg_database_owner
 s2     | dba
(2 rows)' '<none>' -- -c '\dt s2.it*
\dv
\dn' "$conn"
check "\\df: the owner by name" 0 ' Schema | Name    | Result data type | Argument data types                                | Type | Owner
--------+---------+------------------+----------------------------------------------------+------+-------
 public | add_mul | record           | a integer, b integer, OUT s integer, OUT p integer | func | dba
 public | twice   | integer          | x integer                                          | func | dba
(2 rows)' '<none>' -- -c '\df' "$conn"
out=$("$bin/qdbsql" -c '\l
\du
\di
\conninfo' "$conn" 2>&1)
if grep -Eq '^ shop +\| dba +\| UTF8' <<<"$out" && grep -Eq '^ dba +\| Superuser' <<<"$out" &&
  grep -Eq '^ public +\| items_name +\| index +\| dba +\| items$' <<<"$out" &&
  grep -q '^You are connected to database "shop" as user "dba" on engine "shop" (server 15' <<<"$out"; then
  echo "ok: \\l, \\du, \\di, \\conninfo"
else
  echo "FAILED: \\l, \\du, \\di, \\conninfo"; echo "$out" | sed 's/^/  /'; failures=$((failures + 1))
fi
check "\\x: one line a field; \\set fills a :marker; \\! runs a command" 0 'Expanded display is on.
-[ RECORD 1 ]-
id   | 1
name | apple
Expanded display is off.
 price
-------
  0.45
(1 row)
from the shell' '<none>' -- -c '\x
select id, name from fruit where id = 1;
\x off
\set wanted 1
select price from fruit where id = :wanted;
\! echo from the shell' "$conn"
printf 'select name from fruit where id = :wanted;\nselect\n  1/0;\n' >"$dir/vars.sql"
check "-f FILE with -v: the variable is the marker's value, an error names the line" 1 ' name
-------
 apple
(1 row)' "^$dir/vars.sql:2: ERROR: division by zero" -- -v wanted=1 -f "$dir/vars.sql" "$conn"
check "-v needs NAME=VALUE" 2 "" 'qdbsql: -v takes NAME=VALUE' -- -v wanted -c "select 1" "$conn"

printf 'select count(*) as n from fruit;\n\\q\nselect 1/0;\n' >"$dir/counted.sql"
check "\\i runs a file, \\q in it ends the run" 0 \
" n
---
 3
(1 row)" '<none>' -- -c "\\i $dir/counted.sql" "$conn"
check "\\o writes results into a file" 0 "" '<none>' -- -c "\\o $dir/out.txt
select name from fruit where id = 10" "$conn"
[ "$(cat "$dir/out.txt")" = " name
------
 fig
(1 row)" ] && echo "ok: \\o file's content" || { echo "FAILED: \\o file's content"; failures=$((failures + 1)); }

# \backup: plain progress lines without a terminal, the files of each type, a copy that
# restores and starts; errors with their code on stderr and exit code 1.
backup_check() {
  local name=$1 folder=$2 expected=$3
  shift 3
  mkdir -p "$folder"
  local out code
  out=$("$bin/qdbsql" -c "\\backup $folder $*" "$conn" 2>"$dir/stderr")
  code=$?
  if [ "$code" = 0 ] && [ "$(ls "$folder" | tr '\n' ' ')" = "$expected" ] &&
    grep -q "^data.tar: [0-9]* pages$" <<<"$out" && grep -Eq "^data.tar: ([0-9]+) of \1 pages, [0-9]+ pages/s$" <<<"$out" &&
    grep -qx "Backed up into $folder" <<<"$out" && ! grep -q $'\r' <<<"$out"; then
    echo "ok: $name"
  else
    echo "FAILED: $name (exit $code, files: $(ls "$folder" | tr '\n' ' '))"
    echo "$out" | sed 's/^/  /'
    sed 's/^/  stderr: /' "$dir/stderr"
    failures=$((failures + 1))
  fi
}
backup_check "\\backup FOLDER: a full backup with its log" "$dir/backup" "data.tar log.tar wal.tar "
backup_check "\\backup FOLDER full-rename-log, a folder with a blank" "$dir/renamed copy" "data.tar wal.tar " full-rename-log
backup_check "\\backup FOLDER rename-log writes nothing" "$dir/log only" "" rename-log
"$bin/qdbinit" --restore "$dir/backup" "$dir/restored.db" >"$dir/restore.log" 2>&1 || cat "$dir/restore.log"
check "the backup restores and its engine starts" 0 " n
---
 3
(1 row)" '<none>' -- -c "select count(*) as n from fruit" "dbf=$dir/restored.db;uid=dba"

"$bin/qdbsql" -c "create role clerk login password 'Clerk-pw-1'" "$conn" >/dev/null
touch "$dir/a-file"
check "\\backup into a missing folder" 1 "" 'ERROR: .*/missing is not a folder' -- -c "\\backup $dir/missing" "$conn"
check "\\backup into a file" 1 "" 'ERROR: .*/a-file is not a folder' -- -c "\\backup $dir/a-file" "$conn"
check "\\backup into a folder that takes no files" 1 "" 'ERROR: Not able to backup to the selected media.
SQLCODE: 0' -- -c "\\backup /proc" "$conn"
printf 'Clerk-pw-1\n' >"$dir/clerk-pw"
check "\\backup without the privileges" 1 "" 'SQLCODE: -121' -- --pwfile "$dir/clerk-pw" -c "\\backup $dir/backup" "$conn;uid=clerk"
check "\\backup without a folder" 1 "" 'needs a folder' -- -c "\\backup" "$conn"
check "the first failed \\backup ends the run" 1 "" 'not a folder' -- -c "\\backup $dir/missing
select 1 as one" "$conn"
[ "$(ls "$dir/backup" | tr '\n' ' ')" = "data.tar log.tar wal.tar " ] && echo "ok: failed backups left the folder alone" ||
  { echo "FAILED: failed backups changed $dir/backup: $(ls "$dir/backup")"; failures=$((failures + 1)); }

unset QDB_PASSWORD
check "the password from a file" 0 " one
-----
   1
(1 row)" '<none>' -- --pwfile "$dir/pw" -c "select 1 as one" "$conn"
printf 'wrong\n' >"$dir/badpw"
check "a refused login exits with 2" 2 "" 'SQLCODE: -103' -- --pwfile "$dir/badpw" -c "select 1" "$conn"
# Every account sees a command line in the process list: a password there is refused,
# however it is written (the client library's parser reads the string).
for given in ";pwd=Quern-pw-5" ";$(printf '\t')pwd=Quern-pw-5" ";$(printf '\n')PassWord = Quern-pw-5"; do
  check "a password in the connection string is refused" 2 "" 'holds a password' -- -c "select 1 as one" "$conn$given"
done
check "bad arguments" 2 "" 'usage: qdbsql' -- --nosuch
check "no connection string says how to connect" 2 "" 'qdbsql: no database named: give a connection string' --
check "-c without a connection string" 2 "" 'qdbsql: no database named' -- -c "select 1"

# The database and user written in the connection string are the ones connected to, on
# the engine's server reached as a network server (its socket folder for a host). A
# long request keeps the engine running meanwhile.
export QDB_PASSWORD=Quern-pw-5
"$bin/qdbsql" -c "drop database if exists other_shop; create database other_shop;
  drop role if exists alice; create role alice login password 'Alice-pw-1'" "$conn" >/dev/null 2>&1
# (An engine still stopping after the last run refuses it: then it is started again.)
for _ in $(seq 50); do
  if [ -z "${holder:-}" ] || ! kill -0 "$holder" 2>/dev/null; then
    "$bin/qdbsql" -c "select pg_sleep(60)" "$conn" >/dev/null 2>&1 &
    holder=$!
  fi
  [ "$("$bin/qdbsql" --csv -c "select count(*) from pg_stat_activity where query = 'select pg_sleep(60)'" "$conn" 2>/dev/null | tail -1)" = 1 ] && break
  sleep 0.2
done
server=$("$bin/qdbsql" --csv -c "select current_setting('unix_socket_directories') || ';port=' || current_setting('port') as s" "$conn" | tail -1)
net="links=tcpip(host=$server)"
printf 'Alice-pw-1\n' > "$dir/alice-pw"
check "dbn= and uid= of the string win" 0 " current_database | current_user
------------------+--------------
 other_shop       | alice
(1 row)" '<none>' -- --pwfile "$dir/alice-pw" -c "select current_database(), current_user" "$net;dbn=other_shop;uid=alice"
check "DatabaseName= spelt out, any case" 0 " current_database
------------------
 other_shop
(1 row)" '<none>' -- -c "select current_database()" "DatabaseName=other_shop;$net;uid=dba"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
