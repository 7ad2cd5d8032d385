#!/usr/bin/env bash
# qdbsql with text in five scripts (Latin with accents, Greek, Cyrillic, CJK, emoji,
# combining marks): -c and --csv give back what went in, columns align in terminal
# cells, cs=windows-1252 refuses what it cannot hold with nothing written, and at a
# terminal under tmux (in the POSIX locale) the grid keeps its columns and readline
# wraps and edits a line of wide characters whole. Screens are compared with the files
# in screens/ (QDBSQL_UPDATE_SCREENS=1 writes them instead).
# Usage: qdbsql_text_test.sh BIN-FOLDER
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/qdbsql_engine.sh"
failures=0
export LANG=C.UTF-8
unset LC_ALL

# check NAME RC EXPECTED-STDOUT STDERR-PATTERN -- qdbsql arguments
check() {
  local name=$1 rc=$2 expected=$3 errors=$4
  shift 5
  local out err code
  out=$("$bin/qdbsql" "$@" </dev/null 2>"$dir/stderr")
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

marks=$(printf 'cafe\xcc\x81 n\xcc\x83')  # e and n with combining accents
check "five scripts stored and shown aligned in cells" 0 \
"Done
Done
6 rows affected
 id | name         | n
----+--------------+----
  1 | Crème brûlée | 12
  2 | Αθήνα Москва | 12
  3 | 中文 日本語  |  6
  4 | 😀👍 ok      |  5
  5 | $marks       |  8
  6 | é€           |  2
(6 rows)" '<none>|NOTICE: table "words" does not exist, skipping' -- -c \
  "drop table if exists words; create table words (id int primary key, name varchar(20));
   insert into words values (1, 'Crème brûlée'), (2, 'Αθήνα Москва'), (3, '中文 日本語'), (4, '😀👍 ok'),
     (5, '$marks'), (6, 'é€');
   select id, name, char_length(name) as n from words order by id" "$conn"

check "CSV gives every character back" 0 \
"id,name
1,Crème brûlée
2,Αθήνα Москва
3,中文 日本語
4,😀👍 ok
5,$marks
6,é€" '<none>' -- --csv -c "select id, name from words order by id" "$conn"

check "cs=windows-1252 stores what it holds" 0 \
"name
Grüße €" '<none>' -- --csv -c "insert into words values (7, 'Grüße €'); select name from words where id = 7" "$conn;cs=windows-1252"

check "cs=windows-1252 refuses a character it cannot hold, and nothing is written" 1 "" \
  'U\+4E2D cannot be represented in windows-1252' -- -c "insert into words values (8, '中文 😀 é')" "$conn;cs=windows-1252"
check "... the row is not there" 0 \
"n
0" '<none>' -- --csv -c "select count(*) as n from words where id = 8" "$conn"
check "cs=windows-1252 reading a character it cannot hold fails clearly" 1 "" \
  'SQLCODE: -157' -- --csv -c "select name from words where id = 3" "$conn;cs=windows-1252"
check "a character set qdbsql does not speak is refused" 2 "" \
  'utf-8 or windows-1252, not cs=latin9' -- -c "select 1" "$conn;cs=latin9"
# The same in the POSIX locale, as a program started with LC_ALL=C sees it.
out=$(LC_ALL=C "$bin/qdbsql" -c "select name from words where id = 1" "$conn" 2>&1)
[ "$out" = " name
--------------
 Crème brûlée
(1 row)" ] && echo "ok: the POSIX locale measures and shows é whole" ||
  { echo "FAILED: the POSIX locale: $out"; failures=$((failures + 1)); }

if ! command -v tmux >/dev/null; then
  echo "tmux is not installed: the terminal part is skipped"
  [ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
  exit 0
fi

tmux_name="qdbsql-text-$$"
screens="$here/screens"
update_screens=${QDBSQL_UPDATE_SCREENS:-}
. "$here/tmux_helpers.sh"
trap 'tmuxs kill-server 2>/dev/null; cleanup' EXIT

# The program in the POSIX locale, on a terminal tmux draws as UTF-8.
tmuxs -u new-session -d -s qs -x 60 -y 12 "env HOME=$dir LC_ALL=C $bin/qdbsql '$conn'"
wait_for "^shop=> ?$"
line "select id, name from words where id <= 6 order by id;"
wait_for "^Record 1 of 6"
same_screen text_grid
keys Down Down Right Enter
wait_for "\[edit\]"
keys BSpace BSpace BSpace
type_text "漢字"
keys Enter
wait_for "^Record 3 of 6  Enter: edit"
same_screen text_grid_edited
keys q
wait_for "^shop=> ?$"
[ "$("$bin/qdbsql" --csv -c "select name from words where id = 3" "$conn")" = "name
中文 漢字" ] && echo "ok: wide characters edited in the grid reached the server" ||
  fail "the edited wide characters are not on the server"

# A line longer than the window, of wide characters, then edited in its middle: readline
# wraps it whole and puts the x where the cursor stood.
type_text "select '一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十' as long_text"
keys Home
for _ in $(seq 10); do keys Right; done
type_text "x"
keys End
type_text ";"
wait_for "as long_text;"
same_screen text_readline
keys Enter
wait_for "^Record 1 of 1"
same_screen text_readline_result
keys q
wait_for "^shop=> ?$"
line "\\q"
wait_for_end "qdbsql did not end"
echo "ok: a wrapped line of wide characters edited and run"

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
