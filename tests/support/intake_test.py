"""What the Python checks share: failed expectations gathered, not raised,
so one run reports them all; and paths between the host and the programs,
which under the emulator see the host's root as drive Z:."""

import os

failures = []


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
