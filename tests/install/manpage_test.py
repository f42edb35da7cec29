"""The man pages: every option and subcommand that --help lists is in them,
they render without warnings, and the hand-written parts say what the
programs do (every exit status of the command line)."""
import os
import re
import subprocess
import sys
import unittest

from support import (GENERATED_DIR, SOURCE_DIR, VERSION, WITH_GUI, help_text, man_plain_words,
                     options_in, read_man_source, run, subcommands, temp_dir)


def page_path(name):
    return os.path.join(GENERATED_DIR, "man1", f"{name}.1.gz")


def section(source, title):
    m = re.search(r"^\.SH " + re.escape(title) + r"\n(.*?)(?=^\.SH |\Z)", source, re.M | re.S)
    return m.group(1) if m else ""


class ManPages(unittest.TestCase):
    PAGES = ["t42rm-upgrade", "t42rm-sim"] + (["t42rm-upgrade-gui"] if WITH_GUI else [])

    def test_every_option_and_subcommand_of_help_is_in_the_page(self):
        for program in ("t42rm-upgrade", "t42rm-sim"):
            source = read_man_source(page_path(program))
            words = man_plain_words(source)
            top = help_text(program)
            helps = {"": top}
            for sub in subcommands(top):
                helps[sub] = help_text(program, sub)
                with self.subTest(program=program, subcommand=sub):
                    self.assertRegex(source, r"(?m)^\.SS " + re.escape(sub) + "$")
            for sub, text in helps.items():
                for option in sorted(options_in(text)):
                    with self.subTest(program=program, subcommand=sub, option=option):
                        self.assertRegex(words, r"(?<![\w-])" + re.escape(option) + r"(?![\w-])")

    def test_pages_render_without_warnings(self):
        for name in self.PAGES:
            with self.subTest(page=name):
                source = read_man_source(page_path(name))
                r = subprocess.run(["groff", "-man", "-ww", "-z"], input=source, text=True,
                                   capture_output=True, timeout=60)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                shown = run("man", "-l", page_path(name),
                            env={**os.environ, "MANWIDTH": "80", "MANPAGER": "cat"}).stdout
                self.assertIn("NAME", shown)
                self.assertIn(VERSION, shown)

    def test_hand_written_sections_are_there(self):
        wanted = {
            "t42rm-upgrade": ["NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS",
                              "EXIT STATUS", "FILES", "EXAMPLES"],
            "t42rm-sim": ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "EXAMPLES"],
        }
        for name, titles in wanted.items():
            source = read_man_source(page_path(name))
            for title in titles:
                with self.subTest(page=name, section=title):
                    self.assertTrue(section(source, title).strip(), f"no {title} section")

    def test_every_exit_status_of_the_command_line_is_explained(self):
        with open(os.path.join(SOURCE_DIR, "cli", "flash", "exit_status.h"), encoding="utf-8") as f:
            statuses = {int(v) for v in re.findall(r"kExit\w+\s*=\s*(\d+)", f.read())}
        self.assertIn(0, statuses)
        # The interrupt base is no status of its own: 128 + the signal, 130 for Ctrl-C.
        statuses = {130 if s == 128 else s for s in statuses}
        explained = section(read_man_source(page_path("t42rm-upgrade")), "EXIT STATUS")
        for status in sorted(statuses):
            with self.subTest(status=status):
                self.assertRegex(explained, rf"(?m)^\.B {status}$")


class GeneratorRefusesDrift(unittest.TestCase):
    """A template that describes a subcommand the program lacks fails the build;
    a subcommand the template lacks still gets its section."""

    def generate(self, template):
        d = temp_dir(self)
        path = os.path.join(d, "page.1.in")
        with open(path, "w", encoding="utf-8") as f:
            f.write(template)
        out = os.path.join(d, "page.1")
        r = subprocess.run(
            [sys.executable, os.path.join(SOURCE_DIR, "packaging", "make_manpage.py"),
             os.path.join(os.environ["T42RM_BIN_DIR"], "t42rm-upgrade"), "t42rm-upgrade", VERSION,
             path, out], capture_output=True, text=True, timeout=60)
        return r, (open(out, encoding="utf-8").read() if r.returncode == 0 else "")

    def test_unknown_subcommand_in_template_fails(self):
        r, _ = self.generate(".SH COMMANDS\n@COMMAND frobnicate@\nText.\n@END COMMANDS@\n")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("frobnicate", r.stderr)

    def test_subcommand_missing_from_template_is_added_from_help(self):
        r, page = self.generate(".SH COMMANDS\n@COMMAND flash@\nHand text.\n@END COMMANDS@\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        for sub in subcommands(help_text("t42rm-upgrade")):
            with self.subTest(subcommand=sub):
                self.assertIn(f".SS {sub}\n", page)
        self.assertIn("Hand text.", page)


if __name__ == "__main__":
    unittest.main()
