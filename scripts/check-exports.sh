#!/bin/sh
# Fails unless the extension module's only defined dynamic symbol is PyInit_plovik_client.
set -eu
module="$1"
symbols=$(nm -D --defined-only "$module" | awk '{print $NF}')
if [ "$symbols" != "PyInit_plovik_client" ]; then
  echo "$module exports more than PyInit_plovik_client:"
  echo "$symbols" | grep -vx PyInit_plovik_client | head -n 40
  exit 1
fi
