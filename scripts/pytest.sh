#!/bin/sh
# Runs pytest with the given interpreter. Every non-zero exit fails, "no tests collected" (5) too:
# it means test discovery broke.
python="$1"; shift
exec "$python" -m pytest -q -rs -p no:cacheprovider "$@"
