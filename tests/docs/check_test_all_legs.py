#!/usr/bin/env python3
"""scripts/test-all runs the legs it is asked for, and only those.

Each case runs `scripts/test-all --dry-run` with some legs named and some
settings, and compares what it would configure, test and package, in order,
with what the case expects; a refused case must end with status 64 and
run nothing.

Usage: check_test_all_legs.py ROOT
"""

import os
import pathlib
import subprocess
import sys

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
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
