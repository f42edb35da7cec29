#!/usr/bin/env python3
"""Writes the bash completion of a program from the built program's --help.

  make_completion.py PROGRAM NAME OUTPUT

It completes subcommands, options, the words an option's value is chosen from
(modes), files for FILE and PATH values, serial ports for PORT values (from
`t42rm-upgrade ports`; a comma list for a value whose help says so), and images
by the extensions the help of IMAGE names.
"""
import re
import sys

import cli_help

FUNCTION_TEMPLATE = r'''# bash completion for @NAME@ (generated from its --help when it was built)

# The serial ports `t42rm-upgrade ports` lists, and their by-id links. Only
# the first column of each line is a device: the rest is the adapter's own
# description, which anyone can set, so none of its words may become one.
_@FN@_ports() {
  local lister=t42rm-upgrade path rest link
  [[ ${COMP_WORDS[0]} == */* && -x ${COMP_WORDS[0]%/*}/t42rm-upgrade ]] &&
    lister=${COMP_WORDS[0]%/*}/t42rm-upgrade
  "$lister" ports 2>/dev/null | while IFS=' ' read -r path rest; do
    [[ $path == /dev/* ]] && printf '%s\n' "$path"
  done
  # The links udev makes, named from a safe set of characters.
  for link in /dev/serial/by-id/*; do
    [[ -e $link ]] && printf '%s\n' "$link"
  done
}

# Files whose extension (in any case) is one of $1 ("qlb|exx"), and folders.
_@FN@_files_by_ext() {
  local exts=$1 cur=$2 f lower
  while IFS= read -r f; do
    lower=${f,,}
    if [[ -d $f ]]; then
      COMPREPLY+=("$f")
    elif [[ -z $exts ]] || [[ "|$exts|" == *"|${lower##*.}|"* && $lower == *.* ]]; then
      COMPREPLY+=("$f")
    fi
  done < <(compgen -f -- "$cur")
}

_@FN@_value() {  # kind cur
  local kind=$1 cur=$2 head=
  case $kind in
    words:*) COMPREPLY=($(compgen -W "${kind#words:}" -- "$cur")) ;;
    file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur")) ;;
    ports|portlist)
      if [[ $kind == portlist && $cur == *,* ]]; then head=${cur%,*},; cur=${cur##*,}; fi
      local p
      while IFS= read -r p; do
        [[ $p == "$cur"* ]] && COMPREPLY+=("$head$p")
      done < <(_@FN@_ports)
      # No port listed (a pseudo-terminal, an unusual device): any device path.
      if ((${#COMPREPLY[@]} == 0)); then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
        [[ -n $head ]] && COMPREPLY=("${COMPREPLY[@]/#/$head}")
      fi
      [[ $kind == portlist ]] && compopt -o nospace 2>/dev/null ;;
  esac
  return 0
}

_@FN@() {
  local cword=$COMP_CWORD cur=${COMP_WORDS[COMP_CWORD]} opt= sub= i w
  COMPREPLY=()
  # bash splits --opt=value at the '=': the option stands before it.
  if [[ $cur == = ]]; then
    opt=${COMP_WORDS[cword-1]}; cur=
  elif ((cword >= 2)) && [[ ${COMP_WORDS[cword-1]} == = ]]; then
    opt=${COMP_WORDS[cword-2]}
  elif ((cword >= 1)); then
    opt=${COMP_WORDS[cword-1]}
  fi
  # The subcommand: the first word that names one, skipping option values.
  for ((i = 1; i < cword; i++)); do
    w=${COMP_WORDS[i]}
    if [[ -z $sub ]] && [[ " @SUBCOMMANDS@ " == *" $w "* ]]; then
      sub=$w
    elif [[ -n $(_@FN@_kind "$sub" "$w") ]]; then
      ((i++))
    fi
  done
  local kind
  kind=$(_@FN@_kind "$sub" "$opt")
  if [[ -n $kind ]]; then
    [[ $kind != none ]] && _@FN@_value "$kind" "$cur"
    return 0
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(_@FN@_options "$sub")" -- "$cur"))
  elif [[ -z $sub && -n "@SUBCOMMANDS@" ]]; then
    COMPREPLY=($(compgen -W "@SUBCOMMANDS@" -- "$cur"))
  else
    local images
    images=$(_@FN@_images "$sub")
    if [[ -n $images ]]; then
      compopt -o filenames 2>/dev/null
      _@FN@_files_by_ext "${images#-}" "$cur"
    fi
  fi
  return 0
}

# What follows an option of a subcommand ("" for the program itself):
# nothing (a flag), "none" (a number), words:..., file, ports or portlist.
_@FN@_kind() {
  case "$1 $2" in
@KINDS@
  esac
}

_@FN@_options() {
  case "$1" in
@OPTIONS@
  esac
}

# Image extensions a subcommand's positional takes ("-" for any file).
_@FN@_images() {
  case "$1" in
@IMAGES@
  esac
}

complete -F _@FN@ @NAME@
'''


def value_kind(option):
    if not option.value:
        return ""
    values = cli_help.mode_values(option)
    if values:
        return "words:" + " ".join(values)
    label = option.value.split(":")[0].upper()
    if label in ("FILE", "PATH", "DIR"):
        return "file"
    # --port PORT, --ports A,B,... (a comma list); not --ports-matching PATTERN.
    if "PORT" in label or option.long_name in ("--port", "--ports"):
        listed = ("," in option.value or "comma" in option.help.lower() or label.endswith("PORTS")
                  or option.long_name == "--ports")
        return "portlist" if listed else "ports"
    return "none"


def image_extensions(commands):
    """Extensions named by the help of any positional called IMAGE."""
    exts = []
    for cmd in commands:
        for p in cmd.positionals:
            if p.names[0] == "IMAGE":
                for ext in re.findall(r"(?<![\w.])\.([A-Za-z0-9]+)\b", p.help):
                    if ext.lower() not in exts:
                        exts.append(ext.lower())
    return exts


def render(name, top, subs):
    fn = re.sub(r"\W", "_", name)
    commands = [("", top)] + [(s.name.split()[-1], s) for s in subs]
    kinds, options, images = [], [], []
    exts = "|".join(image_extensions([top, *subs]))
    for key, cmd in commands:
        for o in cmd.options:
            kind = value_kind(o)
            if kind:
                pattern = "|".join(f'"{key} {n}"' for n in o.names)
                kinds.append(f"    {pattern}) echo '{kind}' ;;")
        words = [n for o in cmd.options for n in o.names]
        options.append(f'    "{key}") echo "{" ".join(words)}" ;;')
        if cmd.positionals:
            takes_images = any(p.names[0] == "IMAGE" for p in cmd.positionals)
            images.append(f'    "{key}") echo "{exts if takes_images and exts else "-"}" ;;')
    script = FUNCTION_TEMPLATE
    for placeholder, text in (("@KINDS@", "\n".join(kinds)), ("@OPTIONS@", "\n".join(options)),
                              ("@IMAGES@", "\n".join(images)),
                              ("@SUBCOMMANDS@", " ".join(s for s, _ in top.subcommands)),
                              ("@FN@", fn), ("@NAME@", name)):
        script = script.replace(placeholder, text)
    return script


def main(argv):
    if len(argv) != 4:
        raise SystemExit(__doc__)
    program, name, output = argv[1:]
    top, subs = cli_help.read_program(program, name)
    with open(output, "w", encoding="utf-8") as f:
        f.write(render(name, top, subs))


if __name__ == "__main__":
    main(sys.argv)
