#!/usr/bin/env bash
# Sets up this machine (Debian packages, only when missing), builds everything and runs every test:
# the release build with the Python tests, the C++ tests again under ASan+UBSan, and a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libbenchmark-dev
          python3 python3-dev python3-pytest inspircd anope)
bash scripts/ensure-packages.sh "${packages[@]}"

jobs=$(nproc)
[ "$jobs" -gt 4 ] && jobs=4
fuzz_seconds=${PLOVIK_FUZZ_SECONDS:-20}

echo "== release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== sanitizer build and C++ tests"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPLOVIK_SANITIZE=ON \
      -DPLOVIK_PYTHON=OFF -DPLOVIK_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== fuzz runs (${fuzz_seconds}s each)"
CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVIK_FUZZ=ON \
      -DPLOVIK_TESTS=OFF -DPLOVIK_PYTHON=OFF -DPLOVIK_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
shopt -s nullglob
for target in build/fuzz/fuzz_*; do
  name=${target##*/fuzz_}
  work=$(mktemp -d)
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  echo "-- $name"
  if ! "$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=2048 "$work" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    echo "fuzz target $name failed"
    exit 1
  fi
  tail -n 1 "$work.log"
  rm -rf "$work" "$work.log"
done
echo "all tests passed"
