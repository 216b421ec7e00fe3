#!/usr/bin/env python3
"""Reads the samples of report_samples with standard parsers.

Every JSON line must parse and every JUnit document must be well-formed XML,
and the captured output must read back as the lenient UTF-8 decoding of the
raw bytes. In XML a C0 control that XML forbids reads back as its control
picture (U+2400 plus the control), U+FFFE and U+FFFF as U+FFFD, and a
carriage return, which stays inside its CDATA section, reads back as a line
feed (end-of-line handling of every XML parser); the line feed itself is a
character reference, so CR LF reads back as two line feeds.
Usage: check_report_samples.py DIR
"""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from intake_test import expect, failures

FORBIDDEN_CONTROLS = [chr(c) for c in range(0x20) if chr(c) not in "\t\n\r"]


def xml_attribute(text):
    for control in FORBIDDEN_CONTROLS:
        text = text.replace(control, chr(0x2400 + ord(control)))
    return text.replace("\ufffe", "\ufffd").replace("\uffff", "\ufffd")


def xml_text(text):
    return xml_attribute(text).replace("\r", "\n")


def main(directory):
    checks = []
    for index in range(len(list(directory.glob("name_*.bin")))):
        name = (directory / f"name_{index}.bin").read_bytes().decode("utf-8")
        output = (directory / f"output_{index}.bin").read_bytes().decode("utf-8", "replace")
        checks.append((name, output))
    expect(len(checks) > 0, "no samples found")
    outputs = dict(checks)

    for path in sorted(directory.glob("*.jsonl")):
        raw = path.read_bytes()
        expect(raw.endswith(b"\n") and b"\r" not in raw, f"{path.name}: line ends")
        show = path.stem == "shown"
        for number, line in enumerate(raw.decode("utf-8").splitlines(), 1):
            try:
                event = json.loads(line)
            except json.JSONDecodeError as error:
                failures.append(f"{path.name}:{number}: {error}: {line!r}")
                continue
            expect(isinstance(event, dict), f"{path.name}:{number}: not an object")
            if event.get("type") != "test" or event.get("event") not in ("ok", "failed", "ignored"):
                continue
            output = outputs[event["name"]]
            shown = output != "" and event["event"] != "ignored" and (
                event["event"] != "ok" or show)
            expect(("stdout" in event) == shown, f"{path.name}:{number}: stdout presence")
            if "stdout" in event:
                expect(event["stdout"] == output,
                       f"{path.name}:{number}: stdout {event['stdout']!r} != {output!r}")

    for path in sorted(directory.glob("*.xml")):
        raw = path.read_bytes()
        expect(raw.count(b"\n") == 1 and raw.endswith(b"\n"), f"{path.name}: one line")
        if shutil.which("xmllint"):
            lint = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True)
            expect(lint.returncode == 0, f"{path.name}: xmllint: {lint.stderr.decode()}")
        try:
            root = ET.fromstring(raw)
        except ET.ParseError as error:
            failures.append(f"{path.name}: {error}")
            continue
        show = path.stem == "shown"
        suite = root.find("testsuite")
        cases = suite.findall("testcase")
        failed = [case for case in cases if case.find("failure") is not None]
        expect(suite.get("failures") == str(len(failed)), f"{path.name}: failures count")
        expect(suite.get("tests") == str(len(checks)), f"{path.name}: tests count")
        expect(int(suite.get("skipped")) + len(cases) == len(checks), f"{path.name}: skipped")
        names = {xml_attribute(name): output for name, output in checks}
        for case in cases:
            name = case.get("name")
            expect(name in names, f"{path.name}: unknown testcase {name!r}")
            output = names.get(name, "")
            failure = case.find("failure")
            timed_out = failure is not None and failure.get("type") == "timeout"
            wanted = output != "" and not timed_out and (failure is not None or show)
            system_out = case.find("system-out")
            expect((system_out is not None) == wanted, f"{path.name}: {name!r} system-out")
            if system_out is not None:
                expect(system_out.text == xml_text(output),
                       f"{path.name}: {name!r}: {system_out.text!r} != {xml_text(output)!r}")
                if name == "failing_with_controls":
                    # Bytes 0x00 to 0x1F and 0x7F, as a reader sees them.
                    controls = ("".join(chr(0x2400 + c) for c in range(0x09)) +
                                "\t\n\u240b\u240c\n" +
                                "".join(chr(0x2400 + c) for c in range(0x0e, 0x20)) + "\x7f")
                    expect(controls in system_out.text,
                           f"{path.name}: control pictures missing in {system_out.text!r}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"checked {len(list(directory.glob('*.jsonl')))} JSON files and "
          f"{len(list(directory.glob('*.xml')))} XML documents: "
          f"{'ok' if not failures else str(len(failures)) + ' failures'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(pathlib.Path(sys.argv[1])))
