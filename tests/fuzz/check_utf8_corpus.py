"""Compares decode_lossy, as utf8_corpus wrote it, with Python's own
bytes.decode("utf-8", errors="replace"), which replaces each maximal
ill-formed subpart with one U+FFFD as well."""
import sys


def main(path):
    mismatches = []
    count = 0
    with open(path, encoding="ascii") as corpus:
        for line in corpus:
            given, decoded = line.split()
            count += 1
            raw = bytes.fromhex(given)
            expected = raw.decode("utf-8", errors="replace").encode("utf-8")
            if bytes.fromhex(decoded) != expected:
                mismatches.append((raw, bytes.fromhex(decoded), expected))
    if count == 0:
        print("no cases in " + path)
        return 1
    for raw, got, expected in mismatches[:20]:
        print(f"bytes {raw!r}: decode_lossy gave {got!r}, expected {expected!r}")
    print(f"{count} cases, {len(mismatches)} mismatches")
    return 1 if mismatches else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
