// A slow real disk for the life of the object: an ext4 file system on a loop device
// whose backing file is served through FUSE (slow_disk_fuse.py) at a given number of
// bytes a second, as a cheap USB stick writes. A save's write-out then waits in the block
// layer as on such a stick, where no process can be ended until the wait is over. Needs
// root, /dev/fuse, python3-fusepy, losetup and mkfs.ext4: where any is missing or
// refused, Ok() is false and Why() says what, for GTEST_SKIP.
#pragma once

#include "FuseFile.h"
#include "LoopDevice.h"

#include <csignal>
#include <filesystem>
#include <memory>
#include <string>

namespace gf::test {

class TSlowDisk {
public:
  // Script: slow_disk_fuse.py; Dir: an empty folder of the test's, which holds the
  // backing file, the FUSE mount and the mounted disk; MiB: the disk's size.
  TSlowDisk(const std::string& Script, const std::filesystem::path& Dir, uint64_t MiB,
            double BytesPerSecond)
      : FFolder(Dir / "disk") {
    for (const char* tool : {"losetup", "mount", "umount", "mkfs.ext4"})
      if (!HaveTool(tool)) {
        FWhy = std::string(tool) + " is missing (Debian packages mount and e2fsprogs)";
        return;
      }
    const std::string backing = (Dir / "backing.img").string();
    std::filesystem::resize_file(Create(backing), MiB << 20);
    std::string out;
    // Everything is written now, at full speed, so that nothing is left for the kernel to
    // write at the slow rate once mounted.
    if (RunCommand("mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 '" + backing +
                       "' 2>&1",
                   out) != 0) {
      FWhy = "mkfs.ext4 failed: " + out;
      return;
    }
    FServer = std::make_unique<TFuseFile>(
        Script, Dir, "disk.img", MiB << 20,
        std::vector<std::string>{backing, std::to_string(BytesPerSecond)});
    if (!FServer->Ok()) {
      FWhy = FServer->Why();
      return;
    }
    out.clear();
    if (RunCommand("losetup -f --show '" + FServer->Path() + "' 2>&1", out) != 0 ||
        out.rfind("/dev/", 0) != 0) {
      FWhy = "losetup -f --show was refused (it needs root and loop support): " + out;
      return;
    }
    FDevice = out.substr(0, out.find_first_of("\n "));
    std::filesystem::create_directory(FFolder);
    out.clear();
    if (RunCommand("mount -t ext4 " + FDevice + " '" + FFolder.string() + "' 2>&1", out) != 0) {
      FWhy = "mount -t ext4 was refused: " + out;
      return;
    }
    FMounted = true;
  }
  ~TSlowDisk() {
    // The limit goes first, so that what is left to write goes at once.
    if (FServer)
      FServer->Signal(SIGUSR1);
    std::string out;
    if (FMounted && RunCommand("umount '" + FFolder.string() + "' 2>&1", out) != 0)
      RunCommand("umount -l '" + FFolder.string() + "' 2>&1", out);
    if (!FDevice.empty())
      RunCommand("losetup -d " + FDevice + " 2>&1", out);
  }
  TSlowDisk(const TSlowDisk&) = delete;
  TSlowDisk& operator=(const TSlowDisk&) = delete;

  bool Ok() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  // Where the disk is mounted.
  std::string Folder() const { return FFolder.string(); }

private:
  static const std::string& Create(const std::string& Name) {
    std::ofstream(Name, std::ios::binary | std::ios::trunc);
    return Name;
  }

  std::filesystem::path FFolder;
  std::unique_ptr<TFuseFile> FServer; // the disk's medium, unmounted once the disk is let go
  std::string FDevice;
  bool FMounted = false;
  std::string FWhy;
};

} // namespace gf::test
