#!/usr/bin/env python3
"""The scoop manifest written beside the release zip points at that zip:
it is valid JSON, its version is the project's, its 64-bit url ends in the
zip's name, its hash is the zip's SHA-256, and every `bin` entry is a file
of the zip under its `extract_dir`.

Usage: check_scoop_manifest.py MANIFEST ZIP VERSION
"""
import hashlib
import json
import pathlib
import sys
import zipfile


def main(manifest_path, zip_path, version):
    problems = []
    try:
        manifest = json.loads(pathlib.Path(manifest_path).read_text(encoding="utf-8"))
    except ValueError as error:
        print(f"{manifest_path}: not JSON: {error}", file=sys.stderr)
        return 1
    release = manifest.get("architecture", {}).get("64bit", {})
    zip_name = pathlib.Path(zip_path).name
    if manifest.get("version") != version:
        problems.append(f"version {manifest.get('version')!r}, expected {version!r}")
    if not str(release.get("url", "")).endswith("/" + zip_name):
        problems.append(f"url {release.get('url')!r} does not name {zip_name}")
    digest = hashlib.sha256(pathlib.Path(zip_path).read_bytes()).hexdigest()
    if release.get("hash") != digest:
        problems.append(f"hash {release.get('hash')!r}, the zip's is {digest}")
    with zipfile.ZipFile(zip_path) as archive:
        names = set(archive.namelist())
    top = release.get("extract_dir", "")
    entries = manifest.get("bin")
    entries = [entries] if isinstance(entries, str) else entries or []
    if not entries:
        problems.append("no bin entry")
    for entry in entries:
        path = entry[0] if isinstance(entry, list) else entry
        inside = "/".join(part for part in [top, path.replace("\\", "/")] if part)
        if inside not in names:
            problems.append(f"bin entry {path!r}: {zip_name} has no {inside}")
    for problem in problems:
        print(f"{manifest_path}: {problem}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__.split("Usage: ")[1].strip())
    sys.exit(main(*sys.argv[1:]))
