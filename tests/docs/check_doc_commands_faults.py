#!/usr/bin/env python3
"""The documentation checker refuses each kind of drift it is there to catch.

Each case copies the checkout's documents, presets and scripts into a
scratch folder (the rest of the checkout shows through links), makes one
edit that lets a document drift from the project, and requires
`check_doc_commands.py check`, or its run of a document's commands, to fail
naming the drift. The unedited copy must pass, so that every failure comes
from its edit.

The runs of a document's commands take the programs of BUILD_TREE, the
build this test belongs to; the checkout's own build trees are not shown.

Usage: check_doc_commands_faults.py ROOT BUILD_TREE
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
COPIED = ["README.md", "CONTRIBUTING.md", "CMakePresets.json", "docs", "scripts", ".ci"]

# (what drifts, file, text, replacement, words of the expected complaint);
# the check of the documents, or with a document named, the run of its
# native blocks (these need the native build, which this test is part of).
CASES = [
    ("a preset renamed in the presets only", "CMakePresets.json",
     '{"name": "tsan", "configurePreset": "tsan"}', '{"name": "thread", "configurePreset": "tsan"}',
     "names build preset 'tsan'"),
    ("a preset renamed in a document only", "docs/benchmarks.md",
     "cmake --workflow --preset bench", "cmake --workflow --preset bench-native",
     "names workflow preset 'bench-native'"),
    ("a build tree of no preset", "docs/benchmarks.md",
     "build/bench/bin/bench_driver", "build/bench-native/bin/bench_driver",
     "build/bench-native, which is no preset's build tree"),
    ("a script the project does not have", "README.md",
     "scripts/run-suite --list", "scripts/run-the-suite --list",
     "scripts/run-the-suite, which the project does not have"),
    ("a command block without its marker", "docs/ctest.md",
     "<!-- checked: run native -->\n", "",
     "a command block without"),
    ("a marker of an unknown kind", "docs/ctest.md",
     "<!-- checked: run native -->", "<!-- checked: trust me -->",
     "unknown way of checking"),
    ("an indented command, which no marker can cover", "docs/reports.md",
     "## Runner settings\n", "## Runner settings\n\n    build/native/bin/new_alarm_intake --list\n",
     "an indented code block"),
    ("a sentence cut off before a heading", "README.md",
     "\n  plain name of the tool (`vesk`, `vesk.exe` on Windows).\n", "\n",
     "the text stops mid-sentence before the heading"),
    ("a block without a language", "docs/reports.md",
     "```sh\nXML_OUTPUT_FILE", "```\nXML_OUTPUT_FILE",
     "a block without a language"),
    ("a leg by hand that the test command no longer runs so", "scripts/test-all",
     'step "ctest --preset $1"', 'step "ctest --preset $1 --schedule-random"',
     "differs from what `scripts/test-all --dry-run asan tsan` runs"),
    ("a presets file CMake refuses", "CMakePresets.json",
     '{"type": "build", "name": "bench"}', '{"type": "build", "name": "benchmarks"}',
     "CMake refuses CMakePresets.json"),
    ("a workflow whose steps left the test command's leg", "CMakePresets.json",
     '{"type": "test", "name": "native"}', '{"type": "test", "name": "bazel"}',
     "which is not what `scripts/test-all --dry-run native` runs"),
    ("a leg name the test command refuses", "README.md",
     "INTAKE_SKIP=windows,fuzz scripts/test-all", "INTAKE_SKIP=wine,fuzz scripts/test-all",
     "scripts/test-all refuses `INTAKE_SKIP=wine,fuzz scripts/test-all`"),
    ("an option the named script does not pass", "docs/bazel.md",
     "bazel --batch --output_user_root", "bazel --batch --host_jvm_debug --output_user_root",
     "`--host_jvm_debug` of"),
    ("blocks of a leg the test command never runs them after", "docs/ctest.md",
     "<!-- checked: run native -->", "<!-- checked: run tsan -->",
     "does not run the tsan leg's blocks"),
    ("the presets' clang behind the installed one", "CMakePresets.json",
     '"CMAKE_CXX_COMPILER": "clang++-19"', '"CMAKE_CXX_COMPILER": "clang++-18"',
     "builds with clang++-18, scripts/toolchain.sh installs clang++-19"),
    ("the presets' symbolizer behind the installed one", "CMakePresets.json",
     "/usr/lib/llvm-19/bin/llvm-symbolizer", "/usr/lib/llvm-18/bin/llvm-symbolizer",
     "symbolizes with /usr/lib/llvm-18/bin/llvm-symbolizer"),
    ("a CI job whose shell lines the checker no longer finds", "docs/ci.md",
     "  script:\n", "  scripts:\n",
     "a CI job without a shell line"),
    ("a CI job's line of a kind the run leg refuses", "docs/ci.md",
     "<!-- checked: run native INTAKE_RELEASE=", "<!-- checked: run native status INTAKE_RELEASE=",
     "`run LEG [status N] [NAME=VALUE...]` expected"),
    ("a documented exit status the command no longer has", "docs/failure-artefacts.md",
     "<!-- checked: run native status 1 -->", "<!-- checked: run native status 0 -->",
     "ended with status 1, not 0", "docs/failure-artefacts.md"),
    ("a documented path the run no longer makes", "docs/failure-artefacts.md",
     "sh kept/stdin_body_accepted/replay.sh", "sh kept/stdin_body/replay.sh",
     "ended with status 2, not 1", "docs/failure-artefacts.md"),
]
RUN_DOCUMENTS = sorted({case[5] for case in CASES if len(case) > 5})


def fixture(root, scratch):
    for entry in root.iterdir():
        if entry.name in (".git", "build"):
            continue
        if entry.name in COPIED and entry.is_dir():
            shutil.copytree(entry, scratch / entry.name, symlinks=True)
        elif entry.name in COPIED:
            shutil.copy2(entry, scratch / entry.name)
        else:
            (scratch / entry.name).symlink_to(entry)


def checked(scratch, tree, document=None):
    how = (["run", str(scratch), "native", document, "--build-tree", str(tree)] if document
           else ["check", str(scratch)])
    return subprocess.run([sys.executable, str(HERE / "check_doc_commands.py"), *how],
                          capture_output=True, text=True, timeout=300)


def main(argv):
    root = pathlib.Path(argv[1]).resolve()
    tree = pathlib.Path(argv[2]).resolve()
    failures = []
    with tempfile.TemporaryDirectory(prefix="doc-faults-") as base:
        clean = pathlib.Path(base) / "clean"
        clean.mkdir()
        fixture(root, clean)
        for document in [None] + RUN_DOCUMENTS:
            done = checked(clean, tree, document)
            if done.returncode != 0:
                print("the unedited copy does not pass:\n" + done.stderr, file=sys.stderr)
                return 1
        for k, (what, name, old, new, complaint, *document) in enumerate(CASES):
            scratch = pathlib.Path(base) / f"case-{k}"
            scratch.mkdir()
            fixture(root, scratch)
            path = scratch / name
            text = path.read_text(encoding="utf-8")
            if text.count(old) < 1:
                failures.append(f"{what}: {name} no longer holds {old!r}; the case needs updating")
                continue
            path.write_text(text.replace(old, new, 1), encoding="utf-8")
            done = checked(scratch, tree, *document)
            if done.returncode == 0 or complaint not in done.stderr:
                failures.append(f"{what}: the check ended with status {done.returncode} and said:\n"
                                f"{done.stderr}(expected a complaint with {complaint!r})")
            else:
                print(f"ok: {what}")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
