// The program ended from outside while it writes a found file to a slow destination:
// told to end (SIGTERM, SIGHUP), or left without its display. It ends within moments,
// by that signal or with the display's exit status, and leaves neither its part file
// nor a cut file under a final name. The window runs in a process of its own
// (gf_end_helper), as the program does.
#include "EndedProcess.h"
#include "PartFile.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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
  TChild(const std::vector<std::string>& Args, const std::vector<std::string>& Env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
      return;
    FPid = ::fork();
    if (FPid == 0) {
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
  for (const std::string& n : Names(Folder))
    if (IsPartFileName(n))
      return true;
  return false;
}

} // namespace

TEST(ProcessEnd, EndedFromOutsideWhileAFileIsWrittenItEndsAtOnceAndLeavesNothingCut) {
  enum class TEnd { None, Signal, DisplayGone };
  struct TCase {
    const char* What;
    TEnd End;
    int Signal;
  } cases[] = {
      {"nothing happens: the file is saved whole", TEnd::None, 0},
      {"SIGTERM", TEnd::Signal, SIGTERM},
      {"SIGHUP, as a desktop logout sends it", TEnd::Signal, SIGHUP},
      {"the display goes away", TEnd::DisplayGone, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTempDir dir;
    const std::string out = dir.Path + "/out";
    std::unique_ptr<TXServer> x;
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
    if (c.End == TEnd::DisplayGone) {
      x = std::make_unique<TXServer>();
      if (x->Display.empty()) {
        std::cout << "[  SKIPPED ] " << c.What << ": " << x->Why << "\n";
        continue;
      }
      env = {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x->Display};
    }
    TChild child({GF_END_HELPER, dir.Path}, env);
    ASSERT_GT(child.Pid(), 0);
    ASSERT_TRUE(child.WaitForLine("SAVING", 20s)) << "the helper did not begin to save";
    std::this_thread::sleep_for(300ms);
    int status = 0;
    if (c.End == TEnd::None) {
      ASSERT_TRUE(child.WaitForLine("SUMMARY", 20s));
      ASSERT_TRUE(child.WaitForEnd(5s, status));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(Names(out), std::vector<std::string>{"Image1.JPG"});
      EXPECT_EQ(fs::file_size(out + "/Image1.JPG"), 3u << 20);
      continue;
    }
    ASSERT_TRUE(HasPartFile(out)) << "the file is not being written";
    const auto at = Clock::now();
    if (c.End == TEnd::Signal)
      ::kill(child.Pid(), c.Signal);
    else
      x->Kill();
    ASSERT_TRUE(child.WaitForEnd(10s, status)) << "the process did not end";
    EXPECT_LT(Clock::now() - at, 5s);
    if (c.End == TEnd::Signal) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    }
    EXPECT_EQ(Names(out), std::vector<std::string>{}) << "a part file or a cut file is left";
  }
}
