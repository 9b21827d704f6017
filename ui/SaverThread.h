// The thread that writes the scan's files through to the disk before the summary, so
// that a slow disk never holds up the window: the window hands it work and goes on
// answering, and hears of the work's end through its own event loop.
#pragma once

#include <QtCore/QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace gf {

class TSaverThread {
public:
  // A piece of work: what went wrong, or empty.
  using TWork = std::function<std::string()>;
  // What is told of a piece of work once it has returned: what it answered, or the text
  // of what it raised.
  using TDone = std::function<void(const std::string& Error)>;

  TSaverThread();
  // Lets the work in hand finish (a file is never left half written) and drops the work
  // not begun, whose Done is never called; then ends.
  ~TSaverThread();
  TSaverThread(const TSaverThread&) = delete;
  TSaverThread& operator=(const TSaverThread&) = delete;

  // Runs Work on the saver thread after the work handed over before it, and returns at
  // once. Done is then called on the thread that created the saver, from its event loop.
  void Post(TWork Work, TDone Done);

private:
  struct TJob {
    TWork Work;
    TDone Done;
  };
  void Execute();

  QObject FContext; // lives on the creating thread: Done runs there, and not after it
  std::mutex FMutex;
  std::condition_variable FCond;
  std::deque<TJob> FJobs;
  bool FQuit = false;
  std::thread FThread; // last: it starts once the rest is ready
};

} // namespace gf
