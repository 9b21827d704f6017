#!/usr/bin/python3
# Serves one read-write file, disk.img, through FUSE: the bytes of BACKING, each write
# answered only once RATE bytes a second allow it, as a cheap USB stick writes. A
# loop device over the file with a file system on it is then a slow real disk. SIGUSR1
# lifts the limit, so that a test's clean-up does not wait for what is left to write.
#
# Usage: slow_disk_fuse.py MOUNTPOINT BACKING RATE
# Runs in the foreground until MOUNTPOINT is unmounted.
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from one_file_fuse import OneFile  # noqa: E402


class SlowDisk(OneFile):
    def __init__(self, backing, rate):
        super().__init__('disk.img', os.path.getsize(backing), writable=True)
        self.fd = os.open(backing, os.O_RDWR)
        self.rate = rate
        signal.signal(signal.SIGUSR1, self.unthrottle)

    def unthrottle(self, signum, frame):
        self.rate = 0

    def read(self, path, size, offset, fh):
        return os.pread(self.fd, max(0, min(size, self.size - offset)), offset)

    def write(self, path, data, offset, fh):
        if self.rate > 0:
            time.sleep(len(data) / self.rate)
        return os.pwrite(self.fd, data, offset)

    def fsync(self, path, datasync, fh):
        os.fsync(self.fd)
        return 0

    def flush(self, path, fh):
        return 0

    def truncate(self, path, length, fh=None):
        return 0


def main():
    mount, backing, rate = sys.argv[1], sys.argv[2], float(sys.argv[3])
    SlowDisk(backing, rate).serve(mount)


if __name__ == '__main__':
    main()
