#!/usr/bin/env bash
# Drives real IRC clients (irssi in tmux, WeeChat headless, python3-irc,
# Limnoria) against the built server on loopback. Usage:
#   bash tests/interop/run.sh [solvane binary]
# The clients come from scripts/deps.sh; each gets a temporary home.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
binary=$(realpath "${1:-$here/../../build/solvane}")
for tool in irssi weechat-headless tmux supybot openssl; do
  command -v "$tool" >/dev/null || { echo "interop: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
# Debian's interpreter: python3-irc lives in its dist-packages.
cd "$here"
PYTHONDONTWRITEBYTECODE=1 exec timeout 170 /usr/bin/python3 scenarios.py "$binary"
