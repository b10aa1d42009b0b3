#!/bin/sh
# SPDX-License-Identifier: MIT
# The manual page renders with groff without a single warning, has every section a reader
# looks for and an entry for every option of the command line's tables (the source files given
# after it: entries {"-name", ...option::...}). Exits 77 (skipped) when groff is not installed.
page=$1
shift
if ! command -v groff >/dev/null 2>&1; then
  echo "groff is not installed"
  exit 77
fi
if [ ! -r "$page" ]; then
  echo "cannot read $page"
  exit 1
fi
# groff ends with status 0 after warnings: any text on its error output is a failure.
if ! warnings=$(groff -man -Tutf8 -ww -z "$page" 2>&1); then
  echo "$warnings"
  exit 1
fi
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
status=0
for section in NAME SYNOPSIS DESCRIPTION OPTIONS '"EXIT STATUS"' FILES EXAMPLES '"SEE ALSO"'; do
  if ! grep -qx ".SH $section" "$page"; then
    echo "section $section is missing"
    status=1
  fi
done
# The lines that begin an option's entry: those after .TP or .TQ.
entries=$(awk 'item { print } { item = ($1 == ".TP" || $1 == ".TQ") }' "$page")
names=""
for options_source in "$@"; do
  found=$(grep -o '{"--*[a-z0-9_]*", [a-z_]*option::' "$options_source" |
    sed 's/^{"\(--*[a-z0-9_]*\)".*/\1/')
  if [ -z "$found" ]; then
    echo "no option names found in $options_source"
    exit 1
  fi
  names="$names $found"
done
for name in $names; do
  # Each "-" of the name is "\-" on the page.
  pattern=$(printf '%s' "$name" | sed 's/-/\\\\-/g')
  if ! printf '%s\n' "$entries" | grep -Eq "${pattern}([^a-z0-9_-]|\$)"; then
    echo "option $name has no entry"
    status=1
  fi
done
exit $status
