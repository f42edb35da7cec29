#!/usr/bin/env python3
"""Writes a man page: hand-written text from a template, the synopsis and the
options from the built program's --help.

  make_manpage.py PROGRAM NAME VERSION TEMPLATE OUTPUT

PROGRAM "-": a page written wholly by hand (no placeholders but @VERSION@).

Template lines that stand alone:
  @SYNOPSIS@            one synopsis line per command (the program, or each subcommand)
  @OPTIONS@             the options of the program itself
  @COMMAND name@        starts the section of subcommand `name`: its heading, its
                        synopsis, then the hand-written lines that follow, then its options
  @END COMMANDS@        ends the last section; subcommands the template does not
                        describe are added here with their --help text
@VERSION@ anywhere is replaced by VERSION. A template that describes a
subcommand the program does not have is an error: the page would be wrong.
"""
import gzip
import re
import sys

import cli_help

CONSTRAINTS = {"POSITIVE": "a positive number", "NONNEGATIVE": "0 or more"}


def roff(text):
    """Plain text as roff: backslashes and hyphens escaped, no line read as a request."""
    lines = []
    for line in text.splitlines():
        line = line.replace("\\", "\\e").replace("-", "\\-")
        if line.startswith((".", "'")):
            line = "\\&" + line
        lines.append(line)
    return "\n".join(lines)


def value_text(option):
    values = cli_help.mode_values(option)
    if values:
        return option.long_name.lstrip("-").upper(), values
    return option.value.split(":")[0], []


def option_entry(option):
    names = ", ".join(f"\\fB{roff(n)}\\fR" for n in option.names)
    shown, values = value_text(option)
    if option.optional_value:
        names += "[=\\fIN\\fR]"
    elif shown:
        names += f" \\fI{roff(shown)}\\fR"
    text = option.help
    if values and "|".join(values) not in text:
        text += f" ({shown} is one of: {', '.join(values)})"
    constraint = option.value.partition(":")[2]
    if constraint in CONSTRAINTS:
        text += f" ({shown}: {CONSTRAINTS[constraint]})"
    if option.optional_value:
        text += f" (N defaults to {option.optional_value})"
    notes = option.notes
    if notes:
        notes = (notes.replace("REQUIRED", "required")
                 .replace("Excludes:", "not together with")
                 .replace("Needs:", "only together with"))
        text += f" ({notes})"
    return f".TP\n{names}\n{roff(text)}"


def positional_entry(positional):
    text = positional.help + (" (required)" if "REQUIRED" in positional.notes else "")
    return f".TP\n\\fI{roff(positional.names[0])}\\fR\n{roff(text)}"


def synopsis_line(cmd):
    words = cmd.usage.split()
    out = []
    for i, w in enumerate(words):
        if i < len(cmd.name.split()):
            out.append(f"\\fB{roff(w)}\\fR")
        elif w == "[OPTIONS]":
            out.append("[\\fIOPTIONS\\fR]")
        else:
            out.append(f"\\fI{roff(w)}\\fR")
    return " ".join(out)


def option_list(cmd, with_help_flag):
    entries = [positional_entry(p) for p in cmd.positionals]
    entries += [option_entry(o) for o in cmd.options if with_help_flag or o.long_name != "--help"]
    return "\n".join(entries)


def command_section(cmd, hand_lines):
    sub = cmd.name.split()[-1]
    parts = [f".SS {roff(sub)}", synopsis_line(cmd), ".PP"]
    parts += hand_lines if hand_lines else [roff(cmd.about + ".")]
    listed = option_list(cmd, with_help_flag=False)
    if listed:
        parts += [".PP", "Options:", ".RS", listed, ".RE"]
    return parts


def render(template, version, top, subs):
    by_name = {s.name.split()[-1]: s for s in subs}
    described, out = [], []
    current, hand = None, []

    def close_command():
        if current is not None:
            out.extend(command_section(by_name[current], hand))

    for line in template.splitlines():
        stripped = line.strip()
        m = re.fullmatch(r"@COMMAND (\S+)@", stripped)
        if m:
            close_command()
            current, hand = m.group(1), []
            if current not in by_name:
                raise SystemExit(f"the template describes '{current}', which {top.name} does not have")
            described.append(current)
        elif stripped == "@END COMMANDS@":
            close_command()
            current = None
            for name, cmd in by_name.items():
                if name not in described:
                    out.extend(command_section(cmd, []))
        elif current is not None:
            hand.append(line)
        elif stripped == "@SYNOPSIS@":
            cmds = subs or [top]
            out.append("\n.br\n".join(synopsis_line(c) for c in cmds))
        elif stripped == "@OPTIONS@":
            out.append(option_list(top, with_help_flag=True))
        else:
            out.append(line.replace("@VERSION@", version))
    if current is not None:
        raise SystemExit("@COMMAND without @END COMMANDS@")
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) != 6:
        raise SystemExit(__doc__)
    program, name, version, template_path, output = argv[1:]
    if program == "-":
        top, subs = cli_help.Command(name=name), []
    else:
        top, subs = cli_help.read_program(program, name)
    with open(template_path, encoding="utf-8") as f:
        page = render(f.read(), version, top, subs)
    if output.endswith(".gz"):
        # mtime 0: the same page gives the same bytes (reproducible packages).
        with open(output, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0,
                                                      filename="") as f:
            f.write(page.encode("utf-8"))
    else:
        with open(output, "w", encoding="utf-8") as f:
            f.write(page)


if __name__ == "__main__":
    main(sys.argv)
