#!/usr/bin/env python3
"""Runs the suite's own executable with --format json and junit, --list and
--logfile, and reads what it writes with standard parsers.

Usage: check_suite_reports.py SUITE TOOL [EMULATOR...]
TOOL is a stand-in tool steered by MISBEHAVE_* variables; with an emulator
(Wine) both paths are handed to the program as Windows paths.
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from intake_test import CHECK_NAMES, expect, failures, program_path

SECS = r"(0|[1-9][0-9]*)(\.[0-9]*[1-9])?"
class Suite:
    def __init__(self, suite, tool, emulator):
        self.command = emulator + [suite]
        self.tool = program_path(tool, emulator)
        self.windows = bool(emulator)

    def run(self, *args, env=None, stdout=subprocess.PIPE):
        environment = dict(os.environ, INTAKE_DEV_BUILD="1")
        environment.update(env or {})
        done = subprocess.run(self.command + ["-Z", "unstable-options", *args], env=environment,
                              stdout=stdout, stderr=subprocess.PIPE, timeout=300)
        return done.returncode, done.stdout or b"", done.stderr

    def failing_tool_env(self, stderr_text):
        # Exit 0 without "scheduled": every check of the suite fails.
        return {"INTAKE_TOOL_vesk": self.tool, "MISBEHAVE_EXIT": "0",
                "MISBEHAVE_STDERR": stderr_text, "MISBEHAVE_SKIP_STDIN": "1"}


def json_lines(label, out):
    expect(out.endswith(b"\n") and b"\r" not in out, f"{label}: line ends")
    events = []
    for number, line in enumerate(out.decode("utf-8").splitlines(), 1):
        try:
            events.append(json.loads(line))
        except json.JSONDecodeError as error:
            failures.append(f"{label}:{number}: {error}: {line!r}")
    return events


def masked(out):
    return re.sub(r'"exec_time": ' + SECS, '"exec_time": {secs}', out.decode("utf-8"))


def started(name):
    return f'{{ "type": "test", "event": "started", "name": "{name}" }}\n'


def json_all_pass(suite):
    for timing, time_member in (([], ""), (["--report-time"], ', "exec_time": {secs}')):
        code, out, err = suite.run("--format", "json", "--test-threads", "1", *timing)
        label = f"json all pass {timing}"
        expect(code == 0, f"{label}: exit {code}, stderr {err!r}")
        json_lines(label, out)
        expected = '{ "type": "suite", "event": "started", "test_count": 3 }\n'
        for name in CHECK_NAMES:
            expected += started(name)
            expected += f'{{ "type": "test", "name": "{name}", "event": "ok"{time_member} }}\n'
        expected += ('{ "type": "suite", "event": "ok", "passed": 3, "failed": 0, "ignored": 0, '
                     '"measured": 0, "filtered_out": 0, "exec_time": {secs} }\n')
        expect(masked(out) == expected, f"{label}:\n{masked(out)}")


def json_failing(suite):
    awkward = 'said \\"hi\\" \\x1b[31mred\\x1b[0m ]]> <?pi \\xff\\t/'
    code, out, err = suite.run("--format", "json", "--test-threads", "3",
                               env=suite.failing_tool_env(awkward))
    label = "json failing"
    expect(code == 101, f"{label}: exit {code}, stderr {err!r}")
    events = json_lines(label, out)
    results = [e for e in events if e.get("type") == "test" and e["event"] == "failed"]
    expect(len(results) == 3, f"{label}: {len(results)} failed results")
    for result in results:
        output = result.get("stdout", "")
        expect(f"thread '{result['name']}'" in output and " panicked at " in output,
               f"{label}: {result['name']} output {output!r}")
        expect('said "hi" \x1b[31mred\x1b[0m ]]> <?pi \ufffd\t/' in output,
               f"{label}: {result['name']}: tool's text not intact in {output!r}")
    expect(events[:1] == [{"type": "suite", "event": "started", "test_count": 3}],
           f"{label}: first line {events[:1]}")
    expect([e["name"] for e in events[1:4]] == CHECK_NAMES and
           all(e["event"] == "started" for e in events[1:4]), f"{label}: started lines first")
    last = events[-1] if events else {}
    expect(last.get("event") == "failed" and last.get("failed") == 3 and
           last.get("passed") == 0, f"{label}: last line {last}")


def junit_runs(suite):
    code, out, err = suite.run("--format", "junit", "--test-threads", "1")
    expected = ('<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
                'package="test" id="0" errors="0" failures="0" tests="3" skipped="0" >' +
                "".join(f'<testcase classname="integration" name="{n}" time="0"/>' for n in CHECK_NAMES) +
                "<system-out/><system-err/></testsuite></testsuites>\n")
    expect(code == 0, f"junit all pass: exit {code}, stderr {err!r}")
    expect(out.decode("utf-8") == expected, f"junit all pass:\n{out!r}")

    awkward = "bell\\x07 esc\\x1b[0m nul-free ]]> <?x \\xc3"
    code, out, err = suite.run("--format", "junit", "--ensure-time",
                               env=suite.failing_tool_env(awkward))
    label = "junit failing"
    expect(code == 101, f"{label}: exit {code}, stderr {err!r}")
    expect(out.count(b"\n") == 1 and out.endswith(b"\n"), f"{label}: one line")
    try:
        root = ET.fromstring(out)
    except ET.ParseError as error:
        failures.append(f"{label}: not well-formed: {error}: {out!r}")
        return
    suite_element = root.find("testsuite")
    cases = suite_element.findall("testcase")
    expect(suite_element.get("failures") == "3" and suite_element.get("tests") == "3",
           f"{label}: counts {suite_element.attrib}")
    expect(sorted(c.get("name") for c in cases) == CHECK_NAMES, f"{label}: names")
    for case in cases:
        expect(re.fullmatch(SECS, case.get("time") or "") is not None, f"{label}: time")
        text = case.findtext("system-out") or ""
        expect("bell\u2407 esc\u241b[0m nul-free ]]> <?x \ufffd" in text,
               f"{label}: {case.get('name')}: {text!r}")


def listing(suite):
    code, out, err = suite.run("--list", "--format", "json")
    label = "json listing"
    expect(code == 0, f"{label}: exit {code}, stderr {err!r}")
    events = json_lines(label, out)
    path = re.escape(json.dumps("tests\\new_alarm_intake" if suite.windows
                                else "tests/new_alarm_intake")[1:-1])
    lines = out.decode("utf-8").splitlines()
    expect(len(lines) == 5, f"{label}: {len(lines)} lines")
    expect(lines[:1] == ['{ "type": "suite", "event": "discovery" }'], f"{label}: first")
    for line, name in zip(lines[1:4], CHECK_NAMES):
        pattern = (r'\{ "type": "test", "event": "discovered", "name": "' + name +
                   r'", "ignore": false, "ignore_message": "", "source_path": "' + path +
                   r'\.[a-z+]+", "start_line": (\d+), "start_col": (\d+), "end_line": (\d+), '
                   r'"end_col": (\d+) \}')
        match = re.fullmatch(pattern, line)
        if expect(match is not None, f"{label}: {line}"):
            sl, sc, el, ec = map(int, match.groups())
            expect(sl == el and ec - sc == len(name), f"{label}: span of {name}")
    expect(lines[4:] == ['{ "type": "suite", "event": "completed", "tests": 3, '
                         '"benchmarks": 0, "total": 3, "ignored": 0 }'], f"{label}: last")
    expect(len(events) == 5, f"{label}: parsed {len(events)}")

    code, out, err = suite.run("--list", "--format", "junit")
    expect(code == 0 and out.decode("utf-8") ==
           "".join(f"{n}: test\n" for n in CHECK_NAMES) + "\n3 tests, 0 benchmarks\n",
           f"junit listing: exit {code}: {out!r}")


def no_selected_check(suite):
    code, out, err = suite.run("--format", "json", "no_such_check")
    expect(code == 0, f"json none selected: exit {code}")
    expect(masked(out) ==
           '{ "type": "suite", "event": "started", "test_count": 0 }\n'
           '{ "type": "suite", "event": "ok", "passed": 0, "failed": 0, "ignored": 0, '
           '"measured": 0, "filtered_out": 3, "exec_time": {secs} }\n',
           f"json none selected: {out!r}")
    code, out, err = suite.run("--format", "junit", "no_such_check")
    expect(code == 0 and out.decode("utf-8") ==
           '<?xml version="1.0" encoding="UTF-8"?><testsuites><testsuite name="test" '
           'package="test" id="0" errors="0" failures="0" tests="0" skipped="0" >'
           "<system-out/><system-err/></testsuite></testsuites>\n",
           f"junit none selected: exit {code}: {out!r}")


def log_file(suite, scratch):
    log = scratch / "run.log"
    log.write_bytes(b"stale content\n")
    log_arg = program_path(str(log), suite.command[:-1])
    code, out, err = suite.run("--format", "json", "--test-threads", "1", "--logfile", log_arg,
                               env=suite.failing_tool_env("no"), )
    expect(code == 101, f"log file: exit {code}, stderr {err!r}")
    expect(log.read_bytes().decode("utf-8") == "".join(f"failed {n}\n" for n in CHECK_NAMES),
           f"log file: {log.read_bytes()!r}")
    code, out, err = suite.run("--format", "junit", "--test-threads", "1", "--report-time",
                               "--logfile", log_arg)
    lines = log.read_bytes().decode("utf-8").splitlines(keepends=True)
    expect(code == 0 and len(lines) == 3 and all(
        re.fullmatch(f"ok {n} <[0-9]+\\.[0-9]{{3}}s>\n", line) for n, line in zip(CHECK_NAMES, lines)),
        f"log file timed: exit {code}: {lines!r}")

    missing = program_path(str(scratch / "missing" / "run.log"), suite.command[:-1])
    code, out, err = suite.run("--format", "json", "--logfile", missing)
    expect(code == 101 and b"error: " in err and b'"type"' not in out,
           f"log file in a missing directory: exit {code}, out {out!r}, err {err!r}")


def refused_output(suite):
    # A device that accepts opening and refuses every write.
    if not os.path.exists("/dev/full"):
        print("refused output: skipped, no /dev/full on this system")
        return
    for form in ("json", "junit"):
        with open("/dev/full", "wb") as full:
            code, _, err = suite.run("--format", form, stdout=full)
        expect(code == 101 and err.startswith(b"error: ") and err.count(b"\n") == 1,
               f"refused output ({form}): exit {code}, stderr {err!r}")


def main(argv):
    suite = Suite(argv[1], argv[2], argv[3:])
    with tempfile.TemporaryDirectory() as scratch:
        for check in (json_all_pass, json_failing, junit_runs, listing, no_selected_check,
                      refused_output):
            check(suite)
        log_file(suite, pathlib.Path(scratch))
    for failure in failures:
        print("FAIL:", failure)
    print("suite reports:", "ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
