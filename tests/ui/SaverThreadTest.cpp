// The saver thread: work runs on a thread of its own and Post returns at once, the
// caller's events go on meanwhile, and each work's end, with its error, comes back on
// the caller's thread in the order the work was handed over.
#include "SaverThread.h"
#include "RunUntil.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace gf;
using gf::test::RunUntil;
using namespace std::chrono_literals;

namespace {
// Destroys Saver on a thread of its own: whether that returned within Limit. A saver
// that does not is left behind, so that the test fails rather than hangs.
bool EndsWithin(std::unique_ptr<TSaverThread> Saver, std::chrono::seconds Limit) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> end = ended->get_future();
  std::thread([Saver = std::move(Saver), ended]() mutable {
    Saver.reset();
    ended->set_value();
  }).detach();
  return end.wait_for(Limit) == std::future_status::ready;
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
          return std::string();
        },
        [&ends, self, n](const std::string& Error) {
          EXPECT_EQ(std::this_thread::get_id(), self);
          ends.push_back(Error.empty() ? n : n + ": " + Error);
        });
  }
  EXPECT_LT(posting.elapsed(), 100) << "Post waited for the work";
  ASSERT_TRUE(RunUntil([&] { return ends.size() == 3; }));
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(ends, (std::vector<std::string>{"slow", "quick", "failing: disk gone"}));
  EXPECT_GT(ticks, 10) << "the caller's timer ran during the work";
}

// Destroyed with work in hand and work waiting: the work in hand finishes, the rest is
// dropped, and no end is told to an owner that is gone. Destroyed idle, or just after its
// work ran, it ends without waiting for more work; an end not told by then never is.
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
            return std::string();
          },
          [&](const std::string&) { ++ends; });
    while (begun == 0)
      std::this_thread::yield();
  }
  EXPECT_EQ(begun, 1);
  EXPECT_EQ(finished, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 0);

  struct {
    const char* What;
    int Works; // quick works handed over, each run before the saver goes
    bool Told; // their ends told before it goes
  } cases[] = {
      {"idle from the start", 0, false},
      {"idle after its work's end was told", 1, true},
      // The second work begins only once the first's end is on its way to the owner.
      {"just after two works ran, their ends not told yet", 2, false},
  };
  for (auto& c : cases) {
    for (int round = 0; round < 20; ++round) { // the saver may go before its thread waits
      SCOPED_TRACE(std::string(c.What) + ", round " + std::to_string(round));
      // Shared with the work and the ends: a saver that hangs outlives this round.
      struct TCounts {
        std::atomic<int> Ran{0};
        int Told = 0;
      };
      auto counts = std::make_shared<TCounts>();
      auto saver = std::make_unique<TSaverThread>();
      for (int i = 0; i < c.Works; ++i)
        saver->Post(
            [counts] {
              ++counts->Ran;
              return std::string();
            },
            [counts](const std::string&) { ++counts->Told; });
      if (c.Told) {
        ASSERT_TRUE(RunUntil([&] { return counts->Told == c.Works; }));
      } else {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (counts->Ran < c.Works && std::chrono::steady_clock::now() < until)
          std::this_thread::yield(); // without the event loop, which would tell the ends
        ASSERT_EQ(counts->Ran, c.Works);
      }
      ASSERT_TRUE(EndsWithin(std::move(saver), 5s)) << "the saver waited for more work";
      QCoreApplication::processEvents();
      EXPECT_EQ(counts->Told, c.Told ? c.Works : 0) << "an end was told after the saver was gone";
    }
  }
}
