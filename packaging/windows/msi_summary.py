#!/usr/bin/env python3
"""Sets what wixl draws anew for every build in an installer's summary information: the package
code (its "revision number") and the times of creation and last saving, so that the same files
give the same installer.

    msi_summary.py MSI PACKAGE_CODE EPOCH

PACKAGE_CODE is a GUID without braces; EPOCH the time in seconds since 1970 (SOURCE_DATE_EPOCH).
"""
import struct
import sys

import olefile

msi, package_code, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
STREAM = "\x05SummaryInformation"
REVISION, CREATED, SAVED = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
# A FILETIME counts 100 ns from 1601-01-01.
filetime = (epoch + 11644473600) * 10_000_000

with olefile.OleFileIO(msi, write_mode=True) as ole:
    data = bytearray(ole.openstream(STREAM).read())
    section = struct.unpack_from("<I", data, 44)[0]
    _size, count = struct.unpack_from("<II", data, section)
    found = set()
    for i in range(count):
        pid, offset = struct.unpack_from("<II", data, section + 8 + 8 * i)
        at = section + offset
        kind = struct.unpack_from("<I", data, at)[0]
        if pid in (CREATED, SAVED) and kind == VT_FILETIME:
            struct.pack_into("<Q", data, at + 4, filetime)
            found.add(pid)
        elif pid == REVISION and kind == VT_LPSTR:
            text = ("{" + package_code.upper() + "}").encode("ascii") + b"\0"
            length = struct.unpack_from("<I", data, at + 4)[0]
            if length != len(text):
                sys.exit(f"msi_summary.py: {msi}: the revision number has {length} bytes, not {len(text)}")
            data[at + 8:at + 8 + length] = text
            found.add(pid)
    if found != {REVISION, CREATED, SAVED}:
        sys.exit(f"msi_summary.py: {msi}: the summary information lacks a revision number or a time")
    ole.write_stream(STREAM, bytes(data))
