#!/usr/bin/env python3
"""check_imports.py OBJDUMP EXE...: fails when an EXE imports a DLL that is not
a known DLL (HKLM\\...\\Session Manager\\KnownDLLs on Windows 10 and 11, plus
the C runtime): Windows looks for any other in the program's folder first.
comctl32 is allowed in the dialog only, where the manifest's dependency on
Common Controls 6 makes Windows take it from the side-by-side store."""
import subprocess
import sys

KNOWN = {"advapi32.dll", "kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll",
         "comdlg32.dll", "setupapi.dll", "ole32.dll", "oleaut32.dll", "msvcrt.dll",
         "shlwapi.dll", "ws2_32.dll", "imm32.dll", "rpcrt4.dll", "sechost.dll"}
SIDE_BY_SIDE = {"comctl32.dll"}


def main(objdump, exes):
    bad = []
    for exe in exes:
        out = subprocess.run([objdump, "-p", exe], capture_output=True, text=True, check=True).stdout
        dlls = [line.split(":", 1)[1].strip().lower() for line in out.splitlines()
                if line.strip().startswith("DLL Name:")]
        if not dlls:
            bad.append("%s: no imports found (objdump output not understood)" % exe)
        allowed = KNOWN | (SIDE_BY_SIDE if exe.endswith("-gui.exe") else set())
        bad += ["%s imports %s" % (exe, d) for d in dlls if d not in allowed]
        print(exe, " ".join(dlls))
    for line in bad:
        print(line)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
