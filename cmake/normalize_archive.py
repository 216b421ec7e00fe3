"""Rewrites a release archive (.tar.gz or .zip) in place so that its bytes
depend only on the files it holds: entries sorted by name, every entry owned
by 0:0 with no user or group name, dated SOURCE_DATE_EPOCH, mode 755 for
folders and programs and 644 for the rest, symbolic links kept as they are,
and no compressor time stamp. Of a Debian package (.deb), whose members
CPack already makes so, only the ar headers are rewritten: owner 0:0, mode
644 and SOURCE_DATE_EPOCH, where CPack writes the packager's umask.

Usage: normalize_archive.py ARCHIVE EPOCH
"""
import gzip
import io
import sys
import tarfile
import time
import zipfile


def mode_of(is_dir, mode):
    return 0o755 if is_dir or mode & 0o111 else 0o644


def normalize_tar(path, epoch):
    with tarfile.open(path, "r:gz") as source:
        entries = []
        for member in source.getmembers():
            if not (member.isfile() or member.isdir() or member.issym()):
                raise SystemExit(f"{path}: {member.name} is neither a file, a folder nor a "
                                 "symbolic link")
            data = source.extractfile(member).read() if member.isfile() else None
            kind = (tarfile.DIRTYPE if member.isdir() else
                    tarfile.SYMTYPE if member.issym() else tarfile.REGTYPE)
            entries.append((member.name, kind, member.mode, member.linkname, data))
    tar_bytes = io.BytesIO()
    with tarfile.open(fileobj=tar_bytes, mode="w", format=tarfile.GNU_FORMAT) as target:
        for name, kind, mode, link, data in sorted(entries):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.mode = 0o777 if kind == tarfile.SYMTYPE else mode_of(kind == tarfile.DIRTYPE, mode)
            info.linkname = link
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = epoch
            info.size = len(data) if kind == tarfile.REGTYPE else 0
            target.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
    with open(path, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, mtime=0, compresslevel=9) as packed:
            packed.write(tar_bytes.getvalue())


def normalize_zip(path, epoch):
    with zipfile.ZipFile(path) as source:
        entries = [(info.filename, info.is_dir(), info.external_attr >> 16,
                    None if info.is_dir() else source.read(info)) for info in source.infolist()]
    # Zip times are local calendar times with two-second steps, from 1980.
    date_time = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path, "w") as target:
        for name, is_dir, mode, data in sorted(entries):
            info = zipfile.ZipInfo(name, date_time)
            info.create_system = 3  # Unix, so that the mode below is read
            info.external_attr = ((0o040000 if is_dir else 0o100000) | mode_of(is_dir, mode)) << 16
            if is_dir:
                info.external_attr |= 0x10  # the MS-DOS folder flag
                target.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                target.writestr(info, data, compresslevel=9)


def normalize_deb(path, epoch):
    with open(path, "rb") as source:
        data = source.read()
    magic = b"!<arch>\n"
    if not data.startswith(magic):
        raise SystemExit(f"{path}: not an ar archive")
    out, at = bytearray(magic), len(magic)
    while at < len(data):
        header = data[at:at + 60]
        if len(header) < 60 or header[58:60] != b"`\n":
            raise SystemExit(f"{path}: a broken ar header at byte {at}")
        size = int(header[48:58])
        out += (header[:16] + f"{epoch:<12}{0:<6}{0:<6}{'100644':<8}".encode() + header[48:60])
        body_end = at + 60 + size + size % 2
        out += data[at + 60:body_end]
        at = body_end
    with open(path, "wb") as target:
        target.write(out)


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    if path.endswith(".zip"):
        normalize_zip(path, epoch)
    elif path.endswith(".tar.gz"):
        normalize_tar(path, epoch)
    elif path.endswith(".deb"):
        normalize_deb(path, epoch)
    else:
        raise SystemExit(f"{path}: not a .zip, .tar.gz or .deb archive")


if __name__ == "__main__":
    main()
