#!/usr/bin/env bash
# Runs the irctest conformance suite against the built server (not part of
# CI; it fetches nothing). Usage:
#   bash scripts/irctest.sh <irctest checkout> [solvane binary] [report.md]
#   IRCTEST_SERVER=inspircd bash scripts/irctest.sh <irctest checkout>   (Debian's InspIRCd, for comparison)
# Needs Debian's python3-pytest (python3-pytest-xdist runs it in parallel).
# The checkout is copied to a temporary directory, so it stays as it is; the
# report names each failure by area, and pytest's output (with the reasons
# for skips) goes beside it as <report>.log.
# Extra pytest arguments go in IRCTEST_ARGS (for example "-k Ping").
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
checkout=$(cd "${1:?usage: irctest.sh <irctest checkout> [solvane binary] [report.md]}" && pwd)
binary=$(realpath "${2:-$src/build/solvane}")
report=${3:-irctest-report.md}
server=${IRCTEST_SERVER:-solvane}
py=/usr/bin/python3  # Debian's interpreter, where python3-pytest lives

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a "$checkout/." "$work/irctest"
cd "$work/irctest"
# Debian 12's pytest/pluggy predate new-style hook wrappers.
"$py" "$src/scripts/irctest_compat.py" .
cp "$src/scripts/irctest_solvane.py" irctest/controllers/solvane.py

# The selection irctest's own Makefile uses for InspIRCd (IRCTEST_MARKERS
# replaces it: "services and not implementation-specific" runs the SASL tests,
# whose accounts the controller adds through REHASH).
markers=${IRCTEST_MARKERS:-"not services and not implementation-specific and not deprecated and not strict"}
jobs=()
if "$py" -c 'import xdist' 2>/dev/null; then jobs=(-n "${IRCTEST_JOBS:-3}"); fi
set +e
SOLVANE_BINARY="$binary" "$py" -m pytest -p no:cacheprovider "${jobs[@]}" \
  --controller="irctest.controllers.$server" -m "$markers" \
  --junitxml="$work/results.xml" -q -rfEs ${IRCTEST_ARGS:-} > "$work/pytest.log" 2>&1
status=$?
set -e
tail -n 3 "$work/pytest.log"
cd - >/dev/null
"$py" "$src/scripts/irctest_report.py" "$work/results.xml" "$server" > "$report"
cp "$work/pytest.log" "$report.log"
echo "report written to $report, pytest's output to $report.log (pytest exit status $status)"
