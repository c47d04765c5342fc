#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
PKGS="g++ cmake ninja-build pkg-config libasio-dev libssl-dev nlohmann-json3-dev libutf8proc-dev libfmt-dev libcrypt-dev googletest libgtest-dev libgmock-dev openssl clang-16 libfuzzer-16-dev irssi weechat-headless tmux python3-irc limnoria"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
fi
