#!/usr/bin/env python3
"""Runs Windows programs under Wine inside a pseudo-terminal, where their
standard streams are a console, and reads what the terminal shows.

Usage: check_console_on_terminal.py SUITE TOOL CONSOLE_TESTS EMULATOR...
SUITE is the suite's executable, TOOL the stand-in tool steered by
MISBEHAVE_* variables, CONSOLE_TESTS the console test binary; EMULATOR runs
a Windows program (scripts/wine-run).

Wine draws the console on the terminal with cursor-control sequences of its
own, and sets colour attributes as SGR sequences there. Each run is one Wine
start (seconds), so the runs go in parallel, each in its own terminal.
"""
import concurrent.futures
import fcntl
import json
import os
import pty
import re
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from intake_test import expect, failures, program_path

NAMES = ["message_file_body_accepted", "positional_mangled_body_rejected", "stdin_body_accepted"]
# What the stand-in tool writes to standard error: a rejection token (so that
# the positional check passes and the two others fail), a letter outside
# ASCII and a byte that is not UTF-8.
TOOL_STDERR = "NEW-ALARM-INVALID Gr\\xc3\\xbc\\xc3\\x9fe \\xff!"
TOOL_TEXT = "NEW-ALARM-INVALID Grüße \ufffd!"
# The tests of the console binary that need a console; they skip without one.
ON_CONSOLE_TESTS = ["ConsoleText.SplitCharacterIsShownWholeAndAttributesAreRestored",
                    "ConsoleColours.WordsOnAConsoleTakeTheColourOverTheStartBackground"]
# Wide enough that Wine wraps no line of the reports.
COLUMNS = 400
# Colour sequences, and the character-set choice that xterm's sgr0 holds.
COLOUR = re.compile(r"\x1b\[[0-9;]*m|\x1b\(B")
# The end sequence of xterm-256color (sgr0): it comes only from the terminal
# description, never from Wine drawing attributes.
XTERM_SGR0 = "\x1b(B\x1b[m"
# After the program ends, how long the terminal may stay silent while some
# other process of Wine still holds it open.
LINGER_SECONDS = 5
# Runs that need a terminal entry this machine lacks; ctest then shows the
# test as skipped rather than passed.
skipped = []
SKIP_STATUS = 77


def has_system_entry(term):
    """Whether the terminal database the Windows program searches (from the
    root of drive Z:, the host's root) holds an entry for `term`."""
    return any(os.path.exists(os.path.join(directory, term[0], term))
               for directory in ("/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"))


def shown(raw):
    """The terminal's bytes as text without Wine's cursor control: hiding and
    showing the cursor, erase-to-end-of-line plus cursor-forward for a run of
    blanks, and the carriage return it writes before each CR LF."""
    text = raw.decode("utf-8", errors="replace")
    text = re.sub(r"\x1b\[\?25[lh]", "", text)
    text = re.sub(r"\x1b\[K\x1b\[([0-9]*)C", lambda m: " " * int(m.group(1) or 1), text)
    text = text.replace("\x1b[K", "")
    return text.replace("\r\r\n", "\n")


def on_terminal(command, environment, timeout=240):
    """Runs the command with all three standard streams on a new
    pseudo-terminal; gives its exit status and all the terminal received."""
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 50, COLUMNS, 0, 0))
    process = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave, env=environment,
                               start_new_session=True)
    os.close(slave)
    received = bytearray()
    deadline = time.monotonic() + timeout
    quiet_since = None
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.2)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:  # EIO: every holder of the terminal has closed it
                break
            if not chunk:
                break
            received += chunk
            quiet_since = None
        elif process.poll() is not None:
            quiet_since = quiet_since or time.monotonic()
            if time.monotonic() - quiet_since > LINGER_SECONDS:
                break
    else:
        os.killpg(process.pid, 9)
        failures.append(f"{command}: no end within {timeout} s")
    os.close(master)
    return process.wait(), shown(bytes(received))


class Programs:
    def __init__(self, suite, tool, console_tests, emulator):
        self.emulator = emulator
        self.suite = emulator + [suite]
        self.console_tests = emulator + [console_tests]
        self.tool = program_path(tool, emulator)

    @staticmethod
    def environment(term, **more):
        # A UTF-8 Unix locale, so that Wine passes text outside ASCII between
        # the terminal, the command line and the console unchanged.
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("TERM", "TERMINFO", "TERMINFO_DIRS", "MSYSCON", "LC_ALL",
                                    "LC_CTYPE")}
        environment["LANG"] = "C.UTF-8"
        if term is not None:
            environment["TERM"] = term
        environment.update(more)
        return environment

    def failing_run(self, term, *args):
        environment = self.environment(term, INTAKE_TOOL_vesk=self.tool, MISBEHAVE_EXIT="2",
                                       MISBEHAVE_STDERR=TOOL_STDERR, MISBEHAVE_SKIP_STDIN="1")
        return on_terminal(self.suite + list(args), environment)


def expect_failing_report(label, code, text, ok, failed):
    """The report of a run in which the positional check passes and the two
    others fail with the tool's text; `ok` and `failed` are the result words
    as the terminal shows them."""
    expect(code == 101, f"{label}: exit {code}")
    expect(f"test {NAMES[1]} ... {ok}" in text, f"{label}: ok word")
    for name in (NAMES[0], NAMES[2]):
        expect(f"test {name} ... {failed}" in text, f"{label}: {name}: FAILED word")
        expect(re.search(f"\nthread '{name}' \\([0-9]+\\) panicked at tests\\\\new_alarm_intake"
                         r"\.cpp:[0-9]+:[0-9]+:\n", text) is not None,
               f"{label}: {name}: abnormal-end report")
    expect(text.count(f"stderr={TOOL_TEXT}\n") == 2, f"{label}: the tool's text, intact, twice")
    expect(text.count("\ufffd") == 2, f"{label}: no other replacement character")
    expect(f"test result: {failed}" in text, f"{label}: summary word")
    expect("test result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
           "finished in " in COLOUR.sub("", text), f"{label}: summary")


def colour_by_attributes(programs):
    # No terminal variable: colour goes through the console's attributes,
    # which Wine draws as SGR sequences (red 31, green 32) and ends with its
    # own plain ESC[m.
    label = "TERM unset"
    code, text = programs.failing_run(None)
    expect_failing_report(label, code, text, "\x1b[32mok", "\x1b[31mFAILED")
    expect("\x1b(B" not in text, f"{label}: a terminal description's sequence")
    expect("\n---- stdin_body_accepted stdout ----\n" in text, f"{label}: captured block")
    return label, text


def colour_by_description(programs):
    label = "TERM=xterm-256color"
    if not has_system_entry("xterm-256color"):
        skipped.append(f"{label}: no xterm-256color entry in this machine's terminal database")
        return label, ""
    code, text = programs.failing_run("xterm-256color")
    expect_failing_report(label, code, text, "\x1b[32mok" + XTERM_SGR0,
                          "\x1b[31mFAILED" + XTERM_SGR0)
    return label, text


def plain_and_reports_on_the_console(programs):
    # Colour forced on, and still plain: the dumb terminal can show none.
    # Without capture each abnormal-end report goes straight to standard
    # error, itself the console; with one worker it stands between the name
    # of its check and the result word.
    label = "TERM=dumb, --no-capture"
    if not has_system_entry("dumb"):
        skipped.append(f"{label}: no dumb entry in this machine's terminal database")
        return label, ""
    code, text = programs.failing_run("dumb", "--color", "always", "--no-capture",
                                      "--test-threads", "1")
    expect(code == 101, f"{label}: exit {code}")

    def report(name, message):
        return (f"test {name} ... \nthread '{name}' \\([0-9]+\\) panicked at "
                r"tests\\new_alarm_intake\.cpp:[0-9]+:[0-9]+:\n" + re.escape(message) + "\n")

    status = "expected success; status=ExitStatus(ExitStatus(2))"
    expected = ("\nrunning 3 tests\n" +
                report(NAMES[0], f"{status} stderr={TOOL_TEXT}") +
                re.escape("note: set the environment variable INTAKE_BACKTRACE=1 to show a stack "
                          "backtrace\n") + "FAILED\n" +
                f"test {NAMES[1]} ... ok\n" +
                report(NAMES[2], f"{status} stdout= stderr={TOOL_TEXT}") + "FAILED\n" +
                f"\nfailures:\n\nfailures:\n    {NAMES[0]}\n    {NAMES[2]}\n\n"
                "test result: FAILED. 1 passed; 2 failed; 0 ignored; 0 measured; 0 filtered out; "
                r"finished in [0-9]+\.[0-9]{2}s\n\n")
    expect(re.fullmatch(expected, text) is not None, f"{label}: the whole report")
    return label, text


def argument_outside_ascii(programs):
    label = "argument outside ASCII"
    code, text = on_terminal(programs.suite + ["--color", "grün"], programs.environment(None))
    expect(code == 101, f"{label}: exit {code}")
    expect(text == "error: argument for --color must be auto, always, or never (was grün)\n",
           f"{label}: message")
    return label, text


def console_tests(programs):
    label = "console tests on a console"
    with tempfile.TemporaryDirectory() as scratch:
        results = os.path.join(scratch, "results.json")
        code, text = on_terminal(
            programs.console_tests + ["--gtest_filter=" + ":".join(ON_CONSOLE_TESTS),
                                      "--gtest_output=json:" +
                                      program_path(results, programs.emulator)],
            programs.environment(None))
        try:
            with open(results, encoding="utf-8") as file:
                report = json.load(file)
        except (OSError, json.JSONDecodeError) as error:
            failures.append(f"{label}: results: {error}")
            return label, text
    expect(code == 0, f"{label}: exit {code}")
    ran = {}
    for suite in report.get("testsuites", []):
        for test in suite.get("testsuite", []):
            ran[f"{suite['name']}.{test['name']}"] = (test.get("result"), test.get("failures"))
    for name in ON_CONSOLE_TESTS:
        expect(ran.get(name) == ("COMPLETED", None), f"{label}: {name}: {ran.get(name)}")
    # The character written in two pieces reaches the terminal whole.
    expect("\né!" in text and "\ufffd" not in text, f"{label}: split character")
    return label, text


def main(argv):
    programs = Programs(argv[1], argv[2], argv[3], argv[4:])
    runs = (colour_by_attributes, colour_by_description, plain_and_reports_on_the_console,
            argument_outside_ascii, console_tests)
    with concurrent.futures.ThreadPoolExecutor(len(runs)) as pool:
        seen = list(pool.map(lambda run: run(programs), runs))
    if failures:
        for label, text in seen:
            print(f"== {label}, as the terminal showed it:\n{text!r}")
    for failure in failures:
        print("FAIL:", failure)
    for reason in skipped:
        print("SKIPPED:", reason)
    print("console on a terminal:", "ok" if not failures else f"{len(failures)} failures")
    if failures:
        return 1
    return SKIP_STATUS if skipped else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
