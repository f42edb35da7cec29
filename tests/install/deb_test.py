"""The Debian packages CPack builds from this tree: names, version, fields,
dependencies and files, read back with dpkg-deb."""
import glob
import gzip
import tempfile
import os
import re
import subprocess
import unittest

from support import BUILD_DIR, VERSION, WITH_GUI, run, temp_dir


def field(deb, name):
    return run("dpkg-deb", "--field", deb, name).stdout.strip()


def contents(deb):
    out = run("dpkg-deb", "--contents", deb).stdout
    files = set()
    for line in out.splitlines():
        path = line.split()[-1]
        if not path.endswith("/"):
            files.add(path.lstrip("."))
    return files


def depends(deb):
    return {d.split()[0]: d for d in re.split(r",\s*", field(deb, "Depends"))}


class DebianPackages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._dir = tempfile.TemporaryDirectory(prefix="t42rm-deb-")
        run("cpack", "-G", "DEB", "-B", cls._dir.name, "--config",
            os.path.join(BUILD_DIR, "CPackConfig.cmake"))
        cls.debs = {os.path.basename(p): p for p in glob.glob(os.path.join(cls._dir.name, "*.deb"))}

    @classmethod
    def tearDownClass(cls):
        cls._dir.cleanup()

    def deb(self, package):
        name = f"{package}_{VERSION}_amd64.deb"
        self.assertIn(name, self.debs)
        return self.debs[name]

    def test_the_packages_built(self):
        expected = [f"t42rm-upgrade_{VERSION}_amd64.deb"]
        if WITH_GUI:
            expected.append(f"t42rm-upgrade-gui_{VERSION}_amd64.deb")
        self.assertEqual(sorted(self.debs), sorted(expected))

    def test_command_line_package(self):
        deb = self.deb("t42rm-upgrade")
        for name, value in (("Package", "t42rm-upgrade"), ("Version", VERSION),
                            ("Architecture", "amd64"), ("Section", "electronics")):
            with self.subTest(field=name):
                self.assertEqual(field(deb, name), value)
        self.assertRegex(field(deb, "Maintainer"), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        summary, *long_text = field(deb, "Description").splitlines()
        self.assertIn("T42RM", summary)
        self.assertTrue(long_text, "no long description")
        deps = depends(deb)
        self.assertIn("libc6", deps)
        self.assertIn("libstdc++6", deps)
        self.assertFalse([d for d in deps if "qt" in d.lower()], deps)
        self.assertEqual(contents(deb), {
            "/usr/bin/t42rm-upgrade", "/usr/bin/t42rm-sim",
            "/usr/share/man/man1/t42rm-upgrade.1.gz", "/usr/share/man/man1/t42rm-sim.1.gz",
            "/usr/share/bash-completion/completions/t42rm-upgrade",
            "/usr/share/bash-completion/completions/t42rm-sim",
            "/usr/share/doc/t42rm-upgrade/README.md", "/usr/share/doc/t42rm-upgrade/copyright",
            "/usr/share/doc/t42rm-upgrade/changelog.gz"})

    @unittest.skipUnless(WITH_GUI, "built without the dialog (T42RM_BUILD_GUI=OFF)")
    def test_dialog_package_depends_on_the_same_command_line_version(self):
        deb = self.deb("t42rm-upgrade-gui")
        self.assertEqual(field(deb, "Version"), VERSION)
        deps = depends(deb)
        self.assertEqual(deps.get("t42rm-upgrade"), f"t42rm-upgrade (= {VERSION})")
        self.assertIn("libqt6widgets6", deps)
        files = contents(deb)
        for f in ("/usr/bin/t42rm-upgrade-gui", "/usr/share/applications/t42rm-upgrade-gui.desktop",
                  "/usr/share/icons/hicolor/48x48/apps/t42rm-upgrade-gui.png",
                  "/usr/share/man/man1/t42rm-upgrade-gui.1.gz",
                  "/usr/share/doc/t42rm-upgrade-gui/copyright",
                  "/usr/share/doc/t42rm-upgrade-gui/changelog.gz"):
            with self.subTest(file=f):
                self.assertIn(f, files)
        # dpkg refuses to install two packages that ship the same file.
        self.assertFalse(files & contents(self.deb("t42rm-upgrade")))

    def packages(self):
        return ["t42rm-upgrade"] + (["t42rm-upgrade-gui"] if WITH_GUI else [])

    def test_each_package_has_its_copyright_and_a_changelog_of_its_version(self):
        for package in self.packages():
            with self.subTest(package=package):
                deb = self.deb(package)
                tree = temp_dir(self)
                run("dpkg-deb", "--extract", deb, tree)
                doc = os.path.join(tree, "usr/share/doc", package)
                with open(os.path.join(doc, "copyright"), encoding="utf-8") as f:
                    copyright_text = f.read()
                self.assertRegex(copyright_text, r"(?m)^Copyright: 2008 \S")
                self.assertRegex(copyright_text, r"(?m)^License: \S")
                with open(os.path.join(doc, "changelog.gz"), "rb") as f:
                    packed = f.read()
                # A timestamp in the gzip header would make each build's package differ.
                self.assertEqual(packed[4:8], b"\0\0\0\0", "the changelog carries a timestamp")
                lines = gzip.decompress(packed).decode("utf-8").splitlines()
                self.assertRegex(lines[0], rf"^{re.escape(package)} \({re.escape(VERSION)}\) \w+; "
                                           r"urgency=\w+$")
                self.assertRegex(lines[-1], rf"^ -- {re.escape(field(deb, 'Maintainer'))}  "
                                            r"\w{3}, \d{2} \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}$")

    def test_lintian_finds_no_errors_or_warnings(self):
        for package in self.packages():
            with self.subTest(package=package):
                result = subprocess.run(["lintian", "--no-cfg", self.deb(package)],
                                        capture_output=True, text=True, timeout=300)
                complaints = [l for l in result.stdout.splitlines() if re.match(r"[EW]: ", l)]
                self.assertEqual(complaints, [], result.stdout)
                # Status 2: lintian itself failed, and an empty report proves nothing.
                self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
