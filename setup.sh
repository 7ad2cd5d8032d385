#!/usr/bin/env bash
# QuernDB set-up: installs the Debian packages the project needs, builds, and
# optionally runs the main example or the whole test suite.
#   ./setup.sh          install dependencies and build (build/)
#   ./setup.sh run      ... then run the main example on a personal engine made on the spot
#   ./setup.sh test     ... then build the sanitizer and fuzz builds too and run every test
#                       (the client tests also under ThreadSanitizer)
#
# As root, personal engines run as the system account "querndb", which the client
# library (or qdbinit) makes with useradd on first use.
set -euo pipefail
cd "$(dirname "$0")"
mode=${1:-build}
jobs=$(nproc)

packages=(cmake make g++ clang clang-format pkg-config git
          libpq-dev libssl-dev postgresql-15 postgresql-client-15
          libgtest-dev libgmock-dev googletest libbenchmark-dev
          libncurses-dev libreadline-dev libicu-dev tmux locales)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing packages: ${missing[*]}; run as root or install sudo." >&2
      exit 1
    fi
    sudo="sudo"
  fi
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The value tests also run under a locale whose decimal separator is a comma, to show
# that no conversion follows the process locale; make it when the machine lacks it.
ensure_comma_locale() {
  locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8' && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null && sudo="sudo"
  $sudo localedef -i de_DE -f UTF-8 de_DE.UTF-8 ||
    echo "Could not make the locale de_DE.UTF-8; the tests that need it will be skipped." >&2
}

configure_build() {  # dir, extra cmake arguments...
  local dir=$1; shift
  cmake -S . -B "$dir" -DQDB_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

install_packages
ensure_comma_locale
configure_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo

case "$mode" in
  build) ;;
  run)
    ./build/bin/qdb_connect
    ;;
  test)
    (cd build && ctest --output-on-failure -j "$jobs")
    configure_build build-asan -DCMAKE_BUILD_TYPE=Debug -DQDB_SANITIZE=ON \
      -DQDB_BUILD_BENCH=OFF -DQDB_BUILD_EARLIER_HOST=OFF
    (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --output-on-failure -j "$jobs")
    # Threads meet in the client library (cancel and wait callbacks from other threads)
    # and in the driver's process-wide state (sessions in many threads): those tests, and
    # only what they need, also build and run under ThreadSanitizer.
    cmake -S . -B build-tsan -DQDB_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQDB_BUILD_BENCH=OFF -DQDB_BUILD_EARLIER_HOST=OFF \
      -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
    cmake --build build-tsan -j "$jobs" --target client_tests asa_test_asasession_threads
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build-tsan/bin/client_tests
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" QDB_THREAD_SECONDS=5 \
      ./build-tsan/bin/asa_test_asasession_threads
    if ls fuzz/*.cmake >/dev/null 2>&1; then
      cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQDB_WERROR=ON \
        -DQDB_BUILD_FUZZ=ON -DQDB_BUILD_TESTS=OFF -DQDB_BUILD_BENCH=OFF \
        -DQDB_BUILD_EARLIER_HOST=OFF >/dev/null
      cmake --build build-fuzz -j "$jobs" --target fuzz_all
      (cd build-fuzz/fuzz && ctest --output-on-failure -j "$jobs")
    fi
    ;;
  *) echo "usage: $0 [build|run|test]" >&2; exit 2 ;;
esac
