#!/usr/bin/python3
# Serves one read-only file, card.img, through FUSE: the bytes of BACKING, each read
# answered only after DELAY seconds, as a slow card answers. Reads reach it as they are
# asked (direct_io), so that every block the program reads waits, not only those the
# kernel's page cache has not seen yet; one at a time (nothreads), as a card reads.
#
# Usage: slow_fuse.py MOUNTPOINT BACKING DELAY
# Runs in the foreground until MOUNTPOINT is unmounted.
import errno
import os
import stat
import sys
import time

import fusepy

NAME = '/card.img'


class SlowFile(fusepy.Operations):
    def __init__(self, backing, delay):
        self.backing, self.delay = backing, delay
        self.size = os.path.getsize(backing)
        self.now = time.time()

    def getattr(self, path, fh=None):
        times = dict(st_ctime=self.now, st_mtime=self.now, st_atime=self.now)
        if path == '/':
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, **times)
        if path == NAME:
            return dict(st_mode=stat.S_IFREG | 0o444, st_nlink=1, st_size=self.size, **times)
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return ['.', '..', NAME[1:]]

    def open(self, path, flags):
        if path != NAME:
            raise fusepy.FuseOSError(errno.ENOENT)
        return 0

    def read(self, path, size, offset, fh):
        time.sleep(self.delay)
        with open(self.backing, 'rb') as f:
            f.seek(offset)
            return f.read(max(0, min(size, self.size - offset)))


def main():
    mount, backing, delay = sys.argv[1], sys.argv[2], float(sys.argv[3])
    fusepy.FUSE(SlowFile(backing, delay), mount, foreground=True, nothreads=True, ro=True,
                direct_io=True)


if __name__ == '__main__':
    main()
