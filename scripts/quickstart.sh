#!/usr/bin/env bash
# Installs what is missing (Debian packages, as root or through sudo), builds the Python module,
# and runs examples/quickstart.py: two clients meet in a channel, talk and quit, on a loopback
# network (inspircd with anope) that is started for the run and stopped after it.
# Arguments go to the example: --server HOST:PORT [--tls] talks on a real network instead.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ python3 python3-dev)
case " $* " in
  *" --server "*|*" --server="*) ;;
  *) packages+=(inspircd anope) ;;
esac
bash scripts/ensure-packages.sh "${packages[@]}"

echo "building the module"
cmake -S . -B build/quickstart -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DPLOVIK_TESTS=OFF -DPLOVIK_BENCH=OFF -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null
if ! cmake --build build/quickstart --target plovik_client >build/quickstart/build.log 2>&1; then
  cat build/quickstart/build.log
  exit 1
fi

PYTHONPATH="$PWD/build/quickstart/python" exec /usr/bin/python3 examples/quickstart.py "$@"
