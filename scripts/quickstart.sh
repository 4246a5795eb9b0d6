#!/usr/bin/env bash
# Installs what is missing (Debian packages, as root or through sudo), builds the Python module,
# and runs examples/quickstart.py: two clients meet in a channel, talk and quit, on a loopback
# network (inspircd with anope) that is started for the run and stopped after it.
# Arguments go to the example: --verbose prints every event; --server HOST:PORT [--tls] talks on
# a real network instead.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build's packages are one list shared with the test command; the loopback network's are
# needed only when no --server is given.
lists=(scripts/build-packages.txt)
case " $* " in
  *" --server "*|*" --server="*) ;;
  *) lists+=(scripts/network-packages.txt) ;;
esac
bash scripts/ensure-packages.sh "${lists[@]}"

jobs=${PLOVIK_JOBS:-$(nproc)}
echo "quickstart: building the module in build/quickstart (-j$jobs)"
mkdir -p build/quickstart
if ! cmake -S . -B build/quickstart -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPLOVIK_TESTS=OFF -DPLOVIK_BENCH=OFF -DPython3_EXECUTABLE=/usr/bin/python3 \
      >build/quickstart/configure.log 2>&1; then
  cat build/quickstart/configure.log
  exit 1
fi
# Ninja's own progress: one updating line on a terminal, a line per step elsewhere.
cmake --build build/quickstart --target plovik_client -j "$jobs"

PYTHONPATH="$PWD/build/quickstart/python" exec /usr/bin/python3 examples/quickstart.py "$@"
