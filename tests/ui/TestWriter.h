// A destination for the window tests and benches: saves into the real folder, but as
// slowly as a cheap stick (its bytes at BytesPerSecond, written a MiB at a time into the
// part file, and each save taking at least SaveDelay), flushes as slowly as asked, and
// can fail. A save that its caller stops (GoOn) stops within a moment, as the real
// writer's does at its next piece.
#pragma once

#include "ScanResults.h"
#include "Streams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace gf::test {

class TTestWriter : public TFoundFileWriter {
public:
  std::chrono::milliseconds SaveDelay{0};
  double BytesPerSecond = 0; // 0: as fast as the folder takes them
  std::chrono::milliseconds FlushDelay{0};
  std::string SaveError;           // not empty: every save fails with it, after its time
  std::string EndError;            // not empty: the end of a scan raises it
  std::function<void()> OnSave;    // on the saving thread, as each save begins
  std::function<void()> OnSaved;   // on the saving thread, as each save ends
  std::function<void()> OnFlushed; // on the flushing thread, as the flush ends

  std::atomic<int> Saves{0}, Flushes{0};
  std::atomic<bool> Saving{false}, Flushing{false};

  void Begin(const std::string& DestPath) override {
    FTaken.Clear();
    FReal.Begin(DestPath);
  }

  TSaveResult Save(const std::string& DestPath, const std::string& Prefix, int64_t First,
                   const std::string& Key, TMemoryStream& Stream,
                   const std::function<bool()>& GoOn) override {
    Saving = true;
    if (OnSave)
      OnSave();
    const auto start = std::chrono::steady_clock::now();
    auto due = start;
    TSaveResult r;
    if (SaveError.empty()) {
      // Each MiB takes its time before it is written, as on a slow stick.
      bool first = true;
      r = SaveFoundFile(DestPath, Prefix, First, Key, Stream,
                        {&FTaken, nullptr, [&] {
                           // Asked before the part file is made, then before each MiB
                           // but the first: each waits for the MiB before it.
                           if (BytesPerSecond > 0 && !first) {
                             due += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>((1 << 20) / BytesPerSecond));
                             WaitUntil(due, GoOn);
                           }
                           first = false;
                           return GoOn();
                         }});
    } else {
      r.Error = SaveError;
    }
    // The last MiB's time too, and at least SaveDelay in all.
    if (BytesPerSecond > 0 && r.Ok())
      due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(Stream.GetSize() / BytesPerSecond));
    WaitUntil(std::max(due, start + SaveDelay), GoOn);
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

  void End() override {
    FReal.End();
    if (!EndError.empty())
      throw std::runtime_error(EndError);
  }

private:
  // Sleeps until Time, or until GoOn says to stop.
  static void WaitUntil(std::chrono::steady_clock::time_point Time,
                        const std::function<bool()>& GoOn) {
    while (GoOn() && std::chrono::steady_clock::now() < Time)
      std::this_thread::sleep_until(
          std::min(Time, std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
  }

  TDestinationWriter FReal; // the flush
  TTakenNames FTaken;
};

} // namespace gf::test
