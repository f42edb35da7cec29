"""Reading CLI11's --help layout: the entries that trip a naive reader."""
import unittest

import cli_help

HELP = """\
Plays the device.
Usage: ./build/bin/t42rm-sim [OPTIONS] IMAGE

Positionals:
  IMAGE TEXT REQUIRED         Image file (.qlb, .exx, .qlu)

Options:
  -h,--help                   Print this help message and exit
  --port PORT REQUIRED        Serial device
  --mode INT:value in {boot->2,channel->4} OR {2,4}
                              Refuse another mode
  --bad-end-mark INT:POSITIVE A wrong end mark
  --corrupt-times INT:POSITIVE Needs: --corrupt-block
                              ... N times in a row
  --garbage{2}                Garbage before frame N
  --quiet Excludes: --json    Print only the final line
  --trace FILE                First line
                              second line
  --view MODE                 auto|bar|lines (default auto)

Subcommands:
  flash                       Upgrade the device

Frames count from 1.
"""


class ReadsCli11Help(unittest.TestCase):
    def setUp(self):
        self.cmd = cli_help.parse_help("t42rm-sim", HELP)
        self.by_name = {o.long_name: o for o in self.cmd.options}

    def test_entries(self):
        cases = [  # long name, value, optional value, notes, help
            ("--help", "", "", "", "Print this help message and exit"),
            ("--port", "PORT", "", "REQUIRED", "Serial device"),
            ("--mode", "INT:value in {boot->2,channel->4} OR {2,4}", "", "", "Refuse another mode"),
            ("--bad-end-mark", "INT:POSITIVE", "", "", "A wrong end mark"),
            ("--corrupt-times", "INT:POSITIVE", "", "Needs: --corrupt-block", "... N times in a row"),
            ("--garbage", "", "2", "", "Garbage before frame N"),
            ("--quiet", "", "", "Excludes: --json", "Print only the final line"),
            ("--trace", "FILE", "", "", "First line\nsecond line"),
        ]
        for name, value, optional, notes, text in cases:
            with self.subTest(option=name):
                o = self.by_name[name]
                self.assertEqual((o.value, o.optional_value, o.notes, o.help),
                                 (value, optional, notes, text))
        self.assertEqual(self.by_name["--help"].names, ["-h", "--help"])

    def test_command_parts(self):
        self.assertEqual(self.cmd.about, "Plays the device.")
        self.assertEqual(self.cmd.usage, "t42rm-sim [OPTIONS] IMAGE")
        self.assertEqual([(p.names, p.value, p.notes) for p in self.cmd.positionals],
                         [(["IMAGE"], "TEXT", "REQUIRED")])
        self.assertEqual(self.cmd.subcommands, [("flash", "Upgrade the device")])
        self.assertEqual(self.cmd.footer, "Frames count from 1.")

    def test_mode_values_from_the_type_or_the_help(self):
        self.assertEqual(cli_help.mode_values(self.by_name["--mode"]), ["boot", "channel"])
        self.assertEqual(cli_help.mode_values(self.by_name["--view"]), ["auto", "bar", "lines"])
        self.assertEqual(cli_help.mode_values(self.by_name["--trace"]), [])


if __name__ == "__main__":
    unittest.main()
