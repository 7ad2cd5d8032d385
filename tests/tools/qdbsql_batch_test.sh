#!/usr/bin/env bash
# qdbsql without a terminal: -c and scripts on standard input, aligned text and CSV,
# exit codes and error reports, passwords from a file and the environment, \i and \o,
# on both client generations. Usage: qdbsql_batch_test.sh BIN-FOLDER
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

for library in libdblib7.so libdblib6.so; do
  lib=(--library "$library")
  check "$library: commands and a query, aligned" 0 \
"Done
Done
3 rows affected
 id | name  | price | raw
----+-------+-------+--------
  1 | apple |  0.45 | \x0102
  2 |       |     2 |
 10 | fig   |    10 |
(3 rows)
1 row affected" '<none>' -- "${lib[@]}" -c \
    "drop table if exists fruit; create table fruit (id int primary key, name varchar(10), price numeric(6,2), raw bytea);
     insert into fruit values (1, 'apple', 0.45, '\\x0102'), (2, null, 2, null), (10, 'fig', 10, null);
     select * from fruit order by id; update fruit set price = 3 where id = 2" "$conn"
done

check "CSV: NULL empty, commas and quotes quoted" 0 \
'id,name,note
1,apple,"a, b"
2,,"say ""hi"""' '<none>' -- --csv -c \
  "select id, name, case id when 1 then 'a, b' else 'say \"hi\"' end as note from fruit where id < 3 order by id" "$conn"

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

unset QDB_PASSWORD
check "the password from a file" 0 " one
-----
   1
(1 row)" '<none>' -- --pwfile "$dir/pw" -c "select 1 as one" "$conn"
printf 'wrong\n' >"$dir/badpw"
check "a refused login exits with 2" 2 "" 'SQLCODE: -103' -- --pwfile "$dir/badpw" -c "select 1" "$conn"
check "a password in the connection string" 0 " one
-----
   1
(1 row)" '<none>' -- -c "select 1 as one" "$conn;pwd=Quern-pw-5"
check "bad arguments" 2 "" 'usage: qdbsql' -- --nosuch

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
