#!/usr/bin/env python3
"""scripts/test-all runs the legs it is asked for, and only those.

Each case runs `scripts/test-all --dry-run` with some legs named and some
settings, and compares what it would configure, test and package, in order,
with what the case expects; a refused case must end with status 64 and
run nothing. Then a real run, in a copy of the scripts with stand-in tools
of which one leg's tests fail: the later legs still run, and the output ends
with one line per leg and the count of passed and failed legs.

Usage: check_test_all_legs.py ROOT
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

EVERY_LEG = [("configure", "native"), ("test", "native"), ("archive", "native"),
             ("test", "bazel"), ("configure", "asan"), ("test", "asan"),
             ("configure", "tsan"), ("test", "tsan"), ("configure", "fuzz"), ("test", "fuzz"),
             ("configure", "windows"), ("test", "windows"), ("archive", "windows 1")]

# (what, arguments, settings, expected runs, or None for a refusal)
CASES = [
    ("every leg by default", [], {}, EVERY_LEG),
    ("one leg on its own", ["asan"], {}, [("configure", "asan"), ("test", "asan")]),
    ("the bazel leg builds the native tree but runs none of its other tests", ["bazel"], {},
     [("configure", "native"), ("test", "bazel")]),
    ("the native tree configured once for native and bazel", ["bazel", "native"], {},
     [("configure", "native"), ("test", "native"), ("archive", "native"), ("test", "bazel")]),
    ("named legs in the usual order", ["windows", "tsan"], {},
     [("configure", "tsan"), ("test", "tsan"), ("configure", "windows"), ("test", "windows"),
      ("archive", "windows 1")]),
    ("INTAKE_SKIP leaves legs out of every leg", [], {"INTAKE_SKIP": "windows,fuzz"},
     [x for x in EVERY_LEG if x[1].split()[0] not in ("windows", "fuzz")]),
    ("INTAKE_SKIP leaves legs out of the named ones", ["asan", "tsan"], {"INTAKE_SKIP": "asan"},
     [("configure", "tsan"), ("test", "tsan")]),
    ("the fuzz time reaches the build's settings", ["fuzz"], {"INTAKE_FUZZ_SECONDS": "7"},
     [("configure", "fuzz -DINTAKE_FUZZ_SECONDS=7"), ("test", "fuzz")]),
    ("an unknown leg", ["asan", "memory"], {}, None),
    ("native cannot be skipped", [], {"INTAKE_SKIP": "native"}, None),
    ("nothing left to run", ["bazel"], {"INTAKE_SKIP": "bazel"}, None),
    ("a fuzz time that is not a number", ["fuzz"], {"INTAKE_FUZZ_SECONDS": "5; touch x"}, None),
]

KINDS = {"cmake --preset ": "configure", "ctest --preset ": "test",
         "tests/package/check_release_archives ": "archive"}


def runs(output):
    found = []
    for line in output.splitlines():
        for prefix, kind in KINDS.items():
            if line.startswith(prefix):
                found.append((kind, line[len(prefix):]))
    return found


STAND_IN = "#!/bin/sh\necho \"$0 $*\" >>\"$RAN\"\n"
# The stand-in ctest fails the asan leg's tests.
FAILING_CTEST = STAND_IN + 'case "$*" in *asan*) exit 8 ;; esac\n'
SUMMARY = [r"== summary",
           r"native +passed +\d+m\d\ds",
           r"asan +failed +\d+m\d\ds",
           r"tsan +passed +\d+m\d\ds",
           r"fuzz +skipped +\(INTAKE_SKIP\)",
           r"2 passed, 1 failed"]


def check_summary(root):
    """A run of native, asan and tsan with fuzz skipped; None when it ends as it should."""
    with tempfile.TemporaryDirectory(prefix="test_all_summary.") as scratch:
        copy = pathlib.Path(scratch)
        (copy / "scripts").mkdir()
        shutil.copy(root / "scripts/test-all", copy / "scripts")
        # The real tool names, then stand-ins that every machine has.
        toolchain = (root / "scripts/toolchain.sh").read_text()
        (copy / "scripts/toolchain.sh").write_text(
            toolchain + "INTAKE_CLANG_CXX=true\nINTAKE_SYMBOLIZER=/bin/sh\n")
        stand_ins = {"scripts/install-deps": STAND_IN, "bin/cmake": STAND_IN,
                     "bin/ctest": FAILING_CTEST, "tests/docs/check_doc_commands.py": STAND_IN,
                     "scripts/check-includes": STAND_IN,
                     "tests/package/check_release_archives": STAND_IN}
        for name, text in stand_ins.items():
            path = copy / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
            path.chmod(0o755)
        ran = copy / "ran"
        env = {**os.environ, "PATH": f"{copy / 'bin'}{os.pathsep}{os.environ['PATH']}",
               "RAN": str(ran), "INTAKE_SKIP": "fuzz"}
        done = subprocess.run([str(copy / "scripts/test-all"), "native", "asan", "tsan", "fuzz"],
                              cwd=copy, env=env, capture_output=True, text=True, timeout=60)
        tail = done.stdout.splitlines()[-len(SUMMARY):]
        ran_tsan = ran.exists() and "ctest --preset tsan" in ran.read_text()
        if (done.returncode == 1 and len(tail) == len(SUMMARY) and ran_tsan and
                all(re.fullmatch(want, line) for want, line in zip(SUMMARY, tail)) and
                "'ctest --preset asan' failed with status 8" in done.stderr):
            return None
        return (f"ended with status {done.returncode}, the tsan leg "
                f"{'ran' if ran_tsan else 'did not run'}\n  last lines: {tail}\n"
                f"  expected: {SUMMARY}\n  said: {done.stderr}")


def main(argv):
    root = pathlib.Path(argv[1]).resolve()
    failures = 0
    base = {k: v for k, v in os.environ.items()
            if k not in ("INTAKE_SKIP", "INTAKE_FUZZ_SECONDS")}
    for what, args, settings, expected in CASES:
        done = subprocess.run([str(root / "scripts/test-all"), "--dry-run", *args], cwd=root,
                              env={**base, **settings}, capture_output=True, text=True,
                              timeout=60)
        if expected is None:
            good = done.returncode == 64 and not done.stdout
        else:
            good = done.returncode == 0 and runs(done.stdout) == expected
        if good:
            print(f"ok: {what}")
        else:
            failures += 1
            print(f"FAILED: {what}: scripts/test-all --dry-run {' '.join(args)} with {settings} "
                  f"ended with status {done.returncode}\n  printed: {runs(done.stdout)}\n"
                  f"  expected: {expected or 'a refusal with status 64'}\n  said: {done.stderr}",
                  file=sys.stderr)
    problem = check_summary(root)
    if problem is None:
        print("ok: a failed leg is summed up and the next legs run")
    else:
        failures += 1
        print(f"FAILED: a run with the asan leg failing {problem}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
