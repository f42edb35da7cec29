#!/bin/busybox sh
# /init of the QEMU guest that scripts/real-drivers boots: loads the kernel's
# USB serial drivers, makes a USB gadget loop, and runs the tool against the
# simulator through /dev/ttyS1 (8250 UART), /dev/ttyUSB0 (ftdi_sio) and
# /dev/ttyACM0 (cdc-acm, the gadget's host side).
#
# Talks to the host over the console (ttyS0):
#   guest -> host  "@@SIM DEV ARGS..."   start t42rm-sim on DEV's host side; host answers "go"
#                  "@@VERDICT DEV"       wait for that simulator; answer "verdict STATUS LINE"
#                  "@@STOPSIM DEV"       end it; answer "go"
#                  "@@UNPLUG-DURING DEV K"  the host unplugs DEV once the sim has taken
#                                        block K-1 and block K is on its way; answer "go"
#                  "@@UNPLUG DEV" / "@@PLUG DEV"  QMP device_del / device_add; answer "go"
#                  "@@MARK NAME" / "@@LINES DEV NAME"  start / judge a modem-line window
#                  "@@EXITED"            the tool under test just ended
#   "CHECK NAME ok|FAIL SECONDS DETAIL" lines are results; "@@END" ends the run.
/bin/busybox --install -s /bin
export PATH=/bin:/t42rm/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t debugfs debugfs /sys/kernel/debug
mkdir -p /tmp && mount -t tmpfs tmp /tmp
stty -echo </dev/console 2>/dev/null
exec </dev/console >/dev/console 2>&1

IMG=/t42rm/image.qlu     # three 8 KiB data blocks: about 3.5 s on the line
upgrade() { t42rm-upgrade "$@"; }
sim() { t42rm-sim "$@"; }
probe() { guest_link_probe "$@"; }

ask() {  # host command; prints the host's one-line answer
  echo "@@$*" >/dev/console
  read -r answer
  echo "$answer"
}
now() { cut -d' ' -f1 /proc/uptime; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
check() {  # name ok|FAIL start detail...
  name=$1 result=$2 start=$3
  shift 3
  echo "CHECK $name $result $(since "$start") $*"
}
wait_for() {  # file pattern seconds: wait until pattern is in file
  n=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    n=$((n + 1))
    [ $n -gt $(($3 * 20)) ] && return 1
    sleep 0.05
  done
}
wait_dev() {  # path seconds
  n=0
  while [ ! -e "$1" ]; do
    n=$((n + 1))
    [ $n -gt $(($2 * 20)) ] && return 1
    sleep 0.05
  done
}

echo "guest: $(uname -r), init at $(now) s, loading drivers"
for m in usbmon xhci_pci ftdi_sio cdc_acm dummy_hcd libcomposite usb_f_acm; do
  modprobe $m || echo "guest: modprobe $m failed"
done
mount -t configfs configfs /sys/kernel/config
echo "guest: drivers loaded at $(now) s: $(cut -d' ' -f1 /proc/modules | tr '\n' ' ')"

# The gadget: one ACM function on the dummy controller. Its device side is
# /dev/ttyGS0; bound, the host side appears as /dev/ttyACMn.
G=/sys/kernel/config/usb_gadget/g1
mkdir -p $G/strings/0x409 $G/configs/c.1/strings/0x409 $G/functions/acm.usb0
echo 0x1d6b >$G/idVendor
echo 0x0104 >$G/idProduct
echo T42RM-bench >$G/strings/0x409/product
echo 0001 >$G/strings/0x409/serialnumber
echo acm >$G/configs/c.1/strings/0x409/configuration
ln -s $G/functions/acm.usb0 $G/configs/c.1/
gadget_plug() { echo dummy_udc.0 >$G/UDC; }
gadget_unplug() { echo "" >$G/UDC; }
gadget_plug
wait_dev /dev/ttyUSB0 20 || echo "guest: no /dev/ttyUSB0"
wait_dev /dev/ttyACM0 20 || echo "guest: no /dev/ttyACM0"
wait_dev /dev/ttyGS0 5 || echo "guest: no /dev/ttyGS0"
ls /dev/ttyS1 /dev/ttyUSB0 /dev/ttyACM0 /dev/ttyGS0 >/dev/null 2>&1 || dmesg | tail -n 20

# usbmon text of every bus: SET_CONTROL_LINE_STATE requests (21 22 VALUE) of cdc-acm.
cat /sys/kernel/debug/usb/usbmon/0u >/tmp/usbmon.txt &
USBMON=$!

# --- A whole upgrade through a device whose simulator runs on the host side.
host_upgrade() {  # check-name dev port
  start=$(now)
  [ "$(ask SIM "$2" --mode channel)" = go ] || { check "$1" FAIL "$start" "host could not start the simulator"; return; }
  upgrade flash --port "$3" --timeout 10 --quiet "$IMG" >/tmp/out.txt 2>&1
  status=$?
  verdict=$(ask VERDICT "$2")
  if [ $status -eq 0 ] && [ "${verdict%% *}" = "verdict" ] && [ "$(echo "$verdict" | cut -d' ' -f2)" = 0 ]; then
    check "$1" ok "$start" "exit 0; $(tail -n1 /tmp/out.txt); simulator: ${verdict#verdict 0 }"
  else
    check "$1" FAIL "$start" "exit $status: $(tail -n2 /tmp/out.txt | tr '\n' ' '); simulator: $verdict"
  fi
}

# --- The dialog's link code on a real driver; the host judges the line trace.
link_lines() {  # check-name dev port
  start=$(now)
  ask MARK "$1" >/dev/null
  probe "$3" >/tmp/probe.txt 2>&1
  status=$?
  ask LINES "$2" "$1" >/dev/null
  if [ $status -eq 0 ]; then
    check "$1" ok "$start" "$(tr '\n' ';' </tmp/probe.txt)"
  else
    check "$1" FAIL "$start" "exit $status: $(tr '\n' ';' </tmp/probe.txt)"
  fi
}

# --- The tool with the line cut under it. The tool's exit is told to the
# host at once, which times it against its unplug.
judge_cut() {  # check-name start status expected-text
  if [ "$3" -eq 5 ] && grep -q "$4" /tmp/out.txt; then
    check "$1" ok "$2" "exit 5: $(grep -o 't42rm-upgrade: .*' /tmp/out.txt | tail -n1)"
  else
    check "$1" FAIL "$2" "exit $3 (want 5 and '$4'): $(tail -n3 /tmp/out.txt | tr '\n' ' ')"
  fi
}

host_cut_during_block() {  # check-name dev port
  start=$(now)
  ask SIM "$2" --mode channel --verbose >/dev/null
  ask UNPLUG-DURING "$2" 1 >/dev/null
  upgrade flash --port "$3" --timeout 10 "$IMG" >/tmp/out.txt 2>&1
  status=$?
  echo "@@EXITED" >/dev/console
  ask STOPSIM "$2" >/dev/null
  judge_cut "$1" "$start" $status "went away during block 2 of 3"
}

host_cut_before_answer() {  # check-name dev port
  start=$(now)
  # No simulator: the start frame goes out and nobody answers.
  upgrade flash --port "$3" --timeout 10 "$IMG" >/tmp/out.txt 2>&1 &
  tool=$!
  sleep 1
  ask UNPLUG "$2" >/dev/null
  wait $tool
  status=$?
  echo "@@EXITED" >/dev/console
  judge_cut "$1" "$start" $status "after the start frame"
}

echo "guest: checks start"

# 8250 UART: /dev/ttyS1, its host side a pseudo-terminal.
host_upgrade uart-upgrade uart /dev/ttyS1
link_lines uart-lines uart /dev/ttyS1

# FTDI converter: QEMU's usb-serial, driven by ftdi_sio.
wait_dev /dev/ttyUSB0 30 || echo "guest: still no /dev/ttyUSB0"
host_upgrade ftdi-upgrade ftdi /dev/ttyUSB0
link_lines ftdi-lines ftdi /dev/ttyUSB0
host_cut_during_block ftdi-unplug-mid-block ftdi /dev/ttyUSB0
ask PLUG ftdi >/dev/null
wait_dev /dev/ttyUSB0 10
host_cut_before_answer ftdi-unplug-before-answer ftdi /dev/ttyUSB0
ask PLUG ftdi >/dev/null

# CDC-ACM: the simulator on the gadget's device side, the tool on the host
# side, no relay. The gadget keeps 9600 baud; the simulator says so and goes on.
gadget_upgrade() {  # check-name
  start=$(now)
  sim --port /dev/ttyGS0 --mode channel --timeout 20 >/tmp/sim.txt 2>/tmp/sim.err &
  simpid=$!
  wait_for /tmp/sim.txt "^port:" 5
  upgrade flash --port /dev/ttyACM0 --timeout 10 --quiet "$IMG" >/tmp/out.txt 2>&1
  status=$?
  wait $simpid
  simstatus=$?
  note=$(grep -o "is not a UART.*" /tmp/sim.err)
  if [ $status -eq 0 ] && [ $simstatus -eq 0 ] && [ -n "$note" ]; then
    check "$1" ok "$start" "exit 0; $(tail -n1 /tmp/out.txt); simulator on ttyGS0: $(tail -n1 /tmp/sim.txt); it said: $note"
  else
    check "$1" FAIL "$start" "exit $status, simulator $simstatus: $(tail -n2 /tmp/out.txt | tr '\n' ' ') / $(cat /tmp/sim.txt /tmp/sim.err | tr '\n' ' ')"
  fi
}
gadget_upgrade acm-upgrade

acm_lines() {
  start=$(now)
  mark=$(wc -l </tmp/usbmon.txt)
  probe /dev/ttyACM0 >/tmp/probe.txt 2>&1
  status=$?
  sleep 0.2
  # SET_CONTROL_LINE_STATE: bmRequestType 21, bRequest 22, wValue bit 0 DTR, bit 1 RTS.
  seq=$(tail -n +$((mark + 1)) /tmp/usbmon.txt | awk '$5 == "s" && $6 == "21" && $7 == "22" { printf "%s ", $8 }')
  # RTS on while open; DTR cleared (RTS still on: 0002) before the close drops both (0000).
  ok=FAIL
  case " $seq" in *" 0002 0000 "*) [ $status -eq 0 ] && ok=ok ;; esac
  check acm-lines $ok "$start" "SET_CONTROL_LINE_STATE values: ${seq:-none}; $(tr '\n' ';' </tmp/probe.txt)"
}
acm_lines

gadget_cut() {  # check-name when(during|before) expected
  start=$(now)
  simpid=
  if [ "$2" = during ]; then
    sim --port /dev/ttyGS0 --mode channel --timeout 20 --verbose >/tmp/sim.txt 2>/tmp/sim.err &
    simpid=$!
    wait_for /tmp/sim.txt "^port:" 5
    upgrade flash --port /dev/ttyACM0 --timeout 10 "$IMG" >/tmp/out.txt 2>&1 &
    tool=$!
    wait_for /tmp/sim.err "block 0: crc" 10
    sleep 0.3
  else
    # No simulator: the start frame goes out and nobody answers.
    upgrade flash --port /dev/ttyACM0 --timeout 10 "$IMG" >/tmp/out.txt 2>&1 &
    tool=$!
    sleep 1
  fi
  cut=$(now)
  gadget_unplug
  wait $tool
  status=$?
  took=$(since "$cut")
  [ -n "$simpid" ] && { kill $simpid 2>/dev/null; wait $simpid 2>/dev/null; }
  judge_cut "$1" "$start" $status "$3"
  within=$(awk -v t="$took" 'BEGIN { print (t <= 2.0) ? "ok" : "FAIL" }')
  check "$1-exit-time" "$within" "$cut" "the tool ended ${took} s after the unbind (at most 2 s)"
  gadget_plug
  wait_dev /dev/ttyACM0 10
}
gadget_cut acm-unplug-mid-block during "went away during block 2 of 3"
gadget_cut acm-unplug-before-answer before "after the start frame"

# The station: the gadget plugged, unplugged and plugged again. Each plug is
# upgraded once; the record names each; nothing hangs; no descriptor of the
# station's processes is left on a port that went away.
station_replug() {
  start=$(now)
  gadget_unplug
  sleep 0.5
  rm -f /tmp/record.jsonl
  sim --port /dev/ttyGS0 --mode channel --timeout 30 >/tmp/sim1.txt 2>&1 &
  sim1=$!
  upgrade station --ports-matching '/dev/ttyACM*' --log /tmp/record.jsonl --timeout 10 "$IMG" >/tmp/station.txt 2>&1 &
  station=$!
  sleep 1
  gadget_plug
  wait $sim1
  s1=$?
  wait_for /tmp/record.jsonl '"result"' 10
  first=$(ls /dev/ttyACM* 2>/dev/null | tr '\n' ' ')
  gadget_unplug
  sleep 1.5
  leftover=$(ls -l /proc/$station/fd /proc/[0-9]*/fd 2>/dev/null | grep -c ttyACM)
  sim --port /dev/ttyGS0 --mode channel --timeout 30 >/tmp/sim2.txt 2>&1 &
  sim2=$!
  gadget_plug
  wait $sim2
  s2=$?
  n=0
  while [ "$(grep -c '"result"' /tmp/record.jsonl 2>/dev/null)" -lt 2 ] && [ $n -lt 100 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  second=$(ls /dev/ttyACM* 2>/dev/null | tr '\n' ' ')
  sleep 2  # a port left plugged in must not be upgraded again
  # SIGTERM (exit 143): a job started in the background of a script has
  # SIGINT ignored, as a shell's background jobs do.
  kill -TERM $station
  n=0
  while kill -0 $station 2>/dev/null && [ $n -lt 50 ]; do
    sleep 0.1
    n=$((n + 1))
  done
  hung=no
  kill -0 $station 2>/dev/null && { hung=yes; kill -KILL $station; }
  wait $station
  sstatus=$?
  records=$(grep -c '"result":"done"' /tmp/record.jsonl 2>/dev/null)
  ports=$(grep -o '"port":"[^"]*"' /tmp/record.jsonl | tr '\n' ' ')
  if [ $s1 -eq 0 ] && [ $s2 -eq 0 ] && [ "$records" = 2 ] && [ "$(wc -l </tmp/record.jsonl)" = 2 ] &&
    [ $hung = no ] && { [ $sstatus -eq 0 ] || [ $sstatus -eq 143 ]; } && [ "$leftover" = 0 ]; then
    check station-replug ok "$start" "2 plugs, 2 records done: $ports; ports seen: $first/ $second; station exit $sstatus after SIGTERM; descriptors left on the unplugged port: 0"
  else
    check station-replug FAIL "$start" "simulators $s1/$s2, done records $records, lines $(wc -l </tmp/record.jsonl 2>/dev/null), hung $hung, station exit $sstatus, descriptors left $leftover: $(tail -n3 /tmp/station.txt | tr '\n' ' ') $(cat /tmp/record.jsonl)"
  fi
}
station_replug

kill $USBMON 2>/dev/null
echo "@@END"
poweroff -f
