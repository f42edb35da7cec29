#!/bin/sh
# The tool run from a folder whose name no ANSI code page holds, on an image,
# a trace and (batch) a record (--log) named the same way:
#   unicode_names.sh TOOL.exe IMAGE MODE single PORT
#   unicode_names.sh TOOL.exe IMAGE MODE batch PORT,PORT
# Copies TOOL.exe and IMAGE into "Łódź-Gerät-画像-..." (as "Gerät-画像.qlu"), runs
# the flash (a batch starts its children from that folder by its own module
# path) and checks the trace and the record arrived under their names, and
# nothing under another. Exit: the tool's status, or 1 when a file is missing
# or misnamed or the summary is wrong.
# Runs through $T42RM_WINE_RUN (scripts/wine-run) when that is set.
set -u
win() {
  if [ -n "${T42RM_WINE_RUN:-}" ]; then "$T42RM_WINE_RUN" wine "$@"; else wine "$@"; fi
}
tool=$1 image=$2 mode=$3 kind=$4 ports=$5
# One folder per test: the tests may run at the same time.
dir="Łódź-Gerät-画像-$kind-${LC_ALL:-C}"
mkdir -p "$dir" || exit 1
cp "$tool" "$dir/t42rm-upgrade.exe" && cp "$image" "$dir/Gerät-画像.qlu" || exit 1
trace="$dir/Prüf-日本.trace"
log="$dir/Prüf-Łódź-記録.jsonl"
out="$dir/out-$kind.txt"
rm -f "$trace"* "$log" "$out"
if [ "$kind" = single ]; then
  # Without --log: a record makes even one port a batch, whose trace names differ.
  win "$dir/t42rm-upgrade.exe" flash --port "$ports" --mode "$mode" --quiet --trace "$trace" \
    "$dir/Gerät-画像.qlu"
  status=$?
else
  win "$dir/t42rm-upgrade.exe" flash --ports "$ports" --mode "$mode" --json --trace "$trace" \
    --log "$log" "$dir/Gerät-画像.qlu" >"$out"
  status=$?
  cat "$out"
  grep -q '"event":"summary".*"done":2' "$out" || { echo "no summary with both ports done"; exit 1; }
fi
[ "$status" -ne 0 ] && exit "$status"
# A batch writes one trace per port, named after it.
if [ "$kind" = single ]; then traces=$trace; else traces=$(echo "$ports" | sed "s|\([^,]*\),*|$trace.\1 |g"); fi
for t in $traces; do
  [ -s "$t" ] || { echo "no trace written to $t"; ls "$dir"; exit 1; }
done
[ "$kind" = single ] && exit 0
# One record per port, in the file of that name and in no other.
for p in $(echo "$ports" | tr , ' '); do
  grep -q "\"$p\"" "$log" 2>/dev/null || { echo "no record of $p in $log"; ls "$dir"; exit 1; }
done
[ "$(ls "$dir" | grep -c '\.jsonl$')" -eq 1 ] || { echo "a record under another name:"; ls "$dir"; exit 1; }
exit 0
