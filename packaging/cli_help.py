"""Reads a program's command line from its own --help (CLI11's layout).

The man pages and the bash completion are generated from this at build time,
so they list exactly the options the built programs accept.
"""
import re
import subprocess
from dataclasses import dataclass, field

# Words CLI11 appends to an option's name column; whatever stands between the
# names and the first of these is the value's type text.
_NOTE_WORDS = ("REQUIRED", "Excludes:", "Needs:", "(Env:", "x ")
_SECTIONS = {"Options:": "options", "Positionals:": "positionals", "Subcommands:": "subcommands"}


@dataclass
class Option:
    names: list          # e.g. ["-h", "--help"]
    value: str = ""      # the type text ("FILE", "INT:POSITIVE"), empty for a flag
    optional_value: str = ""  # "2" for a flag written --garbage{2}: --garbage=N
    notes: str = ""      # "REQUIRED", "Excludes: --json", ...
    help: str = ""

    @property
    def long_name(self):
        return next((n for n in self.names if n.startswith("--")), self.names[0])


@dataclass
class Command:
    name: str
    about: str = ""
    usage: str = ""        # the usage line without "Usage:" and the program's path
    options: list = field(default_factory=list)
    positionals: list = field(default_factory=list)
    subcommands: list = field(default_factory=list)  # [(name, about)]
    footer: str = ""


def _split_entry(line, column):
    """An entry's name column and the start of its description."""
    if len(line) > column and line[column - 1] == " " and line[column] != " ":
        return line[:column].strip(), line[column:].strip()
    return line.strip(), ""


def _parse_name_column(text):
    head, _, rest = text.partition(" ")
    rest = rest.strip()
    cut = len(rest)
    for word in _NOTE_WORDS:
        m = re.search(r"(^|\s)" + re.escape(word), rest)
        if m:
            cut = min(cut, m.start())
    value, notes = rest[:cut].strip(), rest[cut:].strip()
    optional_value = ""
    m = re.fullmatch(r"(.*)\{(.*)\}", head)
    if m:
        head, optional_value = m.group(1), m.group(2)
    return Option(names=head.split(","), value=value, optional_value=optional_value, notes=notes)


def parse_help(name, text):
    """Parses one --help text of CLI11's default formatter."""
    cmd = Command(name=name)
    lines = text.splitlines()
    # The description column: where the help flag's own description starts.
    column = 30
    for line in lines:
        m = re.match(r"(\s+-h,--help\s+)\S", line)
        if m:
            column = len(m.group(1))
            break
    section, entry, about_lines, footer_lines = None, None, [], []
    seen_usage = False
    for line in lines:
        if line.startswith("Usage:"):
            seen_usage = True
            words = line.split()[1:]
            cmd.usage = " ".join([name.split()[0]] + words[1:])
            continue
        if not seen_usage:
            about_lines.append(line)
            continue
        if line.strip() in _SECTIONS and not line.startswith(" "):
            section, entry = _SECTIONS[line.strip()], None
            continue
        if not line.strip():
            section, entry = None, None
            continue
        if section is None:
            footer_lines.append(line)
            continue
        if line.startswith("  ") and not line.startswith("   "):
            names, desc = _split_entry(line, column)
            if section == "subcommands":
                entry = [names, desc]
                cmd.subcommands.append(entry)
            else:
                entry = _parse_name_column(names)
                entry.help = desc
                (cmd.options if section == "options" else cmd.positionals).append(entry)
        elif entry is not None:  # continuation of a description
            more = line.strip()
            if section == "subcommands":
                entry[1] = (entry[1] + " " + more).strip()
            else:
                entry.help = (entry.help + "\n" + more).strip()
    cmd.about = " ".join(l.strip() for l in about_lines if l.strip())
    cmd.footer = "\n".join(footer_lines).strip()
    cmd.subcommands = [tuple(s) for s in cmd.subcommands]
    return cmd


def read_help(program, args=()):
    """Runs `program args... --help` and parses what it prints."""
    out = subprocess.run([program, *args, "--help"], check=True, capture_output=True,
                         text=True, timeout=30).stdout
    return out


def read_program(program, name):
    """The program's top-level command and, in order, each subcommand's."""
    top = parse_help(name, read_help(program))
    subs = [parse_help(f"{name} {sub}", read_help(program, [sub]))
            for sub, _ in top.subcommands]
    for sub, (_, about) in zip(subs, top.subcommands):
        sub.about = sub.about or about
    return top, subs


def mode_values(option):
    """The words an option's value is chosen from, when its help shows them."""
    m = re.search(r"\{([^}]*->[^}]*)\}", option.value)
    if m:
        return [part.split("->")[0].strip() for part in m.group(1).split(",")]
    m = re.search(r"(?<![\w|])([a-z][\w-]*(?:\|[a-z][\w-]*)+)(?![\w|])", option.help)
    return m.group(1).split("|") if m else []
