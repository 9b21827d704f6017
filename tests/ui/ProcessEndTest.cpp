// The program ended from outside while it writes a found file to a slow destination:
// told to end (SIGTERM, SIGHUP, SIGINT), or left without its display. It ends within
// moments, by that signal or with the display's exit status, and leaves neither its
// part file nor a cut file under a final name; a signal that was ignored when it
// started stays ignored. The window runs in a process of its own (gf_end_helper), as
// the program does, through a stand-in writer and, where the machine allows it, through
// its own writer onto a slow real disk.
#include "EndedProcess.h"
#include "PartFile.h"
#include "SlowDisk.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace gf;
using namespace gf::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A child process whose standard output the test reads line by line.
class TChild {
public:
  // Ignored: signals the child starts with ignored, as nohup or a script's background
  // job leaves them.
  TChild(const std::vector<std::string>& Args, const std::vector<std::string>& Env,
         const std::vector<int>& Ignored = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
      return;
    FPid = ::fork();
    if (FPid == 0) {
      for (int signal : Ignored)
        ::signal(signal, SIG_IGN);
      ::dup2(out[1], 1);
      for (const std::string& e : Env)
        ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (const std::string& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    FOut = out[0];
    ::fcntl(FOut, F_SETFL, ::fcntl(FOut, F_GETFL) | O_NONBLOCK);
  }
  ~TChild() {
    if (FPid > 0 && !FEnded) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0)
      ::close(FOut);
  }
  pid_t Pid() const { return FPid; }

  // Whether the child printed Line within Limit.
  bool WaitForLine(const std::string& Line, std::chrono::milliseconds Limit) {
    const auto until = Clock::now() + Limit;
    while (Clock::now() < until) {
      char buf[256];
      ssize_t n = ::read(FOut, buf, sizeof buf);
      if (n > 0)
        FText.append(buf, static_cast<std::size_t>(n));
      if (FText.find(Line + "\n") != std::string::npos)
        return true;
      if (n == 0)
        return false; // it ended
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Its wait status once it has ended within Limit; false when it still runs.
  bool WaitForEnd(std::chrono::milliseconds Limit, int& Status) {
    FEnded = EndsWithin(FPid, Limit, Status);
    return FEnded;
  }

private:
  pid_t FPid = -1;
  int FOut = -1;
  bool FEnded = false;
  std::string FText;
};

// A virtual X server on a display of its own, for as long as the object lives.
class TXServer {
public:
  TXServer() {
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
      Why = "no /usr/bin/Xvfb (Debian package xvfb)";
      return;
    }
    int fd[2];
    if (::pipe(fd) != 0)
      return;
    Pid = ::fork();
    if (Pid == 0) {
      ::close(fd[0]);
      const std::string out = std::to_string(fd[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", out.c_str(), "-nolisten", "tcp", "-screen",
              "0", "800x600x24", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fd[1]);
    std::string number;
    char c;
    while (::read(fd[0], &c, 1) == 1 && c != '\n')
      number += c;
    ::close(fd[0]);
    if (number.empty())
      Why = "Xvfb did not start";
    else
      Display = ":" + number;
  }
  ~TXServer() { Kill(); }
  // The display goes away, as when the X server dies.
  void Kill() {
    if (Pid > 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
      Pid = -1;
    }
  }
  pid_t Pid = -1;
  std::string Display, Why;
};

std::vector<std::string> Names(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Folder))
    names.push_back(e.path().filename().string());
  return names;
}

bool HasPartFile(const std::string& Folder) {
  std::error_code ec;
  if (!fs::is_directory(Folder, ec))
    return false;
  for (const std::string& n : Names(Folder))
    if (IsPartFileName(n))
      return true;
  return false;
}

enum class TEnd { None, Signal, DisplayGone };

// The child's environment for an end: offscreen, or on a display of its own that the
// test can take away. False, with the reason given, where there can be no display.
bool Environment(TEnd End, std::unique_ptr<TXServer>& X, std::vector<std::string>& Env,
                 const char* What) {
  Env = {"QT_QPA_PLATFORM=offscreen"};
  if (End != TEnd::DisplayGone)
    return true;
  X = std::make_unique<TXServer>();
  if (X->Display.empty()) {
    std::cout << "[  SKIPPED ] " << What << ": " << X->Why << "\n";
    return false;
  }
  Env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + X->Display};
  return true;
}

// Ends the child as End says and expects it to end within 5 s, by that signal or with
// the display's exit status.
void EndAndExpectItEnds(TChild& Child, TEnd End, int Signal, TXServer* X) {
  const auto at = Clock::now();
  if (End == TEnd::Signal)
    ::kill(Child.Pid(), Signal);
  else
    X->Kill();
  int status = 0;
  ASSERT_TRUE(Child.WaitForEnd(60s, status)) << "the process did not end";
  EXPECT_LT(Clock::now() - at, 5s)
      << "it ended after " << std::chrono::duration<double>(Clock::now() - at).count() << " s";
  if (End == TEnd::Signal) {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == Signal) << status;
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  }
}

} // namespace

TEST(ProcessEnd, EndedFromOutsideWhileAFileIsWrittenItEndsAtOnceAndLeavesNothingCut) {
  struct TCase {
    const char* What;
    TEnd End;
    int Signal;
    std::vector<int> Ignored; // at the start
  } cases[] = {
      {"nothing happens: the file is saved whole", TEnd::None, 0, {}},
      {"SIGTERM", TEnd::Signal, SIGTERM, {}},
      {"SIGHUP, as a desktop logout sends it", TEnd::Signal, SIGHUP, {}},
      {"SIGINT, as Ctrl+C in a terminal sends it", TEnd::Signal, SIGINT, {}},
      {"the display goes away", TEnd::DisplayGone, 0, {}},
      {"SIGHUP, started with it ignored (nohup)", TEnd::None, SIGHUP, {SIGHUP}},
      {"SIGINT, started with it ignored (a script's background job)",
       TEnd::None,
       SIGINT,
       {SIGINT, SIGQUIT}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    const std::string out = dir.Path + "/out";
    std::unique_ptr<TXServer> x;
    std::vector<std::string> env;
    if (!Environment(c.End, x, env, c.What))
      continue;
    TChild child({GF_END_HELPER, dir.Path}, env, c.Ignored);
    ASSERT_GT(child.Pid(), 0);
    ASSERT_TRUE(child.WaitForLine("SAVING", 20s)) << "the helper did not begin to save";
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(HasPartFile(out)) << "the file is not being written";
    if (c.End == TEnd::None) {
      if (c.Signal != 0)
        ::kill(child.Pid(), c.Signal); // ignored: the save goes on
      ASSERT_TRUE(child.WaitForLine("SUMMARY", 20s));
      int status = 0;
      ASSERT_TRUE(child.WaitForEnd(5s, status));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(Names(out), std::vector<std::string>{"Image1.JPG"});
      EXPECT_EQ(fs::file_size(out + "/Image1.JPG"), 3u << 20);
      continue;
    }
    EndAndExpectItEnds(child, c.End, c.Signal, x.get());
    EXPECT_EQ(Names(out), std::vector<std::string>{}) << "a part file or a cut file is left";
  }
}

// Through the program's own writer onto an ext4 disk that writes 2 MB/s: a large file
// being written when the end comes must not hold the process (its write-out waits in
// the block layer, where no process can be ended, for as long as the disk takes for
// what is queued), and the picture saved before it stays whole.
TEST(ProcessEnd, OnASlowRealDiskItEndsWithinSecondsAndKeepsWhatIsWhole) {
  TTempDir disk;
  TSlowDisk slow(GF_SLOW_DISK_FUSE, disk.Path, 256, 2e6);
  if (!slow.Ok())
    GTEST_SKIP() << slow.Why();
  struct TCase {
    const char* What;
    TEnd End;
    int Signal;
  } cases[] = {
      {"SIGTERM", TEnd::Signal, SIGTERM},
      {"SIGHUP", TEnd::Signal, SIGHUP},
      {"SIGINT", TEnd::Signal, SIGINT},
      {"the display goes away", TEnd::DisplayGone, 0},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    const std::string out = slow.Folder() + "/out" + std::to_string(++n);
    std::unique_ptr<TXServer> x;
    std::vector<std::string> env;
    if (!Environment(c.End, x, env, c.What))
      continue;
    // 24 MiB: some 12 s at 2 MB/s.
    TChild child({GF_END_HELPER, dir.Path, out, "24"}, env);
    ASSERT_GT(child.Pid(), 0);
    const auto until = Clock::now() + 20s;
    while (Clock::now() < until && !(fs::exists(out + "/Image1.JPG") && HasPartFile(out)))
      std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(out + "/Image1.JPG") && HasPartFile(out))
        << "the AVI is not being written after the picture";
    std::this_thread::sleep_for(1500ms);
    EndAndExpectItEnds(child, c.End, c.Signal, x.get());
    EXPECT_EQ(Names(out), std::vector<std::string>{"Image1.JPG"})
        << "a part file or a cut file is left, or the picture went";
    // The helper's picture, carved up to the AVI's first sector.
    const std::vector<uint8_t> picture = ReadFile(dir.Path + "/picture.jpg");
    const std::vector<uint8_t> saved = ReadFile(out + "/Image1.JPG");
    EXPECT_TRUE(!picture.empty() && saved.size() >= picture.size() &&
                std::equal(picture.begin(), picture.end(), saved.begin()))
        << "the picture saved before the end is not whole: " << saved.size() << " bytes, "
        << picture.size() << " expected";
  }
}
