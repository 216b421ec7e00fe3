#!/usr/bin/env python3
"""Runs the suite with INTAKE_KEEP_FAILED against the stand-in tool and checks
what each failed check leaves behind, and that the run's report is the same
as without the setting.

Usage: check_failure_artefacts.py CASE SUITE TOOL [EMULATOR...]
CASE is one of the cases below; SUITE is the suite's executable, TOOL the
stand-in tool steered by MISBEHAVE_* variables. With EMULATOR (a Windows
build under Wine: scripts/wine-run), the programs and the replay script run
through it, and paths are handed over as Wine sees them (drive Z: is the
host's root). Exits 77 when the case cannot be checked here, with the reason.
"""
import base64
import json
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from intake_test import expect, failures, host_path, program_path

SKIP_STATUS = 77
STDIN_CHECK = "stdin_body_accepted"
STDIN_BODY = b"stdin reminder body"  # what the check feeds the tool
# What the stand-in writes: bytes that are not UTF-8 on both streams.
TOOL_BEHAVIOUR = {
    "MISBEHAVE_EXIT": "3",
    "MISBEHAVE_STDOUT": "out \\xff\\n",
    "MISBEHAVE_STDERR": "err \\xfe end\\n",
    "MISBEHAVE_HOME_FILE": "left.txt:left \\x00\\xff behind",
}
LEFT_BYTES = b"left \x00\xff behind"
class Target:
    """Runs the suite's programs natively or under the emulator."""

    def __init__(self, suite, tool, emulator):
        self.suite = suite
        self.tool = tool
        self.emulator = emulator

    @property
    def windows(self):
        return bool(self.emulator)

    def path(self, path):
        """A host path as the programs see it."""
        return program_path(path, self.emulator)

    def host_path(self, path):
        """A path the programs wrote, on the host."""
        return host_path(path, self.emulator)

    def environment(self, env):
        environment = dict(os.environ)
        for name in list(environment):
            if name.startswith(("INTAKE_TOOL_", "MISBEHAVE_", "INTAKE_KEEP_FAILED", "TEST_")) or \
                    name == "TMPDIR":
                del environment[name]
        environment.update(env)
        return environment

    def start(self, args, env, cwd=None):
        """Starts a program; the caller collects it with communicate()."""
        return subprocess.Popen(self.emulator + args, env=self.environment(env), cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)

    def run(self, args, env, merge_streams=False, cwd=None):
        return subprocess.run(self.emulator + args, env=self.environment(env), cwd=cwd,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT if merge_streams else subprocess.PIPE,
                              timeout=300)

    def suite_args(self, args):
        return [self.suite, "--test-threads", "1"] + args

    def run_suite(self, args, env, merge_streams=False, cwd=None, tool=None):
        env = dict(env, INTAKE_TOOL_vesk=tool or self.path(self.tool))
        return self.run(self.suite_args(args), env, merge_streams, cwd)

    @property
    def script_name(self):
        return "replay.cmd" if self.windows else "replay.sh"

    def replay(self, folder, env, cwd=None):
        if self.windows:
            return self.run(["cmd", "/d", "/c", self.path(os.path.join(folder, "replay.cmd"))], env,
                            cwd=cwd)
        return self.run(["/bin/sh", os.path.join(folder, "replay.sh")], env, cwd=cwd)


def normalised(report):
    """The report without what differs from run to run: thread ids, times."""
    text = report.decode("utf-8", "replace")
    text = re.sub(r"' \(\d+\) panicked", "' (ID) panicked", text)
    return re.sub(r"finished in [0-9.]+s", "finished in Ts", text)


def read_bytes(field):
    """A run.json byte field: a string, or the lossy text with the exact bytes."""
    if isinstance(field, str):
        return field.encode("utf-8")
    return base64.b64decode(field["base64"])


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def same_report_as_without(target, args, env, kept_env, merge_streams=False):
    plain = target.run_suite(args, env, merge_streams)
    kept = target.run_suite(args, dict(env, **kept_env), merge_streams)
    return plain, kept


def keep_earlier_run(target, kept_dir):
    """The folder an earlier run of the stdin check left, with a file of its own added."""
    earlier = target.run_suite(["--exact", STDIN_CHECK],
                               dict(TOOL_BEHAVIOUR, INTAKE_KEEP_FAILED=target.path(kept_dir)))
    folder = os.path.join(kept_dir, STDIN_CHECK)
    if not os.path.isfile(os.path.join(folder, "run.json")):
        sys.exit(f"the earlier run kept nothing: {earlier.stdout!r} {earlier.stderr!r}")
    with open(os.path.join(folder, "stale"), "w") as f:
        f.write("from an earlier run\n")
    return folder


def kept_lines(count, place):
    """Standard error after a run that kept `count` failed checks in `place`."""
    checks = "1 check" if count == 1 else f"{count} checks"
    return [f"note: the failure artefacts of {checks} are kept in {place}"]


def error_lines(stderr, check, folder):
    """What standard error says beyond the one line saying that `check` was not kept."""
    start = f"error: the failure artefacts of {check} could not be kept in {folder}: "
    lines = stderr.decode("utf-8", "replace").splitlines()
    return [line for line in lines if not line.startswith(start)] if len(lines) == 1 else lines


def case_kept(target, scratch):
    """A failed check leaves its home, its runs and a replay script, in place of
    the folder an earlier run left."""
    kept_dir = os.path.join(scratch, "kept")
    folder = keep_earlier_run(target, kept_dir)
    plain, kept = same_report_as_without(target, ["--exact", STDIN_CHECK], TOOL_BEHAVIOUR,
                                         {"INTAKE_KEEP_FAILED": target.path(kept_dir)})
    expect(kept.returncode == 101, f"status {kept.returncode}, expected 101")
    expect(normalised(kept.stdout) == normalised(plain.stdout),
           f"report differs with the setting:\n{kept.stdout!r}\nwithout:\n{plain.stdout!r}")
    expect(kept.stderr.decode("utf-8", "replace").splitlines() ==
           kept_lines(1, target.path(kept_dir)), f"standard error: {kept.stderr!r}")
    expect(not os.path.exists(os.path.join(folder, "stale")), "the earlier folder was not replaced")
    expect(os.listdir(kept_dir) == [STDIN_CHECK], f"beside the folder: {os.listdir(kept_dir)!r}")

    home_copy = os.path.join(folder, "home")
    # The stand-in writes into the folder QRN_HOME names: qrn in the home.
    left = os.path.join(home_copy, "qrn", "left.txt")
    expect(read_file(left) == LEFT_BYTES, "left.txt differs")
    expect(os.path.isfile(os.path.join(home_copy, ".claude", "settings.json")),
           "the prepared settings file was not copied")
    with open(os.path.join(folder, "run.json"), encoding="utf-8") as f:
        record = json.load(f)
    expect(record["check"] == STDIN_CHECK, f"check {record['check']!r}")
    expect(not os.path.exists(target.host_path(record["home"])), "the check's home is still there")
    if not expect(len(record["runs"]) == 1, f"{len(record['runs'])} runs recorded"):
        return
    run = record["runs"][0]
    expect(run["program"] == target.path(target.tool), f"program {run['program']!r}")
    expect(run["args"] == ["new-alarm", "test-id", "+1h"], f"args {run['args']!r}")
    overrides = {var["name"]: var["value"] for var in run["env"]}
    separator = "\\" if target.windows else "/"
    expected = {"HOME": record["home"], "USERPROFILE": record["home"],
                "QRN_HOME": record["home"] + separator + "qrn"}
    expect(overrides == expected, f"overrides {overrides!r}")
    expect(read_bytes(run["stdin"]) == STDIN_BODY, f"stdin {run['stdin']!r}")
    expect(read_file(os.path.join(folder, run["stdin_file"])) == STDIN_BODY, "stdin file differs")
    expect(read_bytes(run["stdout"]) == b"out \xff\n", f"stdout {run['stdout']!r}")
    expect(read_bytes(run["stderr"]) == b"err \xfe end\n" + STDIN_BODY, f"stderr {run['stderr']!r}")
    expect(run["exit_status"] == "ExitStatus(ExitStatus(3))", f"status {run['exit_status']!r}")
    expect(run["exit_code"] == 3 and run["error"] is None, f"code {run['exit_code']!r}")
    expect(run["wall_time_seconds"] > 0, f"wall time {run['wall_time_seconds']!r}")

    # The replay writes into the copy: the file it leaves comes back there.
    os.remove(left)
    replayed = target.replay(folder, TOOL_BEHAVIOUR)
    expect(replayed.returncode == 3, f"replay status {replayed.returncode}: {replayed.stderr!r}")
    expect(replayed.stdout == read_bytes(run["stdout"]), f"replay stdout {replayed.stdout!r}")
    expect(replayed.stderr == read_bytes(run["stderr"]), f"replay stderr {replayed.stderr!r}")
    expect(os.path.isfile(left),
           "the replayed tool did not write into the copy of the home")
    if not target.windows:
        # Started directly, as ./kept/<check>/replay.sh, as well as through sh.
        try:
            direct = target.run([os.path.join(folder, "replay.sh")], TOOL_BEHAVIOUR)
            expect((direct.returncode, direct.stdout, direct.stderr) ==
                   (replayed.returncode, replayed.stdout, replayed.stderr),
                   f"started directly: {direct.returncode} {direct.stdout!r} {direct.stderr!r}")
        except OSError as error:
            expect(False, f"replay.sh cannot be started directly: {error}")


def case_passed(target, scratch):
    """A passed check leaves nothing."""
    kept_dir = os.path.join(scratch, "kept")
    run = target.run_suite(["--exact", STDIN_CHECK],
                           {"MISBEHAVE_STDERR": "NEW-ALARM-SCHEDULED",
                            "INTAKE_KEEP_FAILED": target.path(kept_dir)})
    expect(run.returncode == 0, f"status {run.returncode}: {run.stdout!r}")
    expect(not os.path.exists(os.path.join(kept_dir, STDIN_CHECK)), "a passed check left a folder")


def case_unwritable(target, scratch):
    """A folder that cannot be made: the same report, then one line per failed check."""
    blocker = os.path.join(scratch, "plain-file")
    with open(blocker, "w") as f:
        f.write("not a folder\n")
    kept_dir = os.path.join(blocker, "kept")
    plain, kept = same_report_as_without(target, [], TOOL_BEHAVIOUR,
                                         {"INTAKE_KEEP_FAILED": target.path(kept_dir)},
                                         merge_streams=True)
    expect(kept.returncode == 101, f"status {kept.returncode}, expected 101")
    report = normalised(plain.stdout)
    text = normalised(kept.stdout)
    expect(text.startswith(report), f"report differs with the setting:\n{text}\nwithout:\n{report}")
    lines = text[len(report):].splitlines()
    names = ["message_file_body_accepted", "positional_mangled_body_rejected", STDIN_CHECK]
    expect(len(lines) == len(names), f"after the report: {lines!r}")
    for name, line in zip(names, lines):
        expect(line.startswith(f"error: the failure artefacts of {name} could not be kept in "),
               f"line {line!r}")


def case_open_folder(target, scratch):
    """A keep folder that any user may change, or one that would be made in such a
    folder, is refused: one line per failed check names it, nothing is written
    there, the homes still go; with the sticky bit the folder is taken."""
    names = ["message_file_body_accepted", "positional_mangled_body_rejected", STDIN_CHECK]
    shared = os.path.join(scratch, "shared")
    sticky = os.path.join(scratch, "sticky")
    for folder, mode in ((shared, 0o777), (sticky, 0o1777)):
        os.mkdir(folder)
        os.chmod(folder, mode)
    cases = [(shared, shared), (os.path.join(shared, "new", "kept"), shared)]
    if target.windows:
        # Wine gives a folder an access list made from its mode, which lets
        # Everyone remove any entry whether the sticky bit is set or not.
        print("the sticky folder is not run under Wine, which shows no sticky bit")
        reason = "any user may remove what others put in this folder"
    else:
        cases.append((sticky, None))
        reason = "sticky bit"
    for keep, refused in cases:
        homes = os.path.join(scratch, "homes")
        os.mkdir(homes)
        env = dict(TOOL_BEHAVIOUR, INTAKE_KEEP_FAILED=target.path(keep))
        # Under Wine TMPDIR does not steer the homes: they go in the
        # temporary folder Wine sets.
        if not target.windows:
            env["TMPDIR"] = homes
        run = target.run_suite([], env)
        expect(run.returncode == 101, f"{keep}: status {run.returncode}, expected 101")
        lines = run.stderr.decode("utf-8", "replace").splitlines()
        if refused:
            quoted = target.path(refused).replace("\\", "\\\\")
            expect(len(lines) == len(names), f"{keep}: standard error {lines!r}")
            for name, line in zip(names, lines):
                expect(line.startswith(f"error: the failure artefacts of {name} could not be kept")
                       and f'path: "{quoted}"' in line and reason in line,
                       f"{keep}: line {line!r}")
            expect(os.listdir(shared) == [], f"{keep}: written there: {os.listdir(shared)}")
        else:
            expect(sorted(n for n in os.listdir(sticky) if not n.startswith(".")) == sorted(names),
                   f"{keep}: kept {os.listdir(sticky)}")
        if not target.windows:
            expect(os.listdir(homes) == [], f"{keep}: homes left: {os.listdir(homes)}")
        os.rmdir(homes)


def case_link(target, scratch):
    """A link in the home to something outside is copied as a link, not followed."""
    outside = os.path.join(scratch, "outside.txt")
    with open(outside, "wb") as f:
        f.write(b"outside the home\n")
    kept_dir = os.path.join(scratch, "kept")
    link_target = target.path(outside)
    run = target.run_suite(["--exact", STDIN_CHECK],
                           {"MISBEHAVE_EXIT": "3",
                            "MISBEHAVE_HOME_LINK": "outside:" + link_target,
                            "INTAKE_KEEP_FAILED": target.path(kept_dir)})
    expect(run.returncode == 101, f"status {run.returncode}")
    folder = os.path.join(kept_dir, STDIN_CHECK)
    with open(os.path.join(folder, "run.json"), encoding="utf-8") as f:
        record = json.load(f)
    if record["runs"] and record["runs"][0]["exit_code"] == 77:
        print("skipped: the tool could not make a symbolic link on this system")
        sys.exit(SKIP_STATUS)
    copied = os.path.join(folder, "home", "qrn", "outside")
    if expect(os.path.islink(copied), "the link was not copied as a link"):
        expect(os.readlink(copied) == link_target, f"link target {os.readlink(copied)!r}")
    expect(read_file(outside) == b"outside the home\n", "the linked file changed")


def case_launch_error(target, scratch):
    """A tool that cannot be started: the run is kept with the launch error."""
    not_a_tool = os.path.join(scratch, "not-a-tool.exe" if target.windows else "not-a-tool")
    with open(not_a_tool, "w") as f:
        f.write("neither a program nor executable\n")
    kept_dir = os.path.join(scratch, "kept")
    target.tool = not_a_tool
    run = target.run_suite(["--exact", STDIN_CHECK], {"INTAKE_KEEP_FAILED": target.path(kept_dir)})
    expect(run.returncode == 101, f"status {run.returncode}")
    with open(os.path.join(kept_dir, STDIN_CHECK, "run.json"), encoding="utf-8") as f:
        record = json.load(f)
    if not expect(len(record["runs"]) == 1, f"{len(record['runs'])} runs recorded"):
        return
    recorded = record["runs"][0]
    expect(recorded["error"] is not None and recorded["error"].startswith("Os { code: "),
           f"error {recorded['error']!r}")
    expect(recorded["error"] is not None and recorded["error"] in run.stdout.decode(),
           "the recorded error is not the one the failure message shows")
    for field in ("exit_status", "exit_code", "stdout", "stderr"):
        expect(recorded[field] is None, f"{field} {recorded[field]!r} without an outcome")


def case_time_limit(target, scratch):
    """A tool that does not finish within the time limit: the check fails with
    what the tool wrote so far, and its run is kept as ended after the limit."""
    kept_dir = os.path.join(scratch, "kept")
    started = time.monotonic()
    run = target.run_suite(["--exact", STDIN_CHECK],
                           {"INTAKE_KEEP_FAILED": target.path(kept_dir), "INTAKE_TOOL_TIMEOUT": "1",
                            "MISBEHAVE_STDOUT": "partial\\n", "MISBEHAVE_SLEEP_MS": "60000"})
    expect(time.monotonic() - started < 30, "the run was not ended at the limit")
    expect(run.returncode == 101, f"status {run.returncode}")
    message = "vesk did not finish within 1 s; stdout=partial\n stderr=" + STDIN_BODY.decode()
    expect(message in run.stdout.decode(), f"no time-limit message in {run.stdout!r}")
    with open(os.path.join(kept_dir, STDIN_CHECK, "run.json"), encoding="utf-8") as f:
        recorded = json.load(f)["runs"][0]
    expect(recorded["exit_status"] == "ended after the time limit",
           f"exit_status {recorded['exit_status']!r}")
    expect(recorded["exit_code"] is None, f"exit_code {recorded['exit_code']!r}")
    expect(read_bytes(recorded["stdout"]) == b"partial\n", f"stdout {recorded['stdout']!r}")
    expect(read_bytes(recorded["stderr"]) == STDIN_BODY, f"stderr {recorded['stderr']!r}")
    expect(read_file(os.path.join(kept_dir, STDIN_CHECK, "run-1.stdin")) == STDIN_BODY,
           "the run's input was not kept")


def case_in_the_way(target, scratch):
    """What stands in the check's place and no earlier run left stays as it is
    (a link to an earlier run's folder too): the run goes on and one line says
    that the check was not kept."""
    def users_folder(path):
        os.makedirs(os.path.join(path, "projects"))
        with open(os.path.join(path, "projects", "thesis.txt"), "w") as f:
            f.write("years of work\n")

    def plain_file(path):
        with open(path, "w") as f:
            f.write("a file of that name\n")

    def empty_folder(path):
        os.makedirs(path)

    def link_to_earlier_run(path):
        os.symlink(keep_earlier_run(target, os.path.join(scratch, "earlier")), path)

    def snapshot(path):
        if os.path.isfile(path):
            return read_file(path)
        return sorted((os.path.relpath(os.path.join(root, name), path),
                       read_file(os.path.join(root, name)))
                      for root, _, names in os.walk(path) for name in names)

    cases = [("a user's folder", users_folder), ("a file", plain_file),
             ("an empty folder", empty_folder)]
    # Under Wine a link made on the host is the folder it leads to.
    if not target.windows:
        cases.append(("a link to an earlier run's folder", link_to_earlier_run))
    for what, make in cases:
        kept_dir = os.path.join(scratch, what.replace(" ", "-").replace("'", ""))
        place = os.path.join(kept_dir, STDIN_CHECK)
        os.makedirs(kept_dir)
        make(place)
        before = snapshot(place)
        link = os.readlink(place) if os.path.islink(place) else None
        plain, kept = same_report_as_without(target, ["--exact", STDIN_CHECK], TOOL_BEHAVIOUR,
                                             {"INTAKE_KEEP_FAILED": target.path(kept_dir)})
        expect(kept.returncode == 101, f"{what}: status {kept.returncode}, expected 101")
        expect(normalised(kept.stdout) == normalised(plain.stdout), f"{what}: report differs")
        after = snapshot(place)
        expect(after == before and os.path.isdir(place) == (make != plain_file),
               f"{what}: changed to {[name for name, _ in after] if isinstance(after, list) else after!r}")
        expect(os.listdir(kept_dir) == [STDIN_CHECK], f"{what}: beside it: {os.listdir(kept_dir)!r}")
        expect((os.readlink(place) if os.path.islink(place) else None) == link,
               f"{what}: the link was replaced")
        expect(error_lines(kept.stderr, STDIN_CHECK, target.path(place)) == [],
               f"{what}: standard error {kept.stderr!r}")


def case_homes_inside(target, scratch):
    """An earlier run's folder that holds the folder the homes are made in is not removed."""
    if target.windows:
        print("skipped: Wine sets TMP and TEMP itself when a program starts from the host, "
              "so the homes cannot be put elsewhere from here")
        sys.exit(SKIP_STATUS)
    kept_dir = os.path.join(scratch, "kept")
    folder = keep_earlier_run(target, kept_dir)
    homes = os.path.join(folder, "tmp")
    os.makedirs(homes)
    with open(os.path.join(homes, "mine.txt"), "w") as f:
        f.write("the harness's\n")
    run = target.run_suite(["--exact", STDIN_CHECK],
                           dict(TOOL_BEHAVIOUR, INTAKE_KEEP_FAILED=kept_dir, TEST_TMPDIR=homes))
    expect(run.returncode == 101, f"status {run.returncode}")
    expect(os.listdir(homes) == ["mine.txt"], f"the homes' folder holds {os.listdir(homes)!r}")
    expect(os.path.isfile(os.path.join(folder, "stale")), "the earlier run's folder was replaced")
    expect(error_lines(run.stderr, STDIN_CHECK, folder) == [], f"standard error {run.stderr!r}")


def case_moved(target, scratch):
    """A tool named by a relative path: the replay script runs it after the kept
    folder has moved, from another folder, whatever CDPATH says."""
    kept_dir = os.path.join(scratch, "kept")
    relative_tool = os.path.relpath(target.tool, scratch)
    if target.windows:
        relative_tool = relative_tool.replace("/", "\\")
    run = target.run_suite(["--exact", STDIN_CHECK],
                           dict(TOOL_BEHAVIOUR, INTAKE_KEEP_FAILED="kept"), cwd=scratch,
                           tool=relative_tool)
    expect(run.returncode == 101, f"status {run.returncode}: {run.stderr!r}")
    elsewhere = os.path.join(scratch, "downloaded")
    os.makedirs(elsewhere)
    moved = os.path.join(elsewhere, "moved")
    os.rename(os.path.join(kept_dir, STDIN_CHECK), moved)
    left = os.path.join(moved, "home", "qrn", "left.txt")
    os.remove(left)
    # Started by a relative path, with CDPATH exported: a cd that searched it
    # would go to the decoy's folder of the same name, and say so.
    decoy = os.path.join(scratch, "decoy")
    os.makedirs(os.path.join(decoy, "moved"))
    replayed = target.replay(moved if target.windows else "moved",
                             dict(TOOL_BEHAVIOUR, CDPATH=decoy), cwd=elsewhere)
    expect(replayed.returncode == 3, f"replay status {replayed.returncode}: {replayed.stderr!r}")
    expect(replayed.stdout == b"out \xff\n", f"replay stdout {replayed.stdout!r}")
    expect(os.path.isfile(left), "the replayed tool did not write into the moved copy")


def case_empty(target, scratch):
    """INTAKE_KEEP_FAILED set to nothing keeps nothing, as when it is unset."""
    plain, kept = same_report_as_without(target, [], TOOL_BEHAVIOUR, {"INTAKE_KEEP_FAILED": ""})
    expect(kept.returncode == 101, f"status {kept.returncode}")
    expect(normalised(kept.stdout) == normalised(plain.stdout), "report differs")
    expect(kept.stderr == b"", f"standard error: {kept.stderr!r}")
    inside = target.run_suite([], dict(TOOL_BEHAVIOUR, INTAKE_KEEP_FAILED=""), cwd=scratch)
    expect(inside.stderr == b"", f"standard error: {inside.stderr!r}")
    expect(os.listdir(scratch) == [], f"left in the current folder: {os.listdir(scratch)!r}")


def case_bazel_outputs(target, scratch):
    """Under a Bazel test the failed checks go where Bazel keeps the test's
    outputs, unless INTAKE_KEEP_FAILED says otherwise (set to nothing: nowhere)."""
    for what, keep, where in (("unset", None, "outputs"), ("a folder", "kept", "kept"),
                              ("nothing", "", None)):
        case_dir = os.path.join(scratch, what)
        outputs = os.path.join(case_dir, "outputs")
        os.makedirs(outputs)
        env = dict(TOOL_BEHAVIOUR, TEST_UNDECLARED_OUTPUTS_DIR=target.path(outputs))
        if keep is not None:
            env["INTAKE_KEEP_FAILED"] = keep and target.path(os.path.join(case_dir, keep))
        run = target.run_suite(["--exact", STDIN_CHECK], env)
        said = []  # Bazel hands the outputs over zipped.
        if where == "outputs":
            said = kept_lines(1, f"the test's outputs.zip ({target.path(outputs)})")
        elif where:
            said = kept_lines(1, target.path(os.path.join(case_dir, where)))
        expect(run.returncode == 101 and
               run.stderr.decode("utf-8", "replace").splitlines() == said,
               f"INTAKE_KEEP_FAILED {what}: status {run.returncode}, {run.stderr!r}")
        expect(sorted(os.listdir(case_dir)) == sorted({"outputs", where or "outputs"}),
               f"INTAKE_KEEP_FAILED {what}: made {os.listdir(case_dir)!r}")
        for folder in ("outputs", "kept"):
            expected = [STDIN_CHECK] if folder == where else []
            path = os.path.join(case_dir, folder)
            found = os.listdir(path) if os.path.isdir(path) else []
            expect(found == expected, f"INTAKE_KEEP_FAILED {what}: {folder} holds {found!r}")
        if where:
            expect(os.path.isfile(os.path.join(case_dir, where, STDIN_CHECK, "run.json")),
                   f"INTAKE_KEEP_FAILED {what}: no run.json")


CHECKS = ["message_file_body_accepted", "positional_mangled_body_rejected", STDIN_CHECK]
CONCURRENT_RUNS = 8


def case_concurrent(target, scratch):
    """Runs keeping their failed checks in one folder at the same time: each
    check's folder left is whole and from one run."""
    kept_dir = os.path.join(scratch, "kept")
    runs = []
    for i in range(CONCURRENT_RUNS):
        env = dict(TOOL_BEHAVIOUR, INTAKE_TOOL_vesk=target.path(target.tool),
                   INTAKE_KEEP_FAILED=target.path(kept_dir),
                   MISBEHAVE_STDOUT=f"run {i}", MISBEHAVE_HOME_FILE=f"left.txt:run {i}")
        runs.append(target.start(target.suite_args([]), env))
    for i, run in enumerate(runs):
        out, err = run.communicate(timeout=300)
        expect(run.returncode == 101, f"run {i}: status {run.returncode}")
        expect(err.decode("utf-8", "replace").splitlines() ==
               kept_lines(len(CHECKS), target.path(kept_dir)), f"run {i}: standard error {err!r}")
    expect(sorted(os.listdir(kept_dir)) == CHECKS, f"kept: {sorted(os.listdir(kept_dir))!r}")
    for check in CHECKS:
        folder = os.path.join(kept_dir, check)
        try:
            with open(os.path.join(folder, "run.json"), encoding="utf-8") as f:
                record = json.load(f)
            which = read_bytes(record["runs"][0]["stdout"])
            left = read_file(os.path.join(folder, "home", "qrn", "left.txt"))
        except (OSError, ValueError, KeyError, IndexError) as error:
            expect(False, f"{check}: incomplete: {error}")
            continue
        expect(record["check"] == check, f"{check}: run.json of {record['check']!r}")
        expect(left == which, f"{check}: the home of {left!r} beside the runs of {which!r}")
        expect(os.path.isfile(os.path.join(folder, target.script_name)), f"{check}: no script")
        expect(os.path.isfile(os.path.join(folder, "home", ".claude", "settings.json")),
               f"{check}: the home copy lacks the settings")
        if check == STDIN_CHECK:
            expect(read_file(os.path.join(folder, "run-1.stdin")) == STDIN_BODY,
                   f"{check}: the input file differs")


CASES = {"kept": case_kept, "passed": case_passed, "unwritable": case_unwritable,
         "open_folder": case_open_folder,
         "link": case_link, "launch_error": case_launch_error, "in_the_way": case_in_the_way,
         "homes_inside": case_homes_inside, "moved": case_moved, "empty": case_empty,
         "concurrent": case_concurrent, "bazel_outputs": case_bazel_outputs,
         "time_limit": case_time_limit}


def main(argv):
    case, suite, tool, emulator = argv[1], argv[2], argv[3], argv[4:]
    with tempfile.TemporaryDirectory(prefix="failure-artefacts-") as scratch:
        CASES[case](Target(suite, tool, emulator), scratch)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
