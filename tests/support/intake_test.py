"""What the Python checks share: failed expectations gathered, not raised,
so one run reports them all; and paths between the host and the programs,
which under the emulator see the host's root as drive Z:."""

import os

failures = []

# The suite's three checks by name, ascending: the list every test shares.
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_names.txt"),
          encoding="utf-8") as names:
    CHECK_NAMES = names.read().split()


def expect(condition, message):
    if not condition:
        failures.append(message)
    return condition


def program_path(host_path, emulator):
    """A host path as the programs see it."""
    return "Z:" + host_path.replace("/", "\\") if emulator else host_path


def host_path(path, emulator):
    """A path the programs wrote, on the host."""
    if not emulator:
        return path
    prefix = os.environ.get("INTAKE_WINEPREFIX") or os.environ.get("WINEPREFIX") or \
        os.path.expanduser("~/.wine-intake")
    drive, rest = path[0].lower(), path[2:].replace("\\", "/")
    return os.path.realpath(os.path.join(prefix, "dosdevices", drive + ":")) + rest
