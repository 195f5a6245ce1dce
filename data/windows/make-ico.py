#!/usr/bin/env python3
"""Packs PNG images into one Windows .ico file (PNG-compressed entries, read since Windows Vista).

    make-ico.py OUT.ico IN.png...
"""
import struct
import sys


def png_size(data: bytes) -> tuple[int, int]:
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise SystemExit("not a PNG image")
    return struct.unpack(">II", data[16:24])


def main() -> None:
    out, *inputs = sys.argv[1:]
    images = []
    for path in inputs:
        with open(path, "rb") as f:
            images.append(f.read())
    images.sort(key=lambda d: png_size(d)[0])
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for data in images:
        w, h = png_size(data)
        # 256 pixels and more are written as 0, as the format says.
        entries += struct.pack("<BBBBHHII", w if w < 256 else 0, h if h < 256 else 0, 0, 0, 1, 32,
                               len(data), offset)
        offset += len(data)
    with open(out, "wb") as f:
        f.write(header + entries + b"".join(images))


if __name__ == "__main__":
    main()
