/*
 * Runs posted jobs one at a time, in order, on a single worker thread. Each job's error text is
 * queued back to FContext's thread.
 */
#include "SaverThread.h"

#include <QtCore/QMetaObject>

namespace gf {

TSaverThread::TSaverThread() : FThread([this] { Execute(); }) {}

TSaverThread::~TSaverThread() {
  {
    std::lock_guard lock(FMutex);
    FQuit = true;
    FJobs.clear();
  }
  FCond.notify_all();
  FThread.join();
}

void TSaverThread::Post(TWork Work, TDone Done) {
  {
    std::lock_guard lock(FMutex);
    FJobs.push_back({std::move(Work), std::move(Done)});
  }
  FCond.notify_all();
}

void TSaverThread::Execute() {
  std::unique_lock lock(FMutex);
  for (;;) {
    FCond.wait(lock, [this] { return !FJobs.empty() || FQuit; });
    if (FJobs.empty())
      return; // quitting with nothing in hand
    TJob job = std::move(FJobs.front());
    FJobs.pop_front();
    // Unlocked while the work runs, so Post never waits behind a slow write.
    lock.unlock();
    std::string error;
    try {
      error = job.Work();
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "Unknown error";
    }
    // Dropped unseen when the context goes first (the saver is being destroyed).
    QMetaObject::invokeMethod(
        &FContext,
        [done = std::move(job.Done), error = std::move(error)] {
          if (done)
            done(error);
        },
        Qt::QueuedConnection);
    lock.lock();
  }
}

} // namespace gf
