"""Paths and helpers shared by the install and package tests (set by CTest)."""
import gzip
import os
import re
import subprocess
import tempfile

BUILD_DIR = os.environ["T42RM_BUILD_DIR"]
SOURCE_DIR = os.environ["T42RM_SOURCE_DIR"]
BIN_DIR = os.environ["T42RM_BIN_DIR"]
GENERATED_DIR = os.path.join(BUILD_DIR, "packaging", "generated")
WITH_GUI = os.environ.get("T42RM_WITH_GUI") == "ON"
VERSION = os.environ["T42RM_VERSION"]


def run(*args, **kw):
    return subprocess.run(list(args), check=True, capture_output=True, text=True, timeout=120, **kw)


def help_text(program, *args):
    return run(os.path.join(BIN_DIR, program), *args, "--help").stdout


def subcommands(top_help):
    """The names under "Subcommands:" in a --help text."""
    block = re.search(r"^Subcommands:\n((?:  .*\n?)*)", top_help, re.M)
    return re.findall(r"^  (\S+)", block.group(1), re.M) if block else []


def options_in(text):
    """Every option word (-h, --mode) that a text names."""
    return set(re.findall(r"(?<![\w-])(--?[A-Za-z][\w-]*)", text))


def read_man_source(path):
    with gzip.open(path, "rt", encoding="utf-8") as f:
        return f.read()


def man_plain_words(source):
    """The page's roff source with hyphen and font escapes undone."""
    text = source.replace("\\-", "-").replace("\\e", "\\")
    return re.sub(r"\\f[BIRP]", "", text)


def temp_dir(test):
    d = tempfile.TemporaryDirectory(prefix="t42rm-install-")
    test.addCleanup(d.cleanup)
    return d.name
