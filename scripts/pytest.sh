#!/bin/sh
# Runs pytest; a run that collects nothing (exit 5) is not a failure.
python="$1"; shift
"$python" -m pytest -q -p no:cacheprovider "$@"
rc=$?
[ "$rc" -eq 5 ] && exit 0
exit "$rc"
