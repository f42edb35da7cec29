"""scripts/check-narrow-calls: passes on the sources as they are, and fails on
each kind of narrow call planted in a copy, unless the file is allow-listed."""
import importlib.machinery
import importlib.util
import io
import pathlib
import tempfile
import unittest
from contextlib import redirect_stdout

ROOT = pathlib.Path(__file__).resolve().parents[2]
loader = importlib.machinery.SourceFileLoader("check_narrow_calls",
                                              str(ROOT / "scripts" / "check-narrow-calls"))
spec = importlib.util.spec_from_loader(loader.name, loader)
check = importlib.util.module_from_spec(spec)
loader.exec_module(check)


def run(root):
    out = io.StringIO()
    with redirect_stdout(out):
        status = check.main(["check", str(root)])
    return status, out.getvalue()


class CheckNarrowCalls(unittest.TestCase):
    def test_the_sources_pass(self):
        status, out = run(ROOT)
        self.assertEqual(status, 0, out)

    def test_each_narrow_call_is_caught_with_its_place(self):
        cases = [
            ('CreateProcessA(nullptr, cmd, 0, 0, 0, 0, 0, 0, &si, &pi);', "CreateProcessA"),
            ('GetModuleFileNameA(nullptr, p, n);', "GetModuleFileNameA"),
            ('FormatMessageA(0, nullptr, e, 0, t, 0, nullptr);', "FormatMessageA"),
            ('SetupDiGetClassDevsA(&g, nullptr, nullptr, 0);', "SetupDiGetClassDevsA"),
            ('SetupDiGetDeviceRegistryPropertyA(s, &d, 0, 0, 0, 0, 0);',
             "SetupDiGetDeviceRegistryPropertyA"),
            ('std::FILE* f = std::fopen(name.c_str(), "rb");', "std::fopen"),
            ('FILE* f = fopen(name, "w");', "fopen"),
            ('std::ifstream in(path, std::ios::binary);', "std::ifstream"),
            ('std::ofstream out(path);', "std::ofstream"),
        ]
        for line, name in cases:
            with self.subTest(name=name), tempfile.TemporaryDirectory() as tmp:
                f = pathlib.Path(tmp, "platform", "win32", "x.cpp")
                f.parent.mkdir(parents=True)
                f.write_text("// fopen in a comment is fine\nint a;\n" + line + "\n")
                status, out = run(tmp)
                self.assertEqual(status, 1, out)
                self.assertIn("platform/win32/x.cpp:3:", out)
                self.assertIn(name, out)

    def test_wide_calls_comments_and_allowed_files_pass(self):
        with tempfile.TemporaryDirectory() as tmp:
            win = pathlib.Path(tmp, "platform", "win32", "ok.cpp")
            win.parent.mkdir(parents=True)
            win.write_text("CreateProcessW(a, b);\n_wfopen(p, m);\n// CreateFileA(...) once\n"
                           "OpenImageFile(path, why);\n")
            posix = pathlib.Path(tmp, "platform", "posix", "p.cpp")
            posix.parent.mkdir(parents=True)
            posix.write_text('std::FILE* f = std::fopen(p, "rb");\n')
            status, out = run(tmp)
            self.assertEqual(status, 0, out)


if __name__ == "__main__":
    unittest.main()
