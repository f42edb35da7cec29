#!/bin/sh
# Both Windows programs under Wine, one on each end of a cable:
#   sim_and_tool.sh SIM.exe TOOL.exe SIM-PORT TOOL-PORT MODE IMAGE
# t42rm-sim.exe opens SIM-PORT; once it has (its "port:" line), t42rm-upgrade.exe
# flashes IMAGE through TOOL-PORT. Exit 0 when the upgrade is done and the
# simulator accepted it; otherwise the tool's status, or the simulator's.
# Each runs through $T42RM_WINE_RUN (scripts/wine-run) when that is set.
set -u
win() {
  if [ -n "${T42RM_WINE_RUN:-}" ]; then "$T42RM_WINE_RUN" wine "$@"; else wine "$@"; fi
}
sim=$1 tool=$2 simPort=$3 toolPort=$4 mode=$5 image=$6
out=$(mktemp)
trap 'rm -f "$out"' EXIT
win "$sim" --port "$simPort" --mode "$mode" >"$out" &
simPid=$!
tries=0
until grep -q '^port:' "$out"; do
  tries=$((tries + 1))
  if [ "$tries" -gt 200 ] || ! kill -0 "$simPid" 2>/dev/null; then
    cat "$out"
    echo "the simulator did not open $simPort"
    exit 1
  fi
  sleep 0.1
done
win "$tool" flash --port "$toolPort" --mode "$mode" --quiet "$image"
toolStatus=$?
wait "$simPid"
simStatus=$?
cat "$out"
[ "$toolStatus" -ne 0 ] && exit "$toolStatus"
exit "$simStatus"
