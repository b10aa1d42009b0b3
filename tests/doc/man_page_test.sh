#!/bin/sh
# The manual page renders with groff without a single warning and has every section a reader
# looks for. Exits 77 (skipped) when groff is not installed.
page=$1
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
exit $status
