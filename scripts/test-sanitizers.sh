#!/usr/bin/env bash
# Builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer in
# ./build-san and runs every test program once whole there, windows on a private
# X server. Any memory fault, undefined behaviour or leak fails the run. Leaks
# that system libraries keep for themselves are listed in scripts/lsan.supp.
# JOBS sets the build parallelism (default: every core).
# Usage: scripts/test-sanitizers.sh [build | run]: only the build, or only the run
# of what was built; both, one after the other, without an argument.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-san
build_step() {
  bash scripts/install-deps.sh
  local san link start
  san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  # libcrypt is linked in from the start: the sanitizer runtime looks up the real
  # crypt() when the program starts, and finds none when libcrypt only comes later
  # with a PAM module (pam_unix then calls a null pointer).
  link="$san -Wl,--no-as-needed -lcrypt -Wl,--as-needed"
  # Unoptimised with line tables only, the tests' own code too, and the libraries
  # as unity builds: the build is the costly part of this run, and the reports
  # still name file and line. Benchmarks are not built.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O0 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O0 -g1" \
    -DCMAKE_C_FLAGS="$san" -DCMAKE_CXX_FLAGS="$san" \
    -DCMAKE_EXE_LINKER_FLAGS="$link" -DCMAKE_SHARED_LINKER_FLAGS="$link" \
    -DORVATH_BUILD_BENCH=OFF -DORVATH_TEST_OPTIMIZE= -DORVATH_UNITY_BUILD=ON > /dev/null
  start=$SECONDS
  cmake --build "$dir" -j "${JOBS:-$(nproc)}"
  echo "== sanitizer build took $((SECONDS - start)) s"
}

run_step() {
  # verify_asan_link_order=0: some tests start programs with a fake library
  # preloaded ahead of the sanitizer runtime (accounts, udev devices).
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1:verify_asan_link_order=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
  # GTK's accessibility bridge opens a D-Bus connection it never frees; no test
  # uses it, so it stays off rather than hiding D-Bus and GLib leaks wholesale.
  export NO_AT_BRIDGE=1
  # pam_wrapper loads libpam with RTLD_DEEPBIND, which the sanitizer runtime
  # refuses, so the two tests that start the compliance program as an invented
  # account run only in the plain build.
  export GTEST_FILTER="-Programs.EachStartsItsServicesLogsWhatItFoundShowsItsWindowAndEndsWithZero:ProgramConsole.CtrlEOpensTheConsoleOnlyOutsideTheComplianceEdition"
  # One process per program: under the sanitizers a window test's start-up costs
  # seconds, so the suite runs whole per program rather than a process per test.
  bash scripts/test-whole.sh "$dir"
}

case "${1:-both}" in
  build) build_step ;;
  run) run_step ;;
  both)
    build_step
    run_step
    ;;
  *) echo "usage: $0 [build | run]" >&2; exit 2 ;;
esac
