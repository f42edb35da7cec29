#!/bin/sh
# A batch's children end with their parent, however it ends:
#   job_children.sh TOOL.exe IMAGE PORT,PORT
# Starts a batch of two against silent devices (the children wait for an
# answer), kills the parent with SIGKILL once both children run, and expects
# every child gone within 10 s. The processes are told apart by a folder of
# this run's own, which their command lines name. Exit 0, or 1 with the reason.
set -u
tool=$1 image=$2 ports=$3
dir="job-children-$$"
mkdir -p "$dir" && cp "$tool" "$dir/t42rm-upgrade.exe" || exit 1
running() { pgrep -f -- "$dir.t42rm-upgrade.exe" | grep -vx "$parent" | wc -l; }
parent=0
wine "$dir/t42rm-upgrade.exe" flash --ports "$ports" --mode channel --timeout 60 --quiet "$image" \
  >"$dir/out.txt" 2>&1 &
parent=$!
tries=0
until [ "$(running)" -ge 2 ]; do
  tries=$((tries + 1))
  [ "$tries" -le 200 ] || { echo "the children did not start"; cat "$dir/out.txt"; kill -KILL "$parent"; exit 1; }
  sleep 0.1
done
echo "parent $parent and $(running) children running; killing the parent"
kill -KILL "$parent"
tries=0
while [ "$(running)" -gt 0 ]; do
  tries=$((tries + 1))
  if [ "$tries" -gt 100 ]; then
    echo "children still running 10 s after their parent was killed:"
    pgrep -af -- "$dir.t42rm-upgrade.exe"
    exit 1
  fi
  sleep 0.1
done
echo "every child ended within $((tries / 10)).$((tries % 10)) s"
rm -rf "$dir"
exit 0
