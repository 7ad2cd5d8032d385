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

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
