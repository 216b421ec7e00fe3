#!/usr/bin/env python3
"""The man page says what the suite does: its OPTIONS list names the
options of `--help`, each with the same short form and placeholder, in the
same order, and its ENVIRONMENT section names every variable that the
settings of docs/reports.md name.

Usage: check_man_page.py SUITE MAN_PAGE REPORTS_MD
"""
import re
import subprocess
import sys

# "    -q, --quiet ...", "        --color auto|always|never", "    -Z unstable-options ..."
HELP_OPTION = re.compile(r"^ {4}(?:(-\w), | {4})?(-\w|--[\w-]+)(?: ([^ ]\S*))?")


def help_options(suite):
    text = subprocess.run([suite, "--help"], capture_output=True, text=True, check=True).stdout
    options = []
    for line in text.split("\n"):
        match = HELP_OPTION.match(line)
        if match:
            options.append(tuple(part or "" for part in match.groups()))
    return options


def unescape(roff):
    """A macro line's arguments as text: quoted arguments joined, escapes gone."""
    roff = re.sub(r"\\f[BIRP]", "", roff).replace("\\-", "-")
    return " ".join(quoted or bare for quoted, bare in re.findall(r'"([^"]*)"|(\S+)', roff))


def sections(man):
    found, name = {}, None
    for line in man.split("\n"):
        if line.startswith(".SH "):
            name = line[4:].strip().strip('"')
            found[name] = []
        elif name:
            found[name].append(line)
    return found


def tagged_lines(lines):
    """The first line after each .TP: a tagged paragraph's tag."""
    return [unescape(re.sub(r"^\.(B|BI|BR|I|IR|IB|RB|RI) ", "", lines[i + 1]))
            for i, line in enumerate(lines[:-1]) if line == ".TP"]


def man_options(man):
    options = []
    for tag in tagged_lines(sections(man).get("OPTIONS", [])):
        words = tag.replace(", ", " ").split()
        short = words.pop(0) if len(words[0]) == 2 and len(words) > 1 and \
            words[1].startswith("--") else ""
        options.append((short, words[0], words[1] if len(words) > 1 else ""))
    return options


def main(suite, man_path, reports_path):
    man = open(man_path, encoding="utf-8").read()
    problems = []
    wanted, have = help_options(suite), man_options(man)
    if not wanted:
        problems.append("--help lists no option")
    def shown(option):
        return " ".join(part for part in (option[0] and option[0] + ",", *option[1:]) if part)
    for option in wanted:
        if option not in have:
            problems.append(f"the man page lacks `{shown(option)}` of --help")
    for option in have:
        if option not in wanted:
            problems.append(f"the man page has `{shown(option)}`, which --help does not")
    if not problems and wanted != have:
        problems.append("the man page lists the options of --help in another order")
    environment = " ".join(tagged_lines(sections(man).get("ENVIRONMENT", [])))
    reports = open(reports_path, encoding="utf-8").read()
    settings = reports[reports.index("## Runner settings"):]
    for variable in sorted(set(re.findall(r"`(INTAKE_\w+)`", settings))):
        if variable not in environment.replace(",", " ").split():
            problems.append(f"the man page's ENVIRONMENT does not name {variable}")
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("Usage: ")[1].strip())
    sys.exit(main(*sys.argv[1:]))
