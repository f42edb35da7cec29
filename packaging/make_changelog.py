#!/usr/bin/env python3
"""Writes the Debian changelog of a package, compressed as Debian wants it:
one entry for the version being packaged.

  make_changelog.py PACKAGE VERSION MAINTAINER DATE OUTPUT

DATE is an RFC 2822 date ("Sun, 13 Dec 2026 09:00:00 +0000"). The version has no
Debian revision (the packages are built from this tree, not from a Debian
source package), so the file is changelog.gz, not changelog.Debian.gz.
"""
import gzip
import sys


def changelog(package, version, maintainer, date):
    return (f"{package} ({version}) stable; urgency=medium\n\n"
            f"  * Release {version}.\n\n"
            f" -- {maintainer}  {date}\n")


def main(argv):
    if len(argv) != 6:
        sys.exit(__doc__)
    package, version, maintainer, date, output = argv[1:]
    # mtime 0 and no file name: the same version gives the same bytes.
    with open(output, "wb") as raw, gzip.GzipFile(filename="", fileobj=raw, mode="wb",
                                                  compresslevel=9, mtime=0) as f:
        f.write(changelog(package, version, maintainer, date).encode("utf-8"))


if __name__ == "__main__":
    main(sys.argv)
