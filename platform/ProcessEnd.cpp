#include "ProcessEnd.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace gf {

namespace {

// Never destroyed: a signal may come while the process exits.
struct TEndState {
  std::mutex Lock;
  std::function<void()> Work;
  int Pipe[2] = {-1, -1}; // the handler's word to the thread that ends the process
};

TEndState& State() {
  static TEndState& s = *new TEndState;
  return s;
}

// Runs the end work, once; whether there was any.
bool RunEndWork() {
  TEndState& s = State();
  std::lock_guard lock(s.Lock);
  if (!s.Work)
    return false;
  std::function<void()> work = std::move(s.Work);
  s.Work = nullptr;
  try {
    work();
  } catch (...) {
    // The process ends anyway.
  }
  return true;
}

void OnSignal(int Signal) {
  const int saved = errno;
  const auto b = static_cast<unsigned char>(Signal);
  [[maybe_unused]] ssize_t n = ::write(State().Pipe[1], &b, 1);
  errno = saved;
}

// Ends the process for each signal the handler passes on, after the end work.
void EndOnSignals() {
  for (;;) {
    unsigned char signal = 0;
    const ssize_t n = ::read(State().Pipe[0], &signal, 1);
    if (n < 0 && errno == EINTR)
      continue;
    if (n != 1)
      return;
    RunEndWork();
    std::fflush(nullptr);
    // Ended by the signal itself, as the one who sent it expects.
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }
}

void OnExit(int Status, void*) {
  if (!RunEndWork())
    return; // nothing was under way: the usual exit
  std::fflush(nullptr);
  ::_exit(Status);
}

} // namespace

void InstallProcessEnd() {
  static std::once_flag once;
  std::call_once(once, [] {
    TEndState& s = State();
    if (::pipe2(s.Pipe, O_CLOEXEC) != 0)
      return;
    // A flood of signals must not block the handler.
    ::fcntl(s.Pipe[1], F_SETFL, ::fcntl(s.Pipe[1], F_GETFL) | O_NONBLOCK);
    std::thread(EndOnSignals).detach();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
      // One ignored at the start stays ignored, as the one who started the program asked
      // (nohup, or a background job of a script): the scan is to survive it.
      struct sigaction was {};
      if (::sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN)
        continue;
      ::sigaction(signal, &action, nullptr);
    }
    ::on_exit(OnExit, nullptr);
  });
}

void SetProcessEndWork(std::function<void()> Work) {
  TEndState& s = State();
  std::lock_guard lock(s.Lock);
  s.Work = std::move(Work);
}

} // namespace gf
