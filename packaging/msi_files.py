#!/usr/bin/env python3
"""Writes the files of the Windows installer as a WiX fragment: every file
of TREE (the release zip's folder) in a component of its own, in folders
under INSTALLDIR, as the component group Files. Each folder also gets a
component that removes it on uninstall, so that no empty folder is left.
The identifiers and component codes follow from the paths: the same tree
gives the same fragment.

Usage: msi_files.py TREE FRAGMENT
"""
import hashlib
import pathlib
import sys
import uuid
from xml.sax.saxutils import quoteattr

# Component codes of this package: UUIDs of a path under this namespace.
NAMESPACE = uuid.UUID("0b7f3c52-91de-4a8e-b6f4-5c2d8e7a1f36")


def ident(kind, path):
    return kind + hashlib.sha256(path.encode()).hexdigest()[:32].upper()


def guid(path):
    return str(uuid.uuid5(NAMESPACE, path)).upper()


def folder(tree, relative, depth, lines, components):
    here = tree / relative if relative else tree
    indent = "  " * depth
    key = relative or "."
    lines.append(f'{indent}<Component Id="{ident("R", key)}" Guid="{guid("folder:" + key)}" Win64="yes">')
    lines.append(f'{indent}  <RemoveFolder Id="{ident("X", key)}" On="uninstall"/>')
    lines.append(f"{indent}</Component>")
    components.append(ident("R", key))
    for entry in sorted(here.iterdir()):
        path = f"{relative}/{entry.name}" if relative else entry.name
        if entry.is_dir():
            lines.append(f'{indent}<Directory Id="{ident("D", path)}" Name={quoteattr(entry.name)}>')
            folder(tree, path, depth + 1, lines, components)
            lines.append(f"{indent}</Directory>")
        else:
            lines.append(f'{indent}<Component Id="{ident("C", path)}" Guid="{guid(path)}" Win64="yes">')
            lines.append(f'{indent}  <File Id="{ident("F", path)}" KeyPath="yes" '
                         f"Source={quoteattr('$(var.SourceDir)/' + path)}/>")
            lines.append(f"{indent}</Component>")
            components.append(ident("C", path))


def main(tree, fragment):
    lines, components = [], []
    folder(pathlib.Path(tree), "", 3, lines, components)
    text = ['<?xml version="1.0" encoding="utf-8"?>',
            '<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">',
            "  <Fragment>",
            '    <DirectoryRef Id="INSTALLDIR">',
            *lines,
            "    </DirectoryRef>",
            '    <ComponentGroup Id="Files">',
            *(f'      <ComponentRef Id="{c}"/>' for c in components),
            "    </ComponentGroup>",
            "  </Fragment>",
            "</Wix>"]
    pathlib.Path(fragment).write_text("\n".join(text) + "\n", encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__.split("Usage: ")[1].strip())
    main(*sys.argv[1:])
