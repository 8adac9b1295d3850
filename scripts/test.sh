#!/usr/bin/env bash
# Builds and runs the whole test suite: unit tests in the developer build, a release build with
# warnings as errors, the same tests under AddressSanitizer and UndefinedBehaviorSanitizer and in
# a clang build, the thread tests under ThreadSanitizer, and the command-line acceptance tests
# against the developer build of tovak. JOBS sets the parallel build and test jobs (default: all
# processors).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}

build() {
  local preset=$1
  shift
  echo "== build: $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "$@"
}

build dev
ctest --preset dev -j "$jobs"

# The release build stays free of warnings; its own folder leaves build/release as configured.
echo "== build: release, warnings as errors"
cmake --preset release -B build/release-werror -DTOVAK_WERROR=ON >/dev/null
cmake --build build/release-werror -j "$jobs"

build asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --preset asan -j "$jobs"

build clang
ctest --preset clang -j "$jobs"

build tsan --target thread_tests
TSAN_OPTIONS=halt_on_error=1 ctest --preset tsan -j "$jobs"

# Debian's interpreter: another python3 earlier on PATH may lack Debian's pytest.
echo "== acceptance tests"
TOVAK_BIN="$PWD/build/dev/bin/tovak" /usr/bin/python3 -m pytest -q -p no:cacheprovider src/Tovak.Cli/tests
