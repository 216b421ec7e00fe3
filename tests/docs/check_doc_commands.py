#!/usr/bin/env python3
"""Keeps the shell commands of the documentation true to the project.

Every ```sh block of README.md, CONTRIBUTING.md and docs/*.md comes right
after a line `<!-- checked: HOW -->` that says how the block is kept true,
and so does a ```yaml block of a CI job with such a line: its commands are
the shell lines of its `run:` steps (GitHub Actions) and `script:` lists
(GitLab CI), and it must have some.

  run LEG [status N] [NAME=VALUE...]
                       run by `check_doc_commands.py run ROOT LEG`, which
                       scripts/test-all calls at the end of that leg: each
                       command line, from a scratch folder that shows the
                       checkout, with each NAME exported as VALUE (expanded
                       there by the shell), must end with status N (default
                       0); with DOCUMENT (a path from ROOT), only that
                       document's blocks; with --build-tree TREE, the
                       folder shows TREE as build/LEG and no other build tree
  dry-run              each line that starts scripts/test-all is accepted
                       by it with --dry-run (its legs, its settings)
  as scripts/test-all ARGS...
                       the block is what `scripts/test-all --dry-run ARGS`
                       prints, line for line
  workflow as scripts/test-all ARGS...
                       each `cmake --workflow --preset X` of the block runs
                       steps that the dry-run of those legs runs, in order
  options in PATH      each command's program and options occur in PATH,
                       the file that runs the same command
  by hand              too long to run; the text beside it says what runs
                       instead

Every text before a heading (and at the end of a document) must end its
sentence: a paragraph or list item cut off there is refused.

Whatever the kind, `check` requires that each preset a command names exists
for that command (configure, build, test, package or workflow), that a
build tree build/NAME is a preset's, and that a path into the project
exists. It also requires the presets' clang and symbolizer to be the ones
scripts/toolchain.sh installs.

Usage: check_doc_commands.py check ROOT
       check_doc_commands.py run ROOT LEG [DOCUMENT] [--build-tree TREE]
"""

import functools
import json
import os
import pathlib
import re
import shlex
import subprocess
import sys
import tempfile

MARKER = re.compile(r"^<!-- checked: (.*) -->$")
FENCE = re.compile(r"^```(.*)$")
PROJECT_DIRS = ("scripts/", "tests/", "integrations/", "cmake/", "docs/", "tool/", "suite/",
                "runner/", "platform/", "bench/", ".ci/")
SEPARATORS = {"&&", "||", "|", ";", "&"}
RUNNER = "tests/docs/check_doc_commands.py"


class Block:
    def __init__(self, path, line, info, marker, lines):
        self.path, self.line, self.info, self.marker, self.lines = path, line, info, marker, lines

    def where(self):
        return f"{self.path}:{self.line}"

    def commands(self):
        """The block's logical lines: continued lines joined, blanks left out."""
        joined, pending = [], ""
        for text in ci_shell_lines(self.lines) if self.info == "yaml" else self.lines:
            if text.endswith("\\"):
                pending += text[:-1]
                continue
            joined.append(pending + text)
            pending = ""
        return [c.strip() for c in joined if c.strip()]


def ci_shell_lines(lines):
    """The shell lines of a CI job: a `run:` value, in one line or as a block
    (`run: |`), and the items of a `script:` list."""
    found, k = [], 0
    while k < len(lines):
        text = lines[k]
        indent = len(text) - len(text.lstrip(" -"))
        key = text.strip().removeprefix("- ")
        k += 1
        if key in ("run: |", "run: |-", "script:"):
            while k < len(lines) and (not lines[k].strip() or
                                      len(lines[k]) - len(lines[k].lstrip()) > indent):
                line = lines[k].strip()
                if key == "script:" and line.startswith("- "):
                    found.append(line[2:])
                elif key != "script:" and line:
                    found.append(line)
                k += 1
        elif key.startswith("run: "):
            found.append(key.removeprefix("run: "))
    return found


def run_marker(how):
    """`run LEG [status N] [NAME=VALUE...]` as (LEG, N, assignments), or None."""
    assignments = [word for word in how[2:] if re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", word)]
    rest = how[2:len(how) - len(assignments)]
    if len(how) < 2 or how[0] != "run" or how[2 + len(rest):] != assignments:
        return None
    if rest and not (len(rest) == 2 and rest[0] == "status" and rest[1].isdigit()):
        return None
    return how[1], int(rest[1]) if rest else 0, assignments


def doc_files(root):
    return [root / "README.md", root / "CONTRIBUTING.md"] + sorted((root / "docs").glob("*.md"))


def read_blocks(root, problems):
    blocks = []
    for path in doc_files(root):
        rel = path.relative_to(root)
        lines = path.read_text(encoding="utf-8").split("\n")
        i = 0
        previous = ""
        after_blank = True
        while i < len(lines):
            text = lines[i]
            fence = FENCE.match(text)
            if fence:
                start = i + 1
                body = []
                i += 1
                while i < len(lines) and lines[i] != "```":
                    body.append(lines[i])
                    i += 1
                if i == len(lines):
                    problems.append(f"{rel}:{start}: the block is never closed")
                if not fence.group(1):
                    problems.append(f"{rel}:{start}: a block without a language (```sh, ```cmake, ...)")
                marker = MARKER.match(previous)
                blocks.append(Block(rel, start, fence.group(1), marker.group(1) if marker else None,
                                    body))
                previous, after_blank = "```", False
            else:
                # An indented block would escape these checks: commands are fenced.
                if after_blank and text.startswith("    ") and text.strip():
                    problems.append(f"{rel}:{i + 1}: an indented code block; fence it with its language")
                if text.strip():
                    previous = text
                after_blank = not text.strip()
            i += 1
    return blocks


# The end of a sentence, perhaps inside a parenthesis, emphasis, code or quotes.
SENTENCE_END = re.compile(r"[.!?:][)*_`\"']*$")


def check_sentences(root, problems):
    """Refuses text cut off before a heading or at the end of a document: the
    last line of prose or of a list item there must end a sentence. Tables,
    HTML lines and fenced blocks are not prose."""
    for path in doc_files(root):
        rel = path.relative_to(root)
        lines = path.read_text(encoding="utf-8").split("\n")
        last, fenced = None, False
        for number, text in enumerate(lines + ["# (the end)"], start=1):
            if FENCE.match(text):
                fenced = not fenced
                last = None
                continue
            if fenced or not text.strip():
                continue
            if text.startswith("#"):
                if last is not None and not SENTENCE_END.search(last[1].rstrip()):
                    where = "the end" if number > len(lines) else f"the heading on line {number}"
                    problems.append(f"{rel}:{last[0]}: the text stops mid-sentence before {where}: "
                                    f"`{last[1].strip()}`")
                last = None
            elif text.lstrip().startswith(("|", "<")):
                last = None
            else:
                last = (number, text)


def split_commands(command_line):
    """The simple commands of a line, as word lists, without leading assignments."""
    lexer = shlex.shlex(command_line, posix=True, punctuation_chars="|&;")
    lexer.whitespace_split = True
    commands, words = [], []
    for token in lexer:
        if token in SEPARATORS:
            commands.append(words)
            words = []
        else:
            words.append(token)
    commands.append(words)
    result = []
    for words in commands:
        assignments = []
        while words and re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", words[0]):
            assignments.append(words.pop(0))
        if words:
            result.append((assignments, words))
    return result


def load_presets(root):
    data = json.loads((root / "CMakePresets.json").read_text(encoding="utf-8"))
    kinds = {"configure": "configurePresets", "build": "buildPresets", "test": "testPresets",
             "package": "packagePresets", "workflow": "workflowPresets"}
    return data, {kind: {p["name"]: p for p in data.get(key, [])} for kind, key in kinds.items()}


def resolved_configure(presets, name):
    """A configure preset with what it inherits: its own values first."""
    preset = presets["configure"][name]
    parents = preset.get("inherits", [])
    merged = {"cacheVariables": {}, "environment": {}}
    for parent in [parents] if isinstance(parents, str) else parents:
        inherited = resolved_configure(presets, parent)
        for key, value in inherited.items():
            if isinstance(value, dict):
                merged.setdefault(key, {})
                merged[key] = {**value, **merged[key]}
            else:
                merged.setdefault(key, value)
    for key, value in preset.items():
        if isinstance(value, dict):
            merged[key] = {**merged.get(key, {}), **value}
        else:
            merged[key] = value
    return merged


def build_trees(presets):
    trees = set()
    for name, preset in presets["configure"].items():
        if preset.get("hidden"):
            continue
        binary = resolved_configure(presets, name).get("binaryDir", "")
        binary = binary.replace("${presetName}", name).replace("${sourceDir}/", "")
        trees.add(binary)
    return trees


def preset_kind(words):
    program = os.path.basename(words[0])
    if program == "ctest":
        return "test"
    if program == "cpack":
        return "package"
    if program == "cmake":
        if "--workflow" in words:
            return "workflow"
        if "--build" in words:
            return "build"
        return "configure"
    return None


def named_presets(words):
    for k, word in enumerate(words):
        if word == "--preset" and k + 1 < len(words):
            yield words[k + 1]
        elif word.startswith("--preset="):
            yield word.split("=", 1)[1]


def check_names(block, root, presets, trees, problems):
    for command_line in block.commands():
        for assignments, words in split_commands(command_line):
            kind = preset_kind(words)
            for name in named_presets(words):
                if kind is None or name not in presets[kind]:
                    problems.append(f"{block.where()}: `{command_line}` names {kind or 'a'} preset "
                                    f"'{name}', which CMakePresets.json does not have")
            for word in words + [a.split("=", 1)[1] for a in assignments]:
                word = word.split("=", 1)[1] if word.startswith("-") and "=" in word else word
                if word.startswith("build/"):
                    tree = "/".join(word.split("/")[:2])
                    if tree not in trees:
                        problems.append(f"{block.where()}: `{command_line}` names {tree}, "
                                        "which is no preset's build tree")
                elif word.startswith(PROJECT_DIRS) and not (root / word.rstrip("/")).exists():
                    problems.append(f"{block.where()}: `{command_line}` names {word}, "
                                    "which the project does not have")


@functools.cache
def dry_run(root, args, env=()):
    return subprocess.run([str(root / "scripts/test-all"), "--dry-run", *args], cwd=root,
                          env={**os.environ, **dict(env)}, capture_output=True, text=True,
                          timeout=60)


def dry_run_lines(root, args, block, problems):
    done = dry_run(root, tuple(args))
    if done.returncode != 0:
        problems.append(f"{block.where()}: scripts/test-all --dry-run {' '.join(args)} failed: "
                        f"{done.stderr.strip()}")
        return None
    return done.stdout.splitlines()


def workflow_commands(presets, name):
    render = {"configure": "cmake --preset {}", "build": "cmake --build --preset {}",
              "test": "ctest --preset {}", "package": "cpack --preset {}"}
    return [render[step["type"]].format(step["name"]) for step in presets["workflow"][name]["steps"]]


def check_how(block, root, presets, problems):
    how = block.marker.split()
    kind = how[0] if how else ""
    if kind == "run" and len(how) >= 2:
        if run_marker(how) is None:
            problems.append(f"{block.where()}: `run LEG [status N] [NAME=VALUE...]` expected, "
                            f"got `{block.marker}`")
        # The blocks of a leg are run only if the test command runs them.
        everything = dry_run_lines(root, [], block, problems) or []
        if f"{RUNNER} run . {how[1]}" not in everything:
            problems.append(f"{block.where()}: scripts/test-all does not run the {how[1]} "
                            f"leg's blocks (`{RUNNER} run . {how[1]}`)")
    elif kind == "dry-run":
        for command_line in block.commands():
            for assignments, words in split_commands(command_line):
                if words[0] != "scripts/test-all":
                    continue
                env = tuple(tuple(a.split("=", 1)) for a in assignments)
                done = dry_run(root, tuple(words[1:]), env)
                if done.returncode != 0:
                    problems.append(f"{block.where()}: scripts/test-all refuses `{command_line}`: "
                                    f"{done.stderr.strip()}")
    elif kind == "as" and how[1:2] == ["scripts/test-all"]:
        expected = dry_run_lines(root, how[2:], block, problems)
        if expected is not None and block.commands() != expected:
            problems.append(f"{block.where()}: the block differs from what "
                            f"`scripts/test-all --dry-run {' '.join(how[2:])}` runs:\n"
                            + "\n".join(f"    {line}" for line in expected))
    elif kind == "workflow" and how[1:3] == ["as", "scripts/test-all"]:
        expected = dry_run_lines(root, how[3:], block, problems)
        if expected is None:
            return
        steps = []
        for command_line in block.commands():
            for _, words in split_commands(command_line):
                for name in named_presets(words):
                    if preset_kind(words) == "workflow" and name in presets["workflow"]:
                        steps += workflow_commands(presets, name)
        remaining = iter(expected)
        if not steps or not all(step in remaining for step in steps):
            problems.append(f"{block.where()}: the workflow runs {steps}, which is not what "
                            f"`scripts/test-all --dry-run {' '.join(how[3:])}` runs, in order:\n"
                            + "\n".join(f"    {line}" for line in expected))
    elif kind == "options" and len(how) == 3 and how[1] == "in":
        source = root / how[2]
        if not source.is_file():
            problems.append(f"{block.where()}: {how[2]} does not exist")
            return
        text = source.read_text(encoding="utf-8")
        for command_line in block.commands():
            for _, words in split_commands(command_line):
                wanted = [os.path.basename(words[0])]
                wanted += [w.split("=", 1)[0] for w in words[1:] if w.startswith("-")]
                for word in wanted:
                    if word not in text:
                        problems.append(f"{block.where()}: `{word}` of `{command_line}` "
                                        f"does not occur in {how[2]}")
    elif kind == "by" and how[1:] == ["hand"]:
        pass
    else:
        problems.append(f"{block.where()}: unknown way of checking: `{block.marker}`")


def toolchain_value(root, variable):
    done = subprocess.run(["bash", "-c", f'. scripts/toolchain.sh && printf %s "${variable}"'],
                          cwd=root, capture_output=True, text=True, check=True)
    return done.stdout


def check_toolchain(root, presets, problems):
    clang = toolchain_value(root, "INTAKE_CLANG_CXX")
    symbolizer = toolchain_value(root, "INTAKE_SYMBOLIZER")
    for name, preset in presets["configure"].items():
        settings = resolved_configure(presets, name)
        compiler = settings["cacheVariables"].get("CMAKE_CXX_COMPILER", "")
        if compiler.startswith("clang") and compiler != clang:
            problems.append(f"CMakePresets.json: preset '{name}' builds with {compiler}, "
                            f"scripts/toolchain.sh installs {clang}")
        path = settings["environment"].get("ASAN_SYMBOLIZER_PATH")
        if path is not None and path != symbolizer:
            problems.append(f"CMakePresets.json: preset '{name}' symbolizes with {path}, "
                            f"scripts/toolchain.sh installs {symbolizer}")


def check(root):
    problems = []
    listed = subprocess.run(["cmake", "--list-presets=all"], cwd=root, capture_output=True,
                            text=True, timeout=60)
    if listed.returncode != 0:
        problems.append(f"CMake refuses CMakePresets.json: {listed.stderr.strip()}")
    _, presets = load_presets(root)
    trees = build_trees(presets)
    for block in read_blocks(root, problems):
        if block.info not in ("sh", "yaml") or (block.info == "yaml" and block.marker is None):
            continue
        if block.info == "yaml" and not block.commands():
            problems.append(f"{block.where()}: a CI job without a shell line (`run:`, `script:`)")
            continue
        if block.marker is None:
            problems.append(f"{block.where()}: a command block without `<!-- checked: HOW -->` "
                            "on the line before it")
            continue
        check_names(block, root, presets, trees, problems)
        check_how(block, root, presets, problems)
    check_toolchain(root, presets, problems)
    check_sentences(root, problems)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def scratch_view(root, scratch, leg, tree):
    """A folder that shows the checkout's entries (not its Git data) through
    links, so that what the commands write lands in the scratch folder; with
    a tree, that tree is build/LEG and the checkout's build trees are not
    shown."""
    for entry in root.iterdir():
        if entry.name != ".git" and not (tree and entry.name == "build"):
            (scratch / entry.name).symlink_to(entry)
    if tree:
        (scratch / "build").mkdir()
        (scratch / "build" / leg).symlink_to(tree)


def run(root, leg, only=None, tree=None):
    problems = []
    blocks = [b for b in read_blocks(root, problems)
              if b.info in ("sh", "yaml") and b.marker and b.marker.split()[:2] == ["run", leg]
              and (only is None or str(b.path) == only)]
    with tempfile.TemporaryDirectory(prefix="doc-commands-") as scratch:
        scratch_view(root, pathlib.Path(scratch), leg, tree)
        for block in blocks:
            _, status, assignments = run_marker(block.marker.split()) or (leg, 0, [])
            exports = "".join(f"export {assignment}; " for assignment in assignments)
            for command_line in block.commands():
                print(f"doc command ({block.where()}): {command_line}", flush=True)
                try:
                    done = subprocess.run(["bash", "-o", "pipefail", "-c", exports + command_line],
                                          cwd=scratch, capture_output=True, timeout=300)
                except subprocess.TimeoutExpired:
                    problems.append(f"{block.where()}: `{command_line}` did not end in 300 s")
                    continue
                if done.returncode != status:
                    problems.append(
                        f"{block.where()}: `{command_line}` ended with status {done.returncode}, "
                        f"not {status}; it wrote:\n"
                        + (done.stdout + done.stderr).decode("utf-8", "replace"))
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "check":
        return check(pathlib.Path(argv[2]).resolve())
    tree = None
    if len(argv) >= 2 and argv[-2] == "--build-tree":
        tree = pathlib.Path(argv[-1]).resolve()
        argv = argv[:-2]
    if len(argv) in (4, 5) and argv[1] == "run":
        return run(pathlib.Path(argv[2]).resolve(), argv[3], *argv[4:], tree=tree)
    print(__doc__.split("Usage: ")[1].strip(), file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
