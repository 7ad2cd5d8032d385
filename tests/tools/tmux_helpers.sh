# What the terminal tests share: a tmux server of the test's own and a person's
# actions in its window (the session "qs"). Set before sourcing: tmux_name (the
# server's name), screens (the folder of stored screens), update_screens (not empty:
# same_screen writes the screens instead of comparing) and dir (a scratch folder).
# A test may define normalize_screen to make a capture independent of the run (its
# temporary folder's name); by default the capture is taken as it is.
tmuxs() { tmux -L "$tmux_name" "$@"; }

# A test may define on_failure to undo what it holds (a stopped process) before it ends.
fail() {
  declare -F on_failure >/dev/null && on_failure
  echo "FAILED: $1"
  echo "----- screen -----"
  tmuxs capture-pane -p -t qs 2>/dev/null
  exit 1
}
screen() { tmuxs capture-pane -p -t qs; }
declare -F normalize_screen >/dev/null || normalize_screen() { cat; }
# Waits until the screen matches the pattern (a guard of 60 s against a hang).
wait_for() {
  for _ in $(seq 600); do
    screen | grep -Eq -- "$1" && return 0
    sleep 0.1
  done
  fail "waiting for /$1/"
}
# Types text; a trailing ';' would end tmux's command, so it is escaped.
type_text() { tmuxs send-keys -t qs -l "${1%;}"; [ "${1: -1}" = ";" ] && tmuxs send-keys -t qs '\;'; return 0; }
line() { type_text "$1"; tmuxs send-keys -t qs Enter; }
keys() { tmuxs send-keys -t qs "$@"; }
# The screen, through FILTER (normalize_screen when none is given), is the one in
# $screens/NAME.txt.
same_screen() {
  local file="$screens/$1.txt" filter=${2:-normalize_screen}
  if [ -n "${update_screens:-}" ]; then
    screen | "$filter" >"$file"
    return
  fi
  diff "$file" <(screen | "$filter") >"$dir/diff" || { cat "$dir/diff"; fail "screen $1"; }
  echo "ok: screen $1"
}
# Waits until the window's program has ended.
wait_for_end() {
  for _ in $(seq 100); do
    tmuxs has-session -t qs 2>/dev/null || return 0
    sleep 0.1
  done
  fail "$1"
}
