// The saver thread: work runs on a thread of its own and Post returns at once, the
// caller's events go on meanwhile, and each work's end, with its error, comes back on
// the caller's thread in the order the work was handed over.
#include "SaverThread.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace gf;
using namespace std::chrono_literals;

namespace {
// Runs the event loop until Done holds; false after 10 s.
template <typename F> bool RunUntil(F Done) {
  QElapsedTimer t;
  t.start();
  while (!Done() && t.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  return Done();
}
} // namespace

TEST(SaverThread, WorkRunsElsewhereAndItsEndComesBackInOrder) {
  TSaverThread saver;
  const auto self = std::this_thread::get_id();
  std::vector<std::string> ends;
  std::atomic<bool> elsewhere{true};
  int ticks = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
  tick.start();
  QElapsedTimer posting;
  posting.start();
  for (const char* name : {"slow", "quick", "failing"}) {
    const std::string n = name;
    saver.Post(
        [&elsewhere, self, n] {
          elsewhere = elsewhere && std::this_thread::get_id() != self;
          if (n == "slow")
            std::this_thread::sleep_for(300ms);
          if (n == "failing")
            throw std::runtime_error("disk gone");
        },
        [&ends, self, n](std::exception_ptr Error) {
          EXPECT_EQ(std::this_thread::get_id(), self);
          std::string what = n;
          if (Error) {
            try {
              std::rethrow_exception(Error);
            } catch (const std::exception& e) {
              what += std::string(": ") + e.what();
            }
          }
          ends.push_back(what);
        });
  }
  EXPECT_LT(posting.elapsed(), 100) << "Post waited for the work";
  ASSERT_TRUE(RunUntil([&] { return ends.size() == 3; }));
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(ends, (std::vector<std::string>{"slow", "quick", "failing: disk gone"}));
  EXPECT_GT(ticks, 10) << "the caller's timer ran during the work";
}

// Destroyed with work in hand and work waiting: the work in hand finishes, the rest is
// dropped, and no end is told to an owner that is gone.
TEST(SaverThread, EndsWithItsOwnerAfterTheWorkInHand) {
  std::atomic<int> begun{0}, finished{0};
  int ends = 0;
  {
    TSaverThread saver;
    for (int i = 0; i < 3; ++i)
      saver.Post(
          [&] {
            ++begun;
            std::this_thread::sleep_for(100ms);
            ++finished;
          },
          [&](std::exception_ptr) { ++ends; });
    while (begun == 0)
      std::this_thread::yield();
  }
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(finished, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 0);
  for (int i = 0; i < 20; ++i) // idle, or just after work: it ends without waiting for more
    TSaverThread idle;
}
