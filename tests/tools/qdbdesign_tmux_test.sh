#!/usr/bin/env bash
# qdbdesign at a terminal, driven under tmux as a person would: a data module opened,
# a session's database chosen in the open-file dialog and its server type from the
# value list, the folder dialog looked at and cancelled, a query's parameter
# declared in the parameter dialog, a stored procedure picked from the list the
# database gives (a personal engine started on the spot), the About box, a component
# dropped from the palette, saved, reopened and checked; a quit without saving and
# files that are not data modules leave the file as it was. Screens are compared at
# a few points with the files in screens/ (QDBDESIGN_UPDATE_SCREENS=1 writes them).
# The client library is found next to the program (no LD_LIBRARY_PATH). Then a data
# module made from nothing: a new file, a dataset's SQL typed into its lines, a
# component renamed and one deleted, the question before quitting answered No by
# Enter; and a file whose reference names no component is refused.
# Usage: qdbdesign_tmux_test.sh BIN-FOLDER
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v tmux >/dev/null; then
  echo "tmux is not installed: the terminal test is skipped"
  exit 77
fi
# The folder dialog shows the tree from the root: the scratch folder is always
# /tmp/qdbsql-test-XXXXXX, and the captures name it so.
export TMPDIR=/tmp
. "$here/qdbsql_engine.sh"
password=$QDB_PASSWORD

tmux_name="qdbdesign-test-$$"
screens="$here/screens"
update_screens=${QDBDESIGN_UPDATE_SCREENS:-}
normalize_screen() { sed "s|$(basename "$dir")|qdbsql-test-XXXXXX|g"; }
. "$here/tmux_helpers.sh"
trap 'tmuxs kill-server 2>/dev/null; cleanup' EXIT

"$bin/qdbsql" -c "create table orders (id int primary key, qty int)" "$conn" >/dev/null || fail "the table"
"$bin/qdbsql" -c "create function add_order(qty int) returns int language sql as \$\$ select qty + 1 \$\$" \
  "$conn" >/dev/null || fail "the procedure"

cat >"$dir/shop.dfm" <<EOF
object ShopData: TDataModule
  object Session1: TAsaSession
    LoginDatabase = 'old/shop.db'
    LoginPassword = '$password'
    LoginUser = 'dba'
  end
  object Orders: TAsaDataset
    Session = Session1
    SQL.Strings = (
      'select id, qty from orders where id > :low')
  end
  object Proc1: TAsaStoredProc
    Session = Session1
  end
end
EOF

start() {
  local file=${1:-shop.dfm}
  tmuxs new-session -d -s qs -x 80 -y 24 -c "$dir" \
    "env -u LD_LIBRARY_PATH QDB_RUN_DIR=$QDB_RUN_DIR $bin/qdbdesign $file"
  wait_for "^ qdbdesign  $file"
}
# N presses of a key.
press() { for _ in $(seq "$2"); do keys "$1"; done; }

start
# The properties of Session1: Name, Tag, AutoCommit, ..., LibraryPath is the 8th.
keys Down Tab
wait_for "Properties of Session1: TAsaSession"
press Down 7
keys Enter
wait_for "Choose Folder"
same_screen qdbdesign_folder_dialog
keys Escape
wait_for ">LibraryPath +\.\.\.$"
echo "ok: the folder dialog, cancelled, changes nothing"

# The session's menu: About.
keys BTab F3
wait_for "About QuernDB"
keys Enter
wait_for "Version "
same_screen qdbdesign_about_box
keys Enter
wait_for "^- Components"
echo "ok: the About box from the component's menu"

keys Tab Down Enter
wait_for "File name:"
keys Tab Tab Down
wait_for ">shop.db"
keys Enter
wait_for ">LoginDatabase +/tmp/qdbsql-test-.{6}/shop"
echo "ok: LoginDatabase chosen in the open-file dialog"

press Down 6
keys Enter
wait_for "Session1.ServerType"
keys Down Down Enter
wait_for ">ServerType +stWorkgroup"
same_screen qdbdesign_inspector
echo "ok: ServerType chosen from its values"

# Orders' Params: a new parameter named low, an integer, 10.
keys BTab Down Tab Home
press Down 4
keys Enter
wait_for "Declare Parameters"
keys Tab Enter
wait_for "\*p1 "
keys M-n BSpace BSpace
type_text low
keys M-d Down Down M-v
type_text 10
wait_for "Value: +>10 "
same_screen qdbdesign_params_dialog
keys Enter
wait_for "^- Components"
echo "ok: a parameter declared in the parameter dialog"

# Proc1's StoredProcName from the procedures of the database.
keys BTab Down Tab Home
press Down 6
keys Enter
wait_for "Proc1.StoredProcName"
wait_for ">add_order"
keys Enter
wait_for ">StoredProcName +add_order"
echo "ok: a stored procedure picked from the live list"
# Its parameters come from the catalogue: the result, then the argument.
keys Up Up Enter
wait_for "Declare Parameters"
wait_for ">add_order .*Name: +\[add_order"
wait_for "Parameter type: +\[Result "
keys Down
wait_for ">qty "
wait_for "Name: +\[qty "
wait_for "Parameter type: +\[Input "
keys Escape
wait_for "^- Components"
echo "ok: the procedure's parameters read from the database"

keys BTab BTab Right Enter
wait_for "Dropped AsaSQL1"
keys F2
wait_for "Saved shop.dfm"
keys F10
wait_for_end "F10 did not end qdbdesign"
for expected in "LoginDatabase = '$dir/shop.db'" "ServerType = stWorkgroup" "StoredProcName = 'add_order'" \
  "Params.Data = {" "object AsaSQL1: TAsaSQL"; do
  grep -qF "$expected" "$dir/shop.dfm" || { cat "$dir/shop.dfm"; fail "not saved: $expected"; }
done
echo "ok: saved"

# Reopened: the values are there, the parameter too.
start
keys Down Tab
wait_for " LoginDatabase +/tmp/qdbsql-test-.{6}/shop"
keys BTab Down Tab Home
press Down 4
keys Enter
wait_for "[>*]low "
wait_for "Data type: +\[ntInteger"
keys Escape
keys BTab Down
wait_for " StoredProcName +add_order"
echo "ok: reopened as saved"

# A change not saved: the person is asked, and the file stays as it was.
cp "$dir/shop.dfm" "$dir/saved.dfm"
keys BTab Enter
wait_for "Dropped AsaSession1"
keys F10
wait_for "Quit without saving them\?"
keys y
wait_for_end "qdbdesign did not end after the question"
cmp -s "$dir/shop.dfm" "$dir/saved.dfm" || fail "the file changed without a save"
echo "ok: quitting without a save leaves the file"

# Files that are not data modules: an error naming the line, nothing written.
printf 'object ShopData: TDataModule\n  object S: TNoSuchSession\n  end\nend\n' >"$dir/bad.dfm"
cp "$dir/bad.dfm" "$dir/bad.copy"
message=$("$bin/qdbdesign" "$dir/bad.dfm" 2>&1 </dev/null)
status=$?
[ $status -eq 1 ] || fail "an unknown class: exit status $status"
echo "$message" | grep -q "Class TNoSuchSession not found (line 2)" || fail "an unknown class: $message"
cmp -s "$dir/bad.dfm" "$dir/bad.copy" || fail "the bad file was written"
echo "ok: a bad file is refused with its line"

# A reference that names no component: refused before the screen starts, with its line
# (saved, the file would lose it).
printf 'object ShopData: TDataModule\n  object Orders: TAsaDataset\n    Session = Nobody\n  end\nend\n' >"$dir/bad.dfm"
cp "$dir/bad.dfm" "$dir/bad.copy"
message=$("$bin/qdbdesign" "$dir/bad.dfm" 2>&1 </dev/null)
status=$?
[ $status -eq 1 ] || fail "an unknown reference: exit status $status"
echo "$message" | grep -qF "bad.dfm: Error reading Orders.Session: no component named Nobody (line 3)" ||
  fail "an unknown reference: $message"
cmp -s "$dir/bad.dfm" "$dir/bad.copy" || fail "the file with the unknown reference was written"
echo "ok: a reference to no component is refused with its line"

# A data module from nothing: the file does not exist yet.
start new.dfm
wait_for "new.dfm  \(new file\)"
# The palette's third class, TAsaDataset, dropped; its SQL is the 10th property.
keys BTab Right Right Enter
wait_for "Dropped AsaDataset1"
keys Tab Tab
press Down 9
wait_for ">SQL +\(empty\) +\.\.\.$"
keys Enter
wait_for "AsaDataset1.SQL"
type_text "select id, qty"
keys Enter
type_text "from orders where id > :low"
wait_for "from orders where id > :low"
same_screen qdbdesign_sql_editor
keys Tab Enter
wait_for ">SQL +select id, qty \(\+1 lines\)"
echo "ok: a dataset's SQL typed into its lines"
# Its parameter came from the text.
keys Up Up Up Up Up Enter
wait_for "Declare Parameters"
wait_for "[>*]low "
keys Escape
wait_for "^- Components"
# Renamed: r, the old name rubbed out, the new one typed.
keys r
wait_for "AsaDataset1.Name"
press BSpace 11
type_text Orders
keys Enter
wait_for "Properties of Orders: TAsaDataset"
echo "ok: a component renamed"
# A second class dropped and deleted: Enter keeps it (No is the default), Left Enter
# deletes it.
keys BTab BTab Left Enter
wait_for "Dropped AsaSQL1"
keys Tab
wait_for "^> AsaSQL1: TAsaSQL"
keys DC
wait_for "Delete AsaSQL1\?"
keys Enter
wait_for "^- Components"
screen | grep -q "AsaSQL1: TAsaSQL" || fail "No deleted the component"
keys DC
wait_for "Delete AsaSQL1\?"
keys Left Enter
wait_for "Deleted AsaSQL1"
echo "ok: a component deleted after the question"
# Quitting with changes: No is the default; the arrows move to Yes.
keys F10
wait_for "Quit without saving them\?"
same_screen qdbdesign_quit_question
keys Enter
wait_for "^- Components"
[ -e "$dir/new.dfm" ] && fail "the new file was written before a save"
keys F2
wait_for "Saved new.dfm"
keys F10
wait_for_end "F10 after the save did not end qdbdesign"
expected="object DataModule1: TDataModule
  object Orders: TAsaDataset
    Params.Data = {
      01FFFF7F01000000030000006C6F77030000006C6F7700000000}
    SQL.Strings = (
      'select id, qty'
      'from orders where id > :low')
    CursorType = actDefault
  end
end"
[ "$(cat "$dir/new.dfm")" = "$expected" ] || { diff <(echo "$expected") "$dir/new.dfm"; fail "the new file"; }
echo "ok: the new data module saved"
