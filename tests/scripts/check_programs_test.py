"""scripts/check-programs: each program or file the test command needs that is
missing is named with its Debian package, and every package it names is one
that scripts/setup installs for the tests. Stand-in programs and a stand-in
file tree play the installed system."""
import os
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(__file__), "..", "..", "scripts")
CHECK = os.path.join(SCRIPTS, "check-programs")


def table():
    out = subprocess.run(["bash", CHECK, "--list"], check=True, capture_output=True,
                         text=True, timeout=30).stdout
    return [line.split("\t") for line in out.splitlines()]


class CheckPrograms(unittest.TestCase):
    def test_every_package_named_is_installed_by_setup_for_the_tests(self):
        rows = table()
        self.assertIn(["file", "file", "file"], rows)  # CPack's Debian generator needs it
        setup = subprocess.run(["bash", os.path.join(SCRIPTS, "setup"), "--list", "test"],
                               check=True, capture_output=True, text=True, timeout=30)
        installed = set(setup.stdout.split())
        for what, _, via in rows:
            with self.subTest(what):
                self.assertIn(via, installed)

    def run_check(self, missing):
        """Runs the check with stand-ins for everything in the table but
        `missing`; returns (status, stdout, the lines naming what is missing)."""
        with tempfile.TemporaryDirectory() as d:
            bin_dir, files = os.path.join(d, "bin"), os.path.join(d, "root")
            os.mkdir(bin_dir)
            for what, _, _ in table():
                if what in missing:
                    continue
                if what.startswith("/"):
                    path = files + what.replace("*", "x")
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    open(path, "w").close()
                else:
                    path = os.path.join(bin_dir, what)
                    with open(path, "w") as f:
                        f.write("#!/bin/sh\n")
                    os.chmod(path, 0o755)
            env = {"PATH": bin_dir, "T42RM_CHECK_ROOT": files}
            r = subprocess.run(["/bin/bash", CHECK], capture_output=True, text=True, env=env,
                               timeout=30)
        named = [line.strip() for line in r.stderr.splitlines() if line.startswith("  ")]
        if r.returncode:
            self.assertIn(f"{len(missing)} missing; 'sudo bash scripts/setup test' installs them",
                          r.stderr)
        return r.returncode, r.stdout, named

    def test_names_the_package_of_each_missing_program_or_file(self):
        asan = "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.asan-x86_64.a"
        cases = [
            ("nothing missing", [], []),
            ("file, for CPack", ["file"], ["file (package file)"]),
            ("two programs of one package", ["wine", "wineserver"],
             ["wine (package wine)", "wineserver (package wine)"]),
            ("a program another package brings in", ["readelf"],
             ["readelf (package binutils, brought in by build-essential)"]),
            ("a file found by a pattern", [asan],
             [f"{asan} (package libclang-rt-14-dev, brought in by libclang-rt-dev)"]),
            ("a file", ["/usr/src/googletest/CMakeLists.txt"],
             ["/usr/src/googletest/CMakeLists.txt (package googletest)"]),
        ]
        for name, missing, expected in cases:
            with self.subTest(name):
                status, out, named = self.run_check(missing)
                self.assertEqual(named, expected)
                self.assertEqual(status, 1 if missing else 0)
                if not missing:
                    self.assertRegex(out, r"^check-programs: all \d+ programs and files")


if __name__ == "__main__":
    unittest.main()
