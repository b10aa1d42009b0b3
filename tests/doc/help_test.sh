#!/bin/sh
# SPDX-License-Identifier: MIT
# zabrel --help (the tool given first) ends with status 0, writes nothing on standard error,
# and has an entry (a line "  -name ..." or "  -x value, -name ...") for every option of the
# command line's tables (the source files given after it).
tool=$1
shift
errors=$(mktemp)
help=$("$tool" --help 2>"$errors")
code=$?
status=0
if [ $code -ne 0 ]; then
  echo "--help ended with status $code"
  status=1
fi
if [ -s "$errors" ]; then
  cat "$errors"
  status=1
fi
rm -f "$errors"
for options_source in "$@"; do
  names=$(grep -o '{"--*[a-z0-9_]*", [a-z_]*option::' "$options_source" |
    sed 's/^{"\(--*[a-z0-9_]*\)".*/\1/')
  if [ -z "$names" ]; then
    echo "no option names found in $options_source"
    exit 1
  fi
  for name in $names; do
    if ! printf '%s\n' "$help" | grep -Eq -e "^  ([^ ]+( [^ ,]+)?, )?${name}([ ,]|\$)"; then
      echo "option $name has no entry in --help"
      status=1
    fi
  done
done
exit $status
