#!/usr/bin/env bash
# Repeats the fault and concurrency programs for longer than the test command does.
#   tests/faults/run_faults.sh [BUILD_DIR] [ROUNDS]     (defaults: build, 20)
# Each round runs the fault programs (killed qdbinit, killed client) and the client
# suite's tests of concurrent starts, crash recovery, cancel and killed starters, for
# both client generations, and sixteen sessions in threads for 30 seconds. Stops at the
# first failure.
set -euo pipefail
build=${1:-build}
rounds=${2:-20}
bin="$(cd "$(dirname "$0")/../.." && pwd)/$build/bin"
for program in fault_tests client_tests asa_test_asasession_threads; do
  [ -x "$bin/$program" ] || { echo "no $bin/$program: build first" >&2; exit 2; }
done
"$bin/fault_tests" --gtest_repeat="$rounds" --gtest_break_on_failure --gtest_brief=1
"$bin/client_tests" --gtest_repeat="$rounds" --gtest_break_on_failure --gtest_brief=1 \
  --gtest_filter='*Concurrent*:*CrashRecovery*:*Cancel*:*DeathOfTheStarter*:*ServerStopped*:*ConnectionEnded*:*LivesWhile*:*KilledDuringTheStart*'
QDB_THREAD_SECONDS=30 "$bin/asa_test_asasession_threads" --gtest_break_on_failure --gtest_brief=1
echo "fault runs: $rounds rounds passed"
