#!/usr/bin/env bash
# Runs the QML linter over the module's files and fails on every finding that the suppression
# list does not name. Findings are matched as one line each:
#   <file>:<line>:<column>: <message> | <source line>
# Usage: qmllint_check.sh <suppression list> <source dir> <qmllint> <qmllint arguments and files...>
set -uo pipefail
suppressions=$1
source_dir=$2
qmllint=$3
shift 3

cd "$source_dir" || exit 2
output=$("$qmllint" "$@" 2>&1)
status=$?

findings=$(printf '%s\n' "$output" | awk '
  /^(Warning|Error): / { if (f != "") print f; f = substr($0, index($0, " ") + 1); source = 1; next }
  /^Info: / { if (f != "") print f; f = ""; source = 0; next }
  source == 1 { sub(/^[ \t]+/, ""); f = f " | " $0; source = 0; next }
  END { if (f != "") print f }')

patterns=$(grep -v -E '^[[:space:]]*(#|$)' "$suppressions")
[ -n "$patterns" ] || patterns='^$'  # an empty list suppresses nothing
unlisted=$(printf '%s\n' "$findings" | grep -v -E -e "$patterns" | grep -v '^$')

total=$(printf '%s\n' "$findings" | grep -c -v '^$')
if [ -n "$unlisted" ]; then
  echo "qmllint findings not in $suppressions:"
  printf '%s\n' "$unlisted"
  exit 1
fi
if [ "$total" -eq 0 ] && [ "$status" -ne 0 ]; then
  # A failure without findings: the linter itself did not run.
  printf '%s\n' "$output"
  exit 1
fi
echo "qmllint: $total findings, all of them listed in $suppressions"
