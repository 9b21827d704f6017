#!/usr/bin/python3
# Serves one read-only file, card.img, through FUSE: the bytes of BACKING, each read
# answered only after DELAY seconds, as a slow card answers. Reads reach it as they are
# asked (direct_io), so that every block the program reads waits, not only those the
# kernel's page cache has not seen yet; one at a time, as a card reads.
#
# Usage: slow_fuse.py MOUNTPOINT BACKING DELAY
# Runs in the foreground until MOUNTPOINT is unmounted.
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from one_file_fuse import OneFile  # noqa: E402


class SlowFile(OneFile):
    def __init__(self, backing, delay):
        super().__init__('card.img', os.path.getsize(backing))
        self.backing, self.delay = backing, delay

    def read(self, path, size, offset, fh):
        time.sleep(self.delay)
        with open(self.backing, 'rb') as f:
            f.seek(offset)
            return f.read(max(0, min(size, self.size - offset)))


def main():
    mount, backing, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    SlowFile(backing, delay).serve(mount)


if __name__ == '__main__':
    main()
