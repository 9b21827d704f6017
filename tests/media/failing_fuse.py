#!/usr/bin/python3
# Serves one read-only file, disk.img, through FUSE: Size bytes whose 512-byte sectors
# each begin with their number (little-endian, 4 bytes) and hold 0xA5 after it, except
# that every read touching bytes From .. From + Length - 1 fails with EIO, as a bad
# stretch of a card does. Reads reach it as they are asked (direct_io), so that a loop
# device over the file sees the failure exactly where it lies.
#
# Usage: failing_fuse.py MOUNTPOINT SIZE FROM LENGTH
# Runs in the foreground until MOUNTPOINT is unmounted.
import errno
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import fusepy  # noqa: E402
from one_file_fuse import OneFile  # noqa: E402


class FailingFile(OneFile):
    def __init__(self, size, bad_from, bad_to):
        super().__init__('disk.img', size)
        self.bad_from, self.bad_to = bad_from, bad_to

    def read(self, path, size, offset, fh):
        end = min(offset + size, self.size)
        if offset >= end:
            return b''
        if offset < self.bad_to and end > self.bad_from:
            raise fusepy.FuseOSError(errno.EIO)
        first, last = offset // 512, (end + 511) // 512
        data = b''.join(struct.pack('<I', s) + b'\xa5' * 508 for s in range(first, last))
        return data[offset - first * 512:end - first * 512]


def main():
    mount, size, bad_from, length = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
    FailingFile(size, bad_from, bad_from + length).serve(mount)


if __name__ == '__main__':
    main()
