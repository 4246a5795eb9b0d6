#!/usr/bin/env bash
# Installs the Debian packages named in the given list files (one a line, `#` starts a comment)
# that are not installed yet, as root or through sudo, without their recommended packages.
# Installs nothing when every one is there, so a second run is quiet.
set -euo pipefail
wanted=()
for list in "$@"; do
  while read -r line || [ -n "$line" ]; do
    line=${line%%#*}
    for p in $line; do wanted+=("$p"); done
  done <"$list"
done
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
$sudo_cmd apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
