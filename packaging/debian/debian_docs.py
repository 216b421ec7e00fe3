#!/usr/bin/env python3
"""Gives the tree of the Debian package Debian's documents, in place:

- the documents move to usr/share/doc/PACKAGE, the folder of the package's
  name, and the licence's text goes into its machine-readable `copyright`
  (which replaces LICENSE there);
- `changelog.gz` there, made from CHANGELOG.md: one Debian changelog entry
  per released version, newest first;
- each man page compressed as Debian wants (gzip -9, no name, no time);
- the package's lintian overrides (lintian-overrides beside this script);
- Debian's modes on every folder and file, whatever the umask.

Usage: debian_docs.py ROOT PACKAGE CHANGELOG_MD LICENSE MAINTAINER HOMEPAGE
"""
import datetime
import gzip
import io
import os
import pathlib
import re
import sys
import textwrap

VERSION = re.compile(r"^## \[(\d[^\]]*)\] - (\d{4}-\d{2}-\d{2})\s*$")


def gzip_bytes(data):
    """gzip -9n: no file name, time 0, so that two builds give the same bytes."""
    buffer = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=buffer, mtime=0, compresslevel=9) as packed:
        packed.write(data)
    return buffer.getvalue()


def plain(markdown):
    """Markdown inline text as plain text: code spans and links unwrapped."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", markdown)
    return text.replace("`", "")


def changelog_entries(markdown):
    """[(version, date, [(heading, item)])], in the order of the file."""
    entries, current, heading, item = [], None, "", None
    for line in markdown.split("\n") + ["## end"]:
        if line.startswith("## ") or line.startswith("### ") or line.startswith("- ") or \
                not line.strip():
            if item is not None:
                current[2].append((heading, plain(" ".join(item))))
                item = None
        elif item is not None:
            item.append(line.strip())
            continue
        if line.startswith("## "):
            match = VERSION.match(line)
            current = (match.group(1), match.group(2), []) if match else None
            if current:
                entries.append(current)
            heading = ""
        elif current and line.startswith("### "):
            heading = line[4:].strip()
        elif current and line.startswith("- "):
            item = [line[2:].strip()]
    return entries


def debian_changelog(markdown, package, maintainer):
    entries = changelog_entries(markdown)
    if not entries:
        raise SystemExit("CHANGELOG.md has no released version (## [X.Y.Z] - YYYY-MM-DD)")
    text = []
    for version, date, items in entries:
        day = datetime.datetime.strptime(date, "%Y-%m-%d").replace(tzinfo=datetime.timezone.utc)
        text.append(f"{package} ({version}) unstable; urgency=medium\n\n")
        for heading, item in items:
            words = f"{heading}: {item}" if heading else item
            text.append(textwrap.fill(words, width=78, initial_indent="  * ",
                                      subsequent_indent="    ", break_on_hyphens=False) + "\n")
        text.append(f"\n -- {maintainer}  {day.strftime('%a, %d %b %Y %H:%M:%S +0000')}\n\n")
    return "".join(text).rstrip("\n") + "\n"


def copyright_file(license_text, homepage):
    lines = license_text.rstrip("\n").split("\n")
    holder = next(i for i, line in enumerate(lines) if line.startswith("Copyright"))
    notice = re.sub(r"^Copyright (\(c\) )?", "", lines[holder])
    body = [line.rstrip() or "." for line in lines[holder + 1:]]
    while body and body[0] == ".":
        body.pop(0)
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: new_alarm_intake\n"
            f"Source: {homepage}\n"
            "\n"
            "Files: *\n"
            f"Copyright: {notice}\n"
            "License: Expat\n"
            + "".join(f" {line}\n" for line in body))


def main(root, package, changelog_md, license_path, maintainer, homepage):
    root = pathlib.Path(root)
    docs = root / "usr/share/doc"
    own = docs / package
    for folder in [d for d in docs.iterdir() if d.is_dir() and d != own]:
        own.mkdir(exist_ok=True)
        for entry in folder.iterdir():
            entry.rename(own / entry.name)
        folder.rmdir()
    own.mkdir(exist_ok=True)
    (own / "LICENSE").unlink(missing_ok=True)
    (own / "copyright").write_text(
        copyright_file(pathlib.Path(license_path).read_text(encoding="utf-8"), homepage),
        encoding="utf-8")
    (own / "changelog.gz").write_bytes(gzip_bytes(debian_changelog(
        pathlib.Path(changelog_md).read_text(encoding="utf-8"), package, maintainer).encode()))
    for page in sorted((root / "usr/share/man").glob("man*/*.[0-9]")):
        page.with_name(page.name + ".gz").write_bytes(gzip_bytes(page.read_bytes()))
        page.unlink()
    overrides = root / "usr/share/lintian/overrides"
    overrides.mkdir(parents=True, exist_ok=True)
    (overrides / package).write_bytes(
        (pathlib.Path(__file__).parent / "lintian-overrides").read_bytes())
    # Debian's modes, whatever the packager's umask made of the folders and
    # files cpack created: 755 for folders and programs, 644 for the rest.
    for folder, _, files in os.walk(root):
        pathlib.Path(folder).chmod(0o755)
        for name in files:
            path = pathlib.Path(folder, name)
            if not path.is_symlink():
                path.chmod(0o755 if path.stat().st_mode & 0o111 else 0o644)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__.split("Usage: ")[1].strip())
    main(*sys.argv[1:])
