"""The bash completions, run as bash runs them: the generated script sourced
into a bash, COMP_WORDS set, the completion function called."""
import glob
import os
import shlex
import stat
import subprocess
import unittest

import cli_help
import make_completion
from support import BIN_DIR, GENERATED_DIR, help_text, options_in, subcommands, temp_dir

# What `t42rm-upgrade ports` prints: device, description, by-id link.
FAKE_PORTS = """\
/dev/ttyS0    (no description)
/dev/ttyUSB0  FT232R USB UART (FTDI)  /dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0
/dev/ttyUSB1  CP2102 USB to UART Bridge Controller (Silicon Labs)
"""
BY_ID_LINKS = sorted(glob.glob("/dev/serial/by-id/*"))
# Descriptions anyone can set on an adapter: words that look like devices,
# patterns the shell would expand, a quote.
HOSTILE_PORTS = """/dev/ttyUSB7  * /dev/sda ? /dev/* evil"quote $(touch pwned)
/dev/ttyACM0  ../../etc/passwd /dev/serial/by-id/forged
"""


def complete(program, words, cwd, program_path=None, script=None):
    """COMPREPLY for the command line `words` (the last word is being typed)."""
    script = script or os.path.join(GENERATED_DIR, "completions", program)
    function = "_" + program.replace("-", "_")
    words = [program_path or program] + words
    line = (f"source {shlex.quote(script)}; COMP_WORDS=({' '.join(shlex.quote(w) for w in words)}); "
            f"COMP_CWORD={len(words) - 1}; {function}; printf '%s\\n' \"${{COMPREPLY[@]}}\"")
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", line], cwd=cwd, capture_output=True,
                       text=True, timeout=30)
    if r.returncode != 0 or r.stderr:
        raise AssertionError(f"bash failed: {r.returncode} {r.stderr}")
    return sorted(w for w in r.stdout.split("\n") if w)


class Completion(unittest.TestCase):
    def setUp(self):
        self.dir = temp_dir(self)
        for name in ("fw.qlb", "OLD.QLB", "mod.exx", "chan.qlu", "notes.txt", "trace.log"):
            open(os.path.join(self.dir, name), "w").close()
        os.mkdir(os.path.join(self.dir, "images"))
        # A t42rm-upgrade beside the one completed answers `ports` with a known list.
        self.fake_bin = os.path.join(self.dir, "bin")
        os.mkdir(self.fake_bin)
        fake = os.path.join(self.fake_bin, "t42rm-upgrade")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n[ \"$1\" = ports ] && cat <<'END'\n" + FAKE_PORTS + "END\n")
        os.chmod(fake, os.stat(fake).st_mode | stat.S_IXUSR)

    def test_offers_every_subcommand_of_help(self):
        subs = subcommands(help_text("t42rm-upgrade"))
        self.assertIn("flash", subs)
        self.assertEqual(complete("t42rm-upgrade", [""], self.dir), sorted(subs))

    def test_offers_every_option_of_each_subcommand(self):
        for sub in subcommands(help_text("t42rm-upgrade")):
            with self.subTest(subcommand=sub):
                wanted = {o for o in options_in(help_text("t42rm-upgrade", sub)) if o.startswith("--")}
                offered = set(complete("t42rm-upgrade", [sub, "--"], self.dir))
                self.assertEqual(offered, wanted)
        wanted = {o for o in options_in(help_text("t42rm-sim")) if o.startswith("--")}
        self.assertEqual(set(complete("t42rm-sim", ["--"], self.dir)), wanted)

    def test_cases(self):
        ports = self.fake_bin + "/t42rm-upgrade"
        images = ["OLD.QLB", "bin", "chan.qlu", "fw.qlb", "images", "mod.exx"]
        cases = [  # program, words, expected COMPREPLY, path typed for the program
            ("t42rm-upgrade", ["fl"], ["flash"], None),
            ("t42rm-upgrade", ["--v"], ["--version"], None),
            ("t42rm-upgrade", ["flash", "--mode", ""], ["boot", "channel", "firmware", "module"], None),
            ("t42rm-upgrade", ["flash", "--mode", "c"], ["channel"], None),
            ("t42rm-upgrade", ["flash", "--mode", "=", "f"], ["firmware"], None),
            ("t42rm-upgrade", ["check", "--mode", "boot", ""], images, None),
            ("t42rm-upgrade", ["flash", "--port", "/dev/ttyUSB0", ""], images, None),
            ("t42rm-upgrade", ["flash", "--trace", "tr"], ["trace.log"], None),
            ("t42rm-upgrade", ["demo", "--trace", ""], images + ["notes.txt", "trace.log"],
             None),
            ("t42rm-upgrade", ["flash", "--timeout", ""], [], None),
            ("t42rm-upgrade", ["ports", ""], [], None),
            # The first column only; by-id links are those that exist here.
            ("t42rm-upgrade", ["flash", "--port", ""],
             ["/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1"] + BY_ID_LINKS, ports),
            ("t42rm-upgrade", ["flash", "--port", "/dev/ttyU"], ["/dev/ttyUSB0", "/dev/ttyUSB1"], ports),
            ("t42rm-sim", ["--mode", ""], ["boot", "channel", "firmware", "module"], None),
            ("t42rm-sim", ["--port", "/dev/ttyS"], ["/dev/ttyS0"], self.fake_bin + "/t42rm-sim"),
            ("t42rm-sim", ["--save", "no"], ["notes.txt"], None),
        ]
        for program, words, expected, path in cases:
            with self.subTest(words=" ".join(words)):
                self.assertEqual(complete(program, words, self.dir, path), sorted(expected))

    def test_descriptions_never_become_ports(self):
        fake = os.path.join(self.fake_bin, "t42rm-upgrade")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n[ \"$1\" = ports ] && cat <<'END'\n" + HOSTILE_PORTS + "END\n")
        offered = complete("t42rm-upgrade", ["flash", "--port", ""], self.dir, fake)
        self.assertEqual(offered, sorted(["/dev/ttyACM0", "/dev/ttyUSB7"] + BY_ID_LINKS))
        self.assertFalse(os.path.exists(os.path.join(self.dir, "pwned")))

    def test_real_port_list_or_device_paths(self):
        # On this machine: whatever the real `ports` lists, all under /dev.
        offered = complete("t42rm-upgrade", ["flash", "--port", ""], self.dir,
                           os.path.join(BIN_DIR, "t42rm-upgrade"))
        self.assertTrue(offered)
        for p in offered:
            with self.subTest(port=p):
                self.assertTrue(p.startswith("/dev/"), p)


# Options the programs may grow: a comma list of ports, a log file, a word list.
STATION_HELP = """\
Runs a station.
Usage: t42rm-upgrade station [OPTIONS] IMAGE

Positionals:
  IMAGE TEXT REQUIRED         Image file (.qlb)

Options:
  -h,--help                   Print this help message and exit
  --ports PORT,...            Serial devices, comma-separated
  --log FILE                  Append one line per device to FILE
  --mode MODE                 batch|loop (default batch)
  --ports-matching GLOB       Every port whose name matches GLOB
"""
TOP_HELP = """\
Upgrades.
Usage: t42rm-upgrade [OPTIONS] SUBCOMMAND

Options:
  -h,--help                   Print this help message and exit

Subcommands:
  station                     Runs a station
"""


class GeneratedForNewOptions(unittest.TestCase):
    def test_value_kinds(self):
        cases = [  # type text, help, kind
            ("PORT", "Serial device", "ports"),
            ("PORT,...", "Serial devices", "portlist"),
            ("PORTS", "Serial devices", "portlist"),
            ("A,B,...", "Several serial devices at once: A,B,C", "portlist", "--ports"),
            ("PATTERN", "Only ports whose path matches", "none", "--ports-matching"),
            ("TEXT", "Ports, comma-separated", "none"),
            ("FILE", "Log", "file"),
            ("PATH", "Device", "file"),
            ("FILE", "Serial port list", "file", "--port-file"),
            ("SECONDS", "Timeout", "none"),
            ("MODE", "batch|loop (default batch)", "words:batch loop"),
            ("", "A flag", ""),
        ]
        for value, text, kind, *name in cases:
            with self.subTest(value=value, help=text):
                option = cli_help.Option(names=name or ["--x"], value=value, help=text)
                self.assertEqual(make_completion.value_kind(option), kind)

    def test_comma_list_of_ports_and_new_subcommand(self):
        d = temp_dir(self)
        top = cli_help.parse_help("t42rm-upgrade", TOP_HELP)
        station = cli_help.parse_help("t42rm-upgrade station", STATION_HELP)
        script = os.path.join(d, "completion")
        with open(script, "w") as f:
            f.write(make_completion.render("t42rm-upgrade", top, [station]))
        bin_dir = os.path.join(d, "bin")
        os.mkdir(bin_dir)
        fake = os.path.join(bin_dir, "t42rm-upgrade")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n[ \"$1\" = ports ] && cat <<'END'\n" + FAKE_PORTS + "END\n")
        os.chmod(fake, 0o755)
        for name in ("fw.qlb", "mod.exx"):
            open(os.path.join(d, name), "w").close()
        cases = [  # words, expected
            (["st"], ["station"]),
            (["station", "--ports", "/dev/ttyUSB0,/dev/ttyUSB"],
             ["/dev/ttyUSB0,/dev/ttyUSB0", "/dev/ttyUSB0,/dev/ttyUSB1"]),
            (["station", "--ports", "/dev/ttyS"], ["/dev/ttyS0"]),
            (["station", "--mode", ""], ["batch", "loop"]),
            (["station", "--ports-matching", ""], []),
            (["station", "--log", "fw"], ["fw.qlb"]),
            (["station", "--ports", "/dev/ttyS0", ""], ["bin", "fw.qlb"]),
        ]
        for words, expected in cases:
            with self.subTest(words=" ".join(words)):
                self.assertEqual(complete("t42rm-upgrade", words, d, fake, script), sorted(expected))


if __name__ == "__main__":
    unittest.main()
