#!/usr/bin/env bash
# Line coverage of the fuzz targets over their corpora: builds a copy of the
# fuzz build with clang's source-based coverage, replays every corpus once and
# prints llvm-cov's per-file report for each target and for all of them
# together.
#
#   scripts/fuzz-coverage.sh              every target, over fuzz/corpus/<name>
#   scripts/fuzz-coverage.sh NAME=DIR...  the named targets over other corpora
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/fuzz-cov
out=$build/profiles
jobs=${PLOVIK_JOBS:-3}
# The harnesses and the system headers are not what is measured.
ignore="^(/usr/|$(pwd)/fuzz/)"

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPLOVIK_FUZZ=ON \
      -DPLOVIK_TESTS=OFF -DPLOVIK_PYTHON=OFF -DPLOVIK_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="-fprofile-instr-generate -fcoverage-mapping" \
      -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

declare -a pairs=("$@")
if [ ${#pairs[@]} -eq 0 ]; then
  for corpus in fuzz/corpus/*/; do
    name=$(basename "$corpus")
    [ -x "$build/fuzz_$name" ] && pairs+=("$name=$corpus")
  done
fi

rm -rf "$out"
mkdir -p "$out"
objects=()
for pair in "${pairs[@]}"; do
  name=${pair%%=*}
  corpus=${pair#*=}
  binary=$build/fuzz_$name
  # -runs=0 runs every input of the corpus once and stops.
  LLVM_PROFILE_FILE="$out/$name.profraw" "$binary" -runs=0 -rss_limit_mb=4096 "$corpus" >"$out/$name.log" 2>&1
  llvm-profdata-14 merge -sparse "$out/$name.profraw" -o "$out/$name.profdata"
  echo "== $name ($(ls "$corpus" | wc -l) inputs)"
  llvm-cov-14 report "$binary" -instr-profile="$out/$name.profdata" -ignore-filename-regex="$ignore"
  objects+=(-object "$binary")
done

llvm-profdata-14 merge -sparse "$out"/*.profraw -o "$out/all.profdata"
echo "== all targets"
llvm-cov-14 report "${objects[@]}" -instr-profile="$out/all.profdata" -ignore-filename-regex="$ignore"
