"""`cmake --install` into a temporary prefix: every file where Debian expects it,
nothing else, and the command line component free of Qt."""
import configparser
import os
import re
import struct
import unittest

from support import BUILD_DIR, VERSION, WITH_GUI, run, temp_dir

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

CLI_FILES = {
    "bin/t42rm-upgrade",
    "bin/t42rm-sim",
    "share/man/man1/t42rm-upgrade.1.gz",
    "share/man/man1/t42rm-sim.1.gz",
    "share/bash-completion/completions/t42rm-upgrade",
    "share/bash-completion/completions/t42rm-sim",
    "share/doc/t42rm-upgrade/README.md",
    "share/doc/t42rm-upgrade/copyright",
    "share/doc/t42rm-upgrade/changelog.gz",
}
GUI_FILES = {
    "bin/t42rm-upgrade-gui",
    "share/man/man1/t42rm-upgrade-gui.1.gz",
    "share/applications/t42rm-upgrade-gui.desktop",
    "share/doc/t42rm-upgrade-gui/copyright",
    "share/doc/t42rm-upgrade-gui/changelog.gz",
} | {f"share/icons/hicolor/{s}x{s}/apps/t42rm-upgrade-gui.png" for s in ICON_SIZES}


def install(test, component=None):
    prefix = temp_dir(test)
    args = ["cmake", "--install", BUILD_DIR, "--prefix", prefix]
    if component:
        args += ["--component", component]
    run(*args)
    files = set()
    for root, _, names in os.walk(prefix):
        for n in names:
            files.add(os.path.relpath(os.path.join(root, n), prefix))
    return prefix, files


def needed_libraries(path):
    out = run("readelf", "-d", path).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", out)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class InstallTree(unittest.TestCase):
    def test_full_install_has_exactly_the_expected_files(self):
        prefix, files = install(self)
        expected = CLI_FILES | (GUI_FILES if WITH_GUI else set())
        self.assertEqual(sorted(files), sorted(expected))
        for f in files:
            mode = os.stat(os.path.join(prefix, f)).st_mode
            with self.subTest(file=f):
                self.assertEqual(bool(mode & 0o111), f.startswith("bin/"), oct(mode))

    def test_command_line_component_needs_no_qt(self):
        prefix, files = install(self, "cli")
        self.assertEqual(sorted(files), sorted(CLI_FILES))
        for program in ("bin/t42rm-upgrade", "bin/t42rm-sim"):
            with self.subTest(program=program):
                libs = needed_libraries(os.path.join(prefix, program))
                self.assertTrue(libs, "readelf found no libraries at all")
                self.assertFalse([l for l in libs if "Qt" in l], libs)

    def test_installed_programs_run(self):
        prefix, _ = install(self, "cli")
        out = run(os.path.join(prefix, "bin/t42rm-upgrade"), "--version").stdout
        # The version the packages carry, whole: a technician compares the two.
        self.assertRegex(out, rf"^t42rm-upgrade {re.escape(VERSION)}\b")
        run(os.path.join(prefix, "bin/t42rm-sim"), "--help")


@unittest.skipUnless(WITH_GUI, "built without the dialog (T42RM_BUILD_GUI=OFF)")
class DesktopEntry(unittest.TestCase):
    def setUp(self):
        self.prefix, self.files = install(self, "gui")

    def test_icons_have_their_folders_size_and_are_drawn(self):
        for size in ICON_SIZES:
            path = os.path.join(self.prefix, f"share/icons/hicolor/{size}x{size}/apps/t42rm-upgrade-gui.png")
            with self.subTest(size=size):
                self.assertEqual(png_size(path), (size, size))
                # A drawn icon compresses to more than an empty square would.
                self.assertGreater(os.path.getsize(path), 150)

    def test_entry_is_valid_and_names_the_installed_program_and_icon(self):
        path = os.path.join(self.prefix, "share/applications/t42rm-upgrade-gui.desktop")
        run("desktop-file-validate", path)  # fails the test on any error
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(path, encoding="utf-8")
        e = entry["Desktop Entry"]
        self.assertEqual(e["Type"], "Application")
        self.assertEqual(e["Terminal"], "false")
        program = e["Exec"].split()[0]
        self.assertIn(f"bin/{program}", self.files)
        # Named after the program: the dialog gives this name as its desktop file.
        self.assertEqual(os.path.basename(path), f"{program}.desktop")
        self.assertIn(f"share/icons/hicolor/48x48/apps/{e['Icon']}.png", self.files)


if __name__ == "__main__":
    unittest.main()
