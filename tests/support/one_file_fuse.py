# The frame of the tests' FUSE servers: one file at the root of the mount, read-only
# unless asked otherwise, whose bytes a subclass gives in read() (and takes in write()).
# Served in the foreground, one request at a time, each read and write as it is asked
# (direct_io), until the mount point is unmounted.
import errno
import stat
import time

import fusepy


class OneFile(fusepy.Operations):
    def __init__(self, name, size, writable=False):
        self.path, self.size, self.writable = '/' + name, size, writable
        self.now = time.time()

    def getattr(self, path, fh=None):
        times = dict(st_ctime=self.now, st_mtime=self.now, st_atime=self.now)
        if path == '/':
            return dict(st_mode=stat.S_IFDIR | 0o755, st_nlink=2, **times)
        if path == self.path:
            mode = 0o644 if self.writable else 0o444
            return dict(st_mode=stat.S_IFREG | mode, st_nlink=1, st_size=self.size, **times)
        raise fusepy.FuseOSError(errno.ENOENT)

    def readdir(self, path, fh):
        return ['.', '..', self.path[1:]]

    def open(self, path, flags):
        if path != self.path:
            raise fusepy.FuseOSError(errno.ENOENT)
        return 0

    def serve(self, mount):
        fusepy.FUSE(self, mount, foreground=True, nothreads=True, ro=not self.writable,
                    direct_io=True)
