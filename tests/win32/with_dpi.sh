#!/bin/sh
# Runs a command in a copy of the Wine prefix whose screen has the given DPI:
#   with_dpi.sh DPI COMMAND [ARGS...]
# Wine reads the DPI from the prefix's registry when a program starts, so the
# copy keeps the other tests (which share $WINEPREFIX) at 96. The copy
# hard-links the prefix's files where it can; the registry files, which its
# own wine server rewrites, are real copies. T42RM_DPI tells the test the DPI.
set -u
dpi=$1
shift
[ -n "${WINEPREFIX:-}" ] || { echo "with_dpi.sh: WINEPREFIX is not set" >&2; exit 2; }
copy=$(mktemp -d "${WINEPREFIX%/}.dpi$dpi.XXXXXX") || exit 2
trap 'WINEPREFIX=$copy wineserver -k 2>/dev/null; rm -rf "$copy"' EXIT
if ! cp -al "$WINEPREFIX/." "$copy/" 2>/dev/null; then
  rm -rf "$copy" && mkdir "$copy" && cp -a "$WINEPREFIX/." "$copy/" || exit 2
fi
for reg in "$copy"/*.reg; do
  rm -f "$reg" && cp "$WINEPREFIX/$(basename "$reg")" "$reg" || exit 2
done
export WINEPREFIX=$copy T42RM_DPI=$dpi
# A server that stays up with its output elsewhere: CTest must not wait on the
# pipes of Wine's background services.
wineserver -p >"$copy/wineserver.log" 2>&1
wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
  >>"$copy/wineserver.log" 2>&1 || { echo "with_dpi.sh: cannot set the DPI" >&2; exit 2; }
"$@"
status=$?
exit $status
