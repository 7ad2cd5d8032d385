#!/usr/bin/env bash
# qdbsql at a terminal, driven under tmux as a person would: the password prompt,
# statements over several lines, a 100,000-row query paged through in the grid, a cell
# edited and found on the server, a call with two result sets, a long request
# cancelled with Ctrl-C, an error with its caret, a plan printed whole, a long value
# read with v, \backup (stopped with Ctrl-C, then in full and restored), \q;
# on both client generations. Screens are compared at a few points with the files in
# screens/ (QDBSQL_UPDATE_SCREENS=1 writes them instead).
# Usage: qdbsql_tmux_test.sh BIN-FOLDER
bin=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v tmux >/dev/null; then
  echo "tmux is not installed: the terminal test is skipped"
  exit 77
fi
. "$here/qdbsql_engine.sh"
password=$QDB_PASSWORD
unset QDB_PASSWORD  # asked for at the prompt

# A tmux server of this test's own, ended with the test.
tmux_name="qdbsql-test-$$"
screens="$here/screens"
update_screens=${QDBSQL_UPDATE_SCREENS:-}
. "$here/tmux_helpers.sh"
trap 'tmuxs kill-server 2>/dev/null; cleanup' EXIT

# A server process the test holds stopped, let go again on a failure.
held=
on_failure() { [ -n "$held" ] && kill -CONT "$held"; }
# What changes from run to run on a backup's screen: the test's folder, the page counts
# and the rates. A finished bar (all #, N of N pages, 100%) is kept as one line.
backup_mask() {
  sed -E "s|$dir|DIR|g; s/^([a-z]+\.tar) \[#+\] ([0-9]+)\/\2 pages 100% [0-9]+ pages\/s$/\1 [####] N\/N pages 100% R pages\/s/"
}

cat >"$dir/objects.sql" <<'SQL'
create function two_sets() returns setof refcursor language plpgsql as $$
declare a refcursor := 'fruit'; b refcursor := 'totals';
begin
  open a for select id, name from big where id <= 3 order by id; return next a;
  open b for select count(*) as rows, sum(amount) as total from big; return next b;
end $$;
SQL

# Waits until QUERY (a count named n), run on the server of the session below, counts
# one; false after 60 s.
server_waits() {
  local n=
  for _ in $(seq 600); do
    n=$(QDB_PASSWORD=$password "$bin/qdbsql" --library "$library" --csv -c "$1" "$conn")
    [ "$n" = "n
1" ] && return 0
    sleep 0.1
  done
  return 1
}

# One session of a person with the tool on one client generation: LIBRARY, CONNECTION,
# DATABASE-FILE.
run_session() {
  local library=$1 conn=$2 database=$3
  echo "--- $library"
  tmuxs new-session -d -s qs -x 80 -y 24 "env HOME=$dir $bin/qdbsql --library $library '$conn'"
  wait_for "^Password:"
  type_text "$password"
  keys Enter
  wait_for "^shop=> ?$"
  screen | grep -q -- "$password" && fail "the password shows on the screen"
  echo "ok: password asked for without echo"

  line "create table big (id int primary key,"
  wait_for "^ +-> ?$"
  line "  name varchar(20), amount numeric(10,2));"
  wait_for "^Done"
  line "insert into big select g, 'name ' || g, g * 0.25 from generate_series(1, 100000) g;"
  wait_for "^100000 rows affected"
  line "\\i $dir/objects.sql"
  wait_for "^Done"
  echo "ok: statements over two lines, a command, a file"

  line "select id, name, amount from big order by id;"
  wait_for "^Record 1 of 100000"
  same_screen first_page
  keys NPage NPage NPage
  wait_for "^Record 67 of 100000"
  keys End
  wait_for "^Record 100000 of 100000"
  same_screen last_page
  keys C-g
  type_text 50000
  keys Enter
  wait_for "^Record 50000 of 100000"
  echo "ok: paged, to the end and to a record number"

  keys Right Enter
  wait_for "\[edit\]"
  for _ in $(seq 11); do keys BSpace; done
  type_text "edited"
  keys Enter
  wait_for "^Record 50000 of 100000  Enter: edit"
  same_screen edited
  keys q
  wait_for "^shop=> ?$"
  [ "$(QDB_PASSWORD=$password "$bin/qdbsql" --library "$library" --csv -c "select name from big where id = 50000" "$conn")" = "name
edited" ] || fail "the edited value is not on the server"
  echo "ok: the edited cell reached the server"

  # A smaller window: the grid follows it.
  line "select id, name from big where id > :low and id <= ? order by id;"
  wait_for "^Value for :low: ?$"
  line 10
  wait_for "^Value for \? \(1\): ?$"
  line 20
  wait_for "^Record 1 of 10 "
  tmuxs resize-window -t qs -x 60 -y 8
  wait_for "^Record 1 of 10  Enter"
  keys NPage
  wait_for "^Record 7 of 10 "
  same_screen resized
  tmuxs resize-window -t qs -x 80 -y 24
  wait_for "^Record 7 of 10  Enter: edit  Ins: insert  Del: delete  \^G: go to  q: quit"
  keys q
  wait_for "^shop=> ?$"
  echo "ok: markers asked for, the grid resized with the window"

  line "call two_sets();"
  wait_for "^Result set 1: Record 1 of 3"
  same_screen first_result_set
  keys q
  wait_for "^Result set 2: Record 1 of 1"
  screen | grep -Eq "^ +100000 +1250012500" || fail "the second result set"
  keys q
  wait_for "^shop=> ?$"
  echo "ok: a call's two result sets in turn"

  line "select pg_sleep(600);"
  # The terminal drops input not yet read when ^C arrives: the Ctrl-C goes once the
  # server sleeps in the request.
  server_waits "select count(*) as n from pg_stat_activity where wait_event = 'PgSleep'" ||
    fail "the request does not run"
  keys C-c
  wait_for "^SQLCODE: -299"
  wait_for "^shop=> ?$"
  echo "ok: Ctrl-C cancelled the request and the tool goes on"

  line "select 'unfinished',"
  wait_for "^ +-> ?$"
  type_text "half typed"
  # The terminal drops input not yet read when ^C arrives: wait for the echo first.
  wait_for "half typed$"
  keys C-c
  wait_for "half typed\^C$"
  line "select 'fresh' as word;"
  wait_for "^Record 1 of 1 "
  keys q
  wait_for "^shop=> ?$"
  echo "ok: Ctrl-C at the prompt drops what was typed"

  line "begin;"
  wait_for "^shop\*> ?$"
  line "select * from nosuch;"
  wait_for "^SQLSTATE: 42P01"
  screen | grep -qx "LINE 1: select \* from nosuch" || fail "no line of the statement under the error"
  screen | grep -qx "                      ^" || fail "no caret under the error's position"
  line "rollback;"
  wait_for "^shop=> ?$"
  echo "ok: an error inside a transaction, its caret and SQLSTATE, the prompt shows it"

  # A plan is printed, its lines whole; a value longer than its column is read with v.
  line "explain select * from big where id = 5 and name like '%a very long pattern to match%';"
  wait_for "^\(3 rows\)"
  screen | grep -q "Filter: ((name)::text ~~ '%a very long pattern to match%'::text)$" || fail "a plan line cut"
  wait_for "^shop=> ?$"
  line "select 1 as n, repeat('a long text ', 12) || 'end' as t;"
  wait_for "^Record 1 of 1 "
  keys Right v
  wait_for "^Lines 1-2 of 2 "
  same_screen long_value
  keys q
  wait_for "^Record 1 of 1 "
  keys q
  wait_for "^shop=> ?$"
  echo "ok: EXPLAIN printed whole, a long value shown with v"

  # \x prints records one field a line instead of opening the grid.
  line "\\x"
  wait_for "^Expanded display is on\.$"
  line "select 1 as a, 'two' as bee;"
  wait_for "^bee \| two$"
  screen | grep -qx -- "-\[ RECORD 1 \]-" || fail "no record line"
  line "\\x"
  wait_for "^Expanded display is off\.$"
  echo "ok: \\x at the terminal"

  # \backup stopped with Ctrl-C: the engine's checkpointer is held stopped, so the
  # backup waits in its start (for the checkpoint) until the Ctrl-C has been given.
  rm -rf "$dir/copy"
  mkdir -m 700 "$dir/copy"
  local postmaster
  postmaster=$(pgrep -f -- "postgres -D $database ") || fail "no engine on $database"
  held=$(pgrep -P "$postmaster" -f checkpointer) || fail "no checkpointer"
  kill -STOP "$held"
  line "\\backup $dir/copy"
  server_waits "select count(*) as n from pg_stat_activity where wait_event in ('CheckpointStart', 'CheckpointDone')" ||
    fail "the backup does not wait for its checkpoint"
  keys C-c
  kill -CONT "$held"
  held=
  wait_for "^The backup was stopped: no file of it is kept.$"
  wait_for "^shop=> ?$"
  [ -z "$(ls -A "$dir/copy")" ] || fail "a stopped backup left files: $(ls -A "$dir/copy")"
  echo "ok: Ctrl-C stopped the backup, nothing left in the folder"

  keys C-l
  line "\\backup $dir/copy"
  wait_for "^Backed up into $dir/copy$"
  wait_for "^shop=> ?$"
  same_screen backup backup_mask
  local restored="$dir/restored${library//[^0-9]/}.db"
  "$bin/qdbinit" --restore "$dir/copy" "$restored" >"$dir/restore.log" 2>&1 || { cat "$dir/restore.log"; fail "restore"; }
  [ "$(QDB_PASSWORD=$password "$bin/qdbsql" --library "$library" --csv -c "select count(*) as n from big" \
    "dbf=$restored;uid=dba")" = "n
100000" ] || fail "the restored copy does not hold the rows"
  echo "ok: \\backup with its bars, the copy restores and holds the rows"

  line "\\q"
  wait_for_end "\\q did not end the tool"
  grep -q "pg_sleep(600)" "$dir/.qdbsql_history" || { echo "FAILED: no history in $dir"; exit 1; }
  echo "ok: \\q ends the tool, the history is kept"
}

run_session libdblib7.so "$conn" "$db"
# The other generation on a database and engine of its own.
mkdir -m 711 "$dir/six"
"$bin/qdbinit" -u dba --pwfile "$dir/pw" "$dir/six/shop.db" >"$dir/qdbinit6.log" 2>&1 || { cat "$dir/qdbinit6.log"; exit 1; }
rm "$dir/.qdbsql_history"
run_session libdblib6.so "dbf=$dir/six/shop.db;eng=shop6;uid=dba" "$dir/six/shop.db"
