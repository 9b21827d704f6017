// A file served through FUSE by a python3 script of the tests, mounted under a folder
// for the life of the object, so that a test can read a medium that fails or is slow
// as a real card does, through the kernel. Mounting needs root, /dev/fuse and the
// Debian package python3-fusepy; where any is missing, Ok() is false and Why() says
// what, for GTEST_SKIP.
#pragma once

#include "EndedProcess.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace gf::test {

class TFuseFile {
public:
  // Runs "/usr/bin/python3 Script Dir/mnt Args..." and waits until it serves Name in
  // that folder with Size bytes. The script's output goes to Dir/fuse.log, which Why()
  // quotes should it end early.
  TFuseFile(const std::string& Script, const std::filesystem::path& Dir, const std::string& Name,
            uint64_t Size, const std::vector<std::string>& Args)
      : FMount(Dir / "mnt"), FName(Name) {
    const std::string script = std::filesystem::path(Script).filename().string();
    if (::geteuid() != 0) {
      FWhy = "mounting a FUSE file needs root";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      FWhy = std::string("/dev/fuse cannot be used: ") + std::strerror(errno);
      return;
    }
    if (std::system("/usr/bin/python3 -c 'import fusepy' >/dev/null 2>&1") != 0) {
      FWhy = "/usr/bin/python3 cannot import fusepy (Debian package python3-fusepy)";
      return;
    }
    std::filesystem::create_directory(FMount);
    const std::string log = (Dir / "fuse.log").string();
    // Built before the fork: the child only execs.
    std::vector<std::string> words = {"python3", Script, FMount.string()};
    words.insert(words.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (std::string& w : words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execv("/usr/bin/python3", argv.data());
      ::_exit(127);
    }
    if (FPid < 0) {
      FWhy = std::string("fork: ") + std::strerror(errno);
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      struct stat st {};
      if (::stat(Path().c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == Size)
        return;
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        std::ifstream in(log);
        std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        FWhy = script + " ended before it served the file: " + said;
        return;
      }
      if (std::chrono::steady_clock::now() > until) {
        Stop();
        FWhy = script + " did not serve the file within 20 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~TFuseFile() { Stop(); }
  TFuseFile(const TFuseFile&) = delete;
  TFuseFile& operator=(const TFuseFile&) = delete;

  bool Ok() const { return FPid > 0; }
  const std::string& Why() const { return FWhy; }
  // Sends the server a signal (a script may take one as a word from the test).
  void Signal(int Number) const {
    if (FPid > 0)
      ::kill(FPid, Number);
  }
  std::string Path() const { return (FMount / FName).string(); }

private:
  // Unmounting ends the server; a server that does not end is told to. A mount still in
  // use is detached, and goes once it is let go.
  void Stop() {
    if (FPid <= 0)
      return;
    if (::umount2(FMount.c_str(), 0) != 0)
      ::umount2(FMount.c_str(), MNT_DETACH);
    int status = 0;
    if (!EndsWithin(FPid, std::chrono::seconds(5), status)) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, &status, 0);
    }
    FPid = -1;
  }

  std::filesystem::path FMount;
  std::string FName;
  pid_t FPid = -1;
  std::string FWhy;
};

} // namespace gf::test
