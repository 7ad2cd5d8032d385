# What the qdbsql tests share: a database file with a password in a folder of its own,
# with the client library's run folder inside it, removed again when the test ends.
# Source it with the build's bin folder as $bin; it sets $dir, $db, $conn and the
# password in QDB_PASSWORD.
set -u
dir=$(mktemp -d "${TMPDIR:-/tmp}/qdbsql-test-XXXXXX")
# The engine may run under another account (when we are root): it must reach the file.
chmod 711 "$dir"
export QDB_RUN_DIR="$dir/run"
mkdir -m 700 "$QDB_RUN_DIR"
[ "$(id -u)" -eq 0 ] && chmod 711 "$QDB_RUN_DIR"
db="$dir/shop.db"
printf 'Quern-pw-5\n' > "$dir/pw"
export QDB_PASSWORD=Quern-pw-5
conn="dbf=$db;uid=dba"
cleanup() {
  # The engine stops when the last program that uses it ends; its processes may still
  # be writing into the folder for a moment.
  for _ in $(seq 100); do
    pgrep -f "$dir" >/dev/null || break
    sleep 0.1
  done
  rm -rf "$dir"
}
trap cleanup EXIT
if ! "$bin/qdbinit" -u dba --pwfile "$dir/pw" "$db" >"$dir/qdbinit.log" 2>&1; then
  cat "$dir/qdbinit.log" >&2
  exit 1
fi
