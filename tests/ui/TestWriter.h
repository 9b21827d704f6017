// A destination for the window tests and benches: saves into the real folder, but as
// slowly as a cheap stick (its bytes at BytesPerSecond, written a MiB at a time into the
// part file, and each save taking at least SaveDelay), flushes as slowly as asked, and
// can fail.
#pragma once

#include "ScanResults.h"
#include "Streams.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace gf::test {

class TTestWriter : public TFoundFileWriter {
public:
  std::chrono::milliseconds SaveDelay{0};
  double BytesPerSecond = 0; // 0: as fast as the folder takes them
  std::chrono::milliseconds FlushDelay{0};
  std::string SaveError;           // not empty: every save fails with it, after its time
  std::function<void()> OnSave;    // on the saving thread, as each save begins
  std::function<void()> OnSaved;   // on the saving thread, as each save ends
  std::function<void()> OnFlushed; // on the flushing thread, as the flush ends

  std::atomic<int> Saves{0}, Flushes{0};
  std::atomic<bool> Saving{false}, Flushing{false};

  void Begin(const std::string& DestPath) override {
    FAbandoned = false;
    FTaken.Clear();
    FReal.Begin(DestPath);
  }

  TSaveResult Save(const std::string& DestPath, const std::string& Prefix, int64_t First,
                   const std::string& Key, TMemoryStream& Stream) override {
    Saving = true;
    if (OnSave)
      OnSave();
    const auto start = std::chrono::steady_clock::now();
    TSaveResult r;
    if (SaveError.empty()) {
      // Each MiB takes its time before it is written, as on a slow stick.
      auto due = start;
      r = SaveFoundFile(DestPath, Prefix, First, Key, Stream, &FTaken, [&] {
        if (BytesPerSecond > 0) {
          due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
              std::chrono::duration<double>((1 << 20) / BytesPerSecond));
          WaitUntil(due);
        }
        return !FAbandoned;
      });
    } else {
      r.Error = SaveError;
    }
    WaitUntil(start + SaveDelay);
    if (OnSaved)
      OnSaved();
    ++Saves;
    Saving = false;
    return r;
  }

  TResult<> Flush() override {
    Flushing = true;
    std::this_thread::sleep_for(FlushDelay);
    TResult<> e = FReal.Flush();
    ++Flushes;
    Flushing = false;
    if (OnFlushed)
      OnFlushed();
    return e;
  }

  void End() override { FReal.End(); }

  void Abandon() override {
    {
      std::lock_guard lock(FLock);
      FAbandoned = true;
    }
    FWake.notify_all();
  }

private:
  // Sleeps until Time, or until the writer is abandoned.
  void WaitUntil(std::chrono::steady_clock::time_point Time) {
    std::unique_lock lock(FLock);
    FWake.wait_until(lock, Time, [this] { return FAbandoned.load(); });
  }

  TDestinationWriter FReal; // the flush
  TTakenNames FTaken;
  std::mutex FLock;
  std::condition_variable FWake;
  std::atomic<bool> FAbandoned{false};
};

} // namespace gf::test
