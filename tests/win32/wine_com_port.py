#!/usr/bin/env python3
"""Runs a Windows program under Wine with a pseudo-terminal mapped to a COM port.

    wine_com_port.py COM8 --echo -- wine prog.exe ...
    wine_com_port.py COM7 --sim /path/t42rm-sim [sim options] -- wine t42rm-upgrade.exe ...
    wine_com_port.py COM9 --expect-exit 3 -- wine t42rm-upgrade.exe ...   (nothing mapped)
    wine_com_port.py COM21 --bridge COM22 -- sh -c '...'   (two ports, one cable)
    wine_com_port.py COM31,COM32 --sim /path/t42rm-sim ... -- ...   (a simulator on each)

The COM port is a `comN` link in the Wine prefix's dosdevices folder
($WINEPREFIX, which must exist). With --echo this script holds the master end
of a new pseudo-terminal and sends back every byte it reads. With --sim it
starts the Linux simulator, which makes its own pseudo-terminal and prints
'port: PATH' first, and checks its verdict: the script's exit status is the
program's, and 100 + the simulator's when the program succeeded but the
simulator did not accept the upgrade (or --sim-status says otherwise; 'any'
takes whatever it says);
with --expect-exit, 0 when the program's status is the one given, else 1.
The line is left at the system's defaults: setting it up is the program's job.
"""
import argparse
import os
import select
import signal
import subprocess
import sys
import threading
import time


def link_port(com, tty):
    prefix = os.environ.get("WINEPREFIX")
    if not prefix or not os.path.isdir(os.path.join(prefix, "dosdevices")):
        sys.exit("WINEPREFIX must name an existing Wine prefix")
    link = os.path.join(prefix, "dosdevices", com.lower())
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(tty, link)
    return link


def echo(master, stop):
    while not stop.is_set():
        ready, _, _ = select.select([master], [], [], 0.1)
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:
            continue  # EIO while no client has the slave open
        while data:
            n = os.write(master, data)
            data = data[n:]


def bridge(a, b, stop):
    """Carries bytes between two masters both ways: a null-modem cable."""
    peer = {a: b, b: a}
    while not stop.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.1)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue  # EIO while nobody has that end open
            while data:
                n = os.write(peer[fd], data)
                data = data[n:]


def main():
    argv = sys.argv[1:]
    if "--" not in argv:
        sys.exit(__doc__)
    split = argv.index("--")
    ours, command = argv[:split], argv[split + 1:]
    parser = argparse.ArgumentParser()
    parser.add_argument("com")
    parser.add_argument("--echo", action="store_true")
    parser.add_argument("--bridge", metavar="COM",
                        help="a second COM port joined to the first by a null-modem cable")
    parser.add_argument("--sim")
    parser.add_argument("--sim-status", default="0",
                        help="the simulator's expected exit status, or 'any' when the "
                             "program's own status is the whole verdict")
    parser.add_argument("--interrupt-after", type=float,
                        help="send the program SIGINT (Ctrl-C to a Wine console program) after SECONDS")
    parser.add_argument("--forbid", action="append", default=[],
                        help="fail when the program's stderr holds this text")
    parser.add_argument("--expect-exit", type=int,
                        help="succeed (0) when the program ends with this status, else fail (1)")
    args, sim_args = parser.parse_known_args(ours)

    link = second = None
    sims, links = [], []
    stop = threading.Event()
    try:
        if args.bridge:
            ends = [os.openpty(), os.openpty()]
            link = link_port(args.com, os.ttyname(ends[0][1]))
            second = link_port(args.bridge, os.ttyname(ends[1][1]))
            threading.Thread(target=bridge, args=(ends[0][0], ends[1][0], stop), daemon=True).start()
        elif not args.echo and not args.sim:
            pass  # nothing behind the port: the program finds it missing
        elif args.echo:
            master, slave = os.openpty()
            link = link_port(args.com, os.ttyname(slave))
            # The slave stays open here so that the master does not read EIO
            # before the program has opened its end; its modes are not touched.
            threading.Thread(target=echo, args=(master, stop), daemon=True).start()
        else:
            for com in args.com.split(","):
                sim = subprocess.Popen([args.sim] + sim_args, stdout=subprocess.PIPE, text=True)
                sims.append(sim)
                first = sim.stdout.readline().strip()
                if not first.startswith("port: "):
                    sys.exit("simulator did not start: " + first)
                links.append(link_port(com, first[len("port: "):]))
        started = time.monotonic()
        program = subprocess.Popen(command, stderr=subprocess.PIPE)
        errors = []
        reader = threading.Thread(target=lambda: errors.append(program.stderr.read()), daemon=True)
        reader.start()
        if args.interrupt_after is not None:
            try:
                program.wait(timeout=args.interrupt_after)
            except subprocess.TimeoutExpired:
                program.send_signal(signal.SIGINT)
        status = program.wait()
        reader.join()
        err = b"".join(errors).decode("utf-8", "replace")
        sys.stderr.write(err)
        ran = "the program ended with %d after %.1f s, %d bytes on stderr" % (
            status, time.monotonic() - started, len(err))
        for text in args.forbid:
            if text in err:
                print("the program wrote %r" % text)
                status = status or 1
        for sim in sims:
            try:
                # After a failed program the simulator may wait for a frame
                # that never comes: its verdict is not worth long.
                out, _ = sim.communicate(timeout=30 if status == 0 else 5)
            except subprocess.TimeoutExpired:
                sim.kill()
                out, _ = sim.communicate()
            verdict = out.strip().splitlines()[-1:] or ["(no verdict)"]
            print("t42rm-sim:", verdict[0], "(exit %d)" % sim.returncode)
            if status == 0 and args.sim_status != "any" and sim.returncode != int(args.sim_status):
                print("the simulator did not give the expected verdict")
                status = 100 + sim.returncode
        if args.expect_exit is not None:
            if status != args.expect_exit:
                print(ran)
                print("exit status %d, expected %d" % (status, args.expect_exit))
                return 1
            return 0
        return status
    finally:
        stop.set()
        for sim in sims:
            if sim.poll() is None:
                sim.kill()
        for path in [link, second] + links:
            if path and os.path.lexists(path):
                os.unlink(path)


if __name__ == "__main__":
    sys.exit(main())
