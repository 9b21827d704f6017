// A 10 ms timer on the window's thread that notes how late it ran, for the window tests
// that must show the window answering while it waits for a disk or a card.
#pragma once

#include <QtCore/QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace gf::test {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration D) {
  return std::chrono::duration<double, std::milli>(D).count();
}

// A 10 ms timer on the window's thread that notes the longest gap between its ticks
// while When() holds: how long the window left its events unanswered.
class TTickWatch {
public:
  explicit TTickWatch(std::function<bool()> When) : FWhen(std::move(When)) {
    FTimer.setInterval(10);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      auto now = Clock::now();
      if (FWhen()) {
        if (FWatching)
          Longest = std::max(Longest, Ms(now - FLast));
        ++Ticks;
      }
      FWatching = FWhen();
      FLast = now;
    });
    FTimer.start();
  }
  double Longest = 0; // ms
  int Ticks = 0;      // ticks while When() held

private:
  std::function<bool()> FWhen;
  QTimer FTimer;
  bool FWatching = false;
  Clock::time_point FLast = Clock::now();
};

} // namespace gf::test
