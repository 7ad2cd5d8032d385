#!/usr/bin/env bash
# qdbsql's line editing under tmux, as a person types: Tab completing keywords, table
# and column names from the catalogue and file names after \i; a statement of several
# lines kept and recalled as one history entry, also from the history file of an
# earlier run; a password typed after a refused login asked for again by \connect and
# never written to the history file. Screens are compared with screens/editing_*.txt
# (QDBSQL_UPDATE_SCREENS=1 writes them instead).
# Usage: qdbsql_editing_tmux_test.sh BIN-FOLDER
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v tmux >/dev/null; then
  echo "tmux is not installed: the terminal test is skipped"
  exit 77
fi
. "$here/qdbsql_engine.sh"
password=$QDB_PASSWORD
unset QDB_PASSWORD  # asked for at the prompt

tmux_name="qdbsql-editing-$$"
screens="$here/screens"
update_screens=${QDBSQL_UPDATE_SCREENS:-}
normalize_screen() { sed "s|$dir|DIR|g"; }
. "$here/tmux_helpers.sh"
trap 'tmuxs kill-server 2>/dev/null; cleanup' EXIT

printf 'select 42 as answer;\n' >"$dir/script_for_tab.sql"

start() {
  tmuxs new-session -d -s qs -x 80 -y 24 "cd $dir && env HOME=$dir $bin/qdbsql '$conn'"
  wait_for "^Password:"
  type_text "$password"
  keys Enter
  wait_for "^shop=> ?$"
}

start
line "create table completion_items (item_id int, item_name text, \"Mixed Case\" int);"
wait_for "^Done"
keys C-l
# Keywords, in the case typed; a table; its columns (two of them: the list is shown).
type_text "SEL"
keys Tab
wait_for "^shop=> SELECT ?$"
type_text "item_"
keys Tab Tab
wait_for "item_id +item_name"
type_text "n"
keys Tab
wait_for "^shop=> SELECT item_name ?$"
type_text "from completion_it"
keys Tab
wait_for "^shop=> SELECT item_name from completion_items ?$"
keys C-u
type_text "select \"Mix"
keys Tab
wait_for '^shop=> select "Mixed Case" ?$'
keys C-u
same_screen editing_completion
echo "ok: Tab completes keywords, tables and columns"

# A file name, relative and with its folder.
type_text "\\i script_for"
keys Tab
wait_for "^shop=> \\\\i script_for_tab.sql ?$"
keys C-u
type_text "\\i $dir/script_f"
keys Tab
wait_for "^shop=> \\\\i $dir/script_for_tab.sql ?$"
keys Enter
wait_for "^Record 1 of 1 "
keys q
wait_for "^shop=> ?$"
type_text "\\conn"
keys Tab
wait_for "^shop=> \\\\conn(ect|info)?"
keys C-u
echo "ok: Tab completes file names after \\i and command names"

keys C-l
line "select 1 as one,"
wait_for "^ +-> ?$"
line "  2 as two;"
wait_for "^Record 1 of 1 "
keys q
wait_for "^shop=> ?$"
keys Up
wait_for "^  2 as two;$"
keys Up
# One entry back is the \i before it: the two lines were one entry.
wait_for "^shop=> \\\\i .*script_for_tab.sql"
keys Down
same_screen editing_history
keys Enter
wait_for "^Record 1 of 1 "
keys q
wait_for "^shop=> ?$"
echo "ok: a statement of two lines is one history entry"

# \connect asks for the password again: the one typed is not kept.
line "\\c"
wait_for "^Password:"
type_text "$password"
keys Enter
wait_for "^shop=> ?$"
line "\\q"
wait_for_end "\\q did not end the tool"
grep -q -- "$password" "$dir/.qdbsql_history" && { echo "FAILED: the password is in the history file"; exit 1; }
# The file holds one entry a line, a statement's line feeds as \x01.
if grep -qx "  2 as two;" "$dir/.qdbsql_history" || ! grep -qx $'select 1 as one,\x01  2 as two;' "$dir/.qdbsql_history"; then
  echo "FAILED: the two lines are not one entry of the file"
  cat -A "$dir/.qdbsql_history"
  exit 1
fi
echo "ok: \\connect asks for the password again, the history file holds no password"

# The next run recalls the statement of two lines as one entry.
start
keys Up Up Up  # before \q and \c
wait_for "^  2 as two;$"
keys Enter
wait_for "^Record 1 of 1 "
keys q
wait_for "^shop=> ?$"
line "\\q"
wait_for_end "\\q did not end the tool"
echo "ok: the history file keeps the statement of two lines as one entry"
