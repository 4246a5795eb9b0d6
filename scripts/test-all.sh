#!/usr/bin/env bash
# Sets up this machine (Debian packages, only when missing), builds everything and runs every test:
# the release build with the C++ and Python tests, the C++ tests again under ASan+UBSan, and a
# bounded run of each fuzz target. One line per phase with its time; a build's or a test's own
# output is shown only when it fails (the logs stay in build/logs/).
#
# PLOVIK_JOBS: parallel build and test jobs (default: the cores, at most 4).
# PLOVIK_FUZZ_SECONDS: how long each fuzz target runs (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the build needs (the list the quick start installs too), the loopback network, and what
# only the tests need.
package_lists=(scripts/build-packages.txt scripts/network-packages.txt scripts/test-packages.txt)
# The interpreter that runs pytest (Debian's, where python3-pytest installs it).
pytest_python=/usr/bin/python3

jobs=${PLOVIK_JOBS:-$(nproc)}
[ -n "${PLOVIK_JOBS:-}" ] || [ "$jobs" -le 4 ] || jobs=4
fuzz_seconds=${PLOVIK_FUZZ_SECONDS:-20}
logs=build/logs
started=$SECONDS

elapsed() {
  local s=$(( SECONDS - $1 ))
  if [ "$s" -ge 60 ]; then printf '%dm%02ds' $((s / 60)) $((s % 60)); else printf '%ds' "$s"; fi
}

# [summarize=FUNC] phase NAME LOG COMMAND...: runs COMMAND with its output in LOG; prints NAME,
# then the time (and what FUNC LOG prints); on failure prints the log and stops.
phase() {
  local name=$1 log=$2 t0=$SECONDS
  shift 2
  printf '%-34s' "$name"
  if "$@" >"$log" 2>&1; then
    printf '%7s' "$(elapsed "$t0")"
    [ -n "${summarize:-}" ] && printf '  %s' "$("$summarize" "$log")"
    printf '\n'
  else
    printf '%7s  FAILED\n\n' "$(elapsed "$t0")"
    cat "$log"
    echo
    echo "failed: $name (log: $log)"
    exit 1
  fi
}

# A ctest run, summed up by its own closing line.
run_ctest() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@"
}
ctest_summary() { grep -E 'tests passed|tests failed' "$1" | tail -n 1; }
last_line() { tail -n 1 "$1"; }

t0=$SECONDS
printf '%-34s' "packages"
bash scripts/ensure-packages.sh "${package_lists[@]}" >/tmp/plovik-packages.$$ 2>&1 || {
  echo "FAILED"; cat /tmp/plovik-packages.$$; rm -f /tmp/plovik-packages.$$; exit 1; }
printf '%7s  %s\n' "$(elapsed "$t0")" "$(grep -q '^installing:' /tmp/plovik-packages.$$ &&
  head -n 1 /tmp/plovik-packages.$$ || echo "all installed")"
rm -f /tmp/plovik-packages.$$
mkdir -p "$logs"

# Without pytest the Python tests would not be registered; here that is a failure, not a skip.
if ! "$pytest_python" -c "import pytest" 2>/dev/null; then
  echo "no pytest for $pytest_python: install python3-pytest"
  exit 1
fi

phase "release: configure" "$logs/release-configure.log" \
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPython3_EXECUTABLE=/usr/bin/python3 -DPLOVIK_PYTEST_PYTHON="$pytest_python"
phase "release: build (-j$jobs)" "$logs/release-build.log" cmake --build build/release -j "$jobs"
# The Python tests run on their own below, where their summary shows.
run_release_ctest() { run_ctest build/release -E '^python$'; }
summarize=ctest_summary phase "release: C++ tests" "$logs/release-ctest.log" run_release_ctest

# pytest prints every test (-v) into the log; the summary line and the skipped tests by name are
# shown here, the failures section when something fails. Exit 5 (nothing collected) fails too.
pytest_log=$logs/pytest.log
t0=$SECONDS
printf '%-34s' "python tests"
set +e
PYTHONPATH="$PWD/build/release/python" PYTHONDONTWRITEBYTECODE=1 \
  "$pytest_python" -m pytest -v -rs -p no:cacheprovider tests/python >"$pytest_log" 2>&1
rc=$?
set -e
printf '%7s  %s\n' "$(elapsed "$t0")" "$(grep -E '^=+ .* in [0-9.]+s' "$pytest_log" | tail -n 1 | tr -d '=' |
  sed 's/^ *//; s/ *$//')"
grep -E ' SKIPPED' "$pytest_log" | grep -v '^SKIPPED \[' | sed 's/ *\[ *[0-9]*%\]$//; s/^/    skipped: /' || true
if [ "$rc" -ne 0 ]; then
  echo
  sed -n '/^=* \(FAILURES\|ERRORS\) =*$/,$p' "$pytest_log"
  [ "$rc" -eq 5 ] && echo "pytest collected no tests"
  echo "failed: python tests (exit $rc, log: $pytest_log)"
  exit 1
fi

phase "sanitizers: configure" "$logs/asan-configure.log" \
  cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLOVIK_SANITIZE=ON \
        -DPLOVIK_PYTHON=OFF -DPLOVIK_BENCH=OFF
phase "sanitizers: build (-j$jobs)" "$logs/asan-build.log" cmake --build build/asan -j "$jobs"
run_asan_ctest() { ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan; }
summarize=ctest_summary phase "sanitizers: C++ tests" "$logs/asan-ctest.log" run_asan_ctest

configure_fuzz() {
  CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVIK_FUZZ=ON \
        -DPLOVIK_TESTS=OFF -DPLOVIK_PYTHON=OFF -DPLOVIK_BENCH=OFF
}
phase "fuzz: configure" "$logs/fuzz-configure.log" configure_fuzz
phase "fuzz: build (-j$jobs)" "$logs/fuzz-build.log" cmake --build build/fuzz -j "$jobs"

# fuzz_one NAME: one bounded run from a copy of the corpus, with the extra libFuzzer flags of
# fuzz/NAME.flags (whitespace-separated) when that file exists.
fuzz_one() {
  local name=$1 work flags=()
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  [ -f "fuzz/$name.flags" ] && read -r -d '' -a flags <"fuzz/$name.flags" || true
  local rc=0
  "build/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 \
    "${flags[@]}" "$work" || rc=$?
  rm -rf "$work"
  return "$rc"
}
shopt -s nullglob
for target in build/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  log=$logs/fuzz-$name.log
  summarize=last_line phase "fuzz: $name (${fuzz_seconds}s)" "$log" fuzz_one "$name"
done

echo "all tests passed in $(elapsed "$started")"
