// The scan session without a window, through the program's own writer: what it tells of
// each save, that a stop silences the question a failed save asks, that nothing is
// written once the process has begun to end, that the end comes once the files are
// written through, and that a session destroyed during the flush waits for it and tells
// nobody.
#include "ScanSession.h"
#include "CreationWatch.h"
#include "PartFile.h"
#include "RunUntil.h"
#include "Scanner.h"
#include "Streams.h"
#include "TestPictures.h"
#include "TestWriter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace gf;
using namespace gf::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::unique_ptr<TMemoryStream> StreamOf(const std::string& Text) {
  auto s = std::make_unique<TMemoryStream>();
  s->WriteBuffer(Text.data(), Text.size());
  return s;
}

// What a session told, in order.
struct TTold {
  explicit TTold(TScanSession& Session) {
    QObject::connect(&Session, &TScanSession::FileSaved,
                     [this](const std::string& Name) { Lines.push_back("saved " + Name); });
    QObject::connect(&Session, &TScanSession::SaveFailed,
                     [this](const std::string& Error) { Lines.push_back("failed " + Error); });
    QObject::connect(&Session, &TScanSession::Finished, [this](const TScanOutcome& Outcome) {
      Lines.push_back("finished");
      End = Outcome;
      ++Ends;
    });
  }
  std::vector<std::string> Lines;
  TScanOutcome End;
  int Ends = 0;
};

class ScanSessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    Dest = Dir.Path + "/out/";
    fs::create_directories(Dest);
  }
  TTempDir Dir;
  std::string Dest;
  TScanner Scanner; // idle: each save runs as it is handed over
};

} // namespace

// Saved files are told by their names, a failed save asks (unless the scan stops), and
// the end comes with the counts once the files are written through.
TEST_F(ScanSessionTest, ToldOfEachSaveAndOfTheEndWithItsCounts) {
  struct TCase {
    const char* What;
    bool Stopped; // Cancel before the failing save
    std::vector<std::string> Told;
  } cases[] = {
      {"scanning",
       false,
       {"saved " + Dest + "Image1.JPG", "saved " + Dest + "Image2.JPG",
        "failed Cannot create file \"" + Dest + "gone/Image3.JPG\". No such file or directory",
        "finished"}},
      {"after Cancel",
       true,
       {"saved " + Dest + "Image1.JPG", "saved " + Dest + "Image2.JPG", "finished"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    fs::remove_all(Dest);
    fs::create_directories(Dest);
    TScanSession session;
    TTold told(session);
    session.Begin(Dest, Scanner);
    session.Save("JPG", StreamOf("first"), Dest, "Image", 1);
    session.Save("JPG", StreamOf("second"), Dest, "Image", 2);
    if (c.Stopped)
      session.Stop();
    session.Save("JPG", StreamOf("lost"), Dest + "gone/", "Image", 3);
    EXPECT_EQ(session.SavesOpen(), 0);
    session.ScanDone(true, c.Stopped, "", Dest);
    ASSERT_TRUE(RunUntil([&] { return told.Ends > 0; }));
    EXPECT_EQ(told.Lines, c.Told);
    EXPECT_EQ(told.End.Saved, 2);
    EXPECT_EQ(told.End.NotSaved, 1);
    EXPECT_EQ(told.End.StoppedByUser, c.Stopped);
    EXPECT_EQ(told.End.DestPath, Dest);
    EXPECT_EQ(told.End.FlushError, "");
    EXPECT_EQ(ReadFile(Dest + "Image2.JPG"), (std::vector<uint8_t>{'s', 'e', 'c', 'o', 'n', 'd'}));
    EXPECT_FALSE(session.Active());
  }
}

// Once the process has begun to end, a save that begins creates nothing at all, not
// even a part file that it would remove at once: one made then could outlast the removal
// of the process's part files. It is told as not saved, and asks nothing.
TEST_F(ScanSessionTest, OnceAbandonedASaveCreatesNothing) {
  TScanSession session;
  TTold told(session);
  session.Begin(Dest, Scanner);
  TCreationWatch watch(Dest);
  ASSERT_TRUE(watch.Ok());
  session.Abandon();
  EXPECT_EQ(session.Stopping(), TScanSession::TStop::Abandon);
  session.Save("JPG", StreamOf(std::string(3 << 20, 'x')), Dest, "Image", 1);
  EXPECT_EQ(watch.Created(), std::vector<std::string>{});
  EXPECT_EQ(session.Saved(), 0);
  EXPECT_EQ(session.NotSaved(), 1);
  EXPECT_EQ(told.Lines, std::vector<std::string>{});
  EXPECT_TRUE(RemoveOwnPartFiles().empty());
}

// Destroyed while its files are flushed (a failed test's teardown, a window closed by
// force): the flush in hand ends first, with the writer it uses still there, and its end
// is told to nobody.
TEST_F(ScanSessionTest, DestroyedDuringTheFlushWaitsForItAndTellsNobody) {
  auto writer = std::make_unique<TTestWriter>();
  TTestWriter& w = *writer;
  w.FlushDelay = 300ms;
  int flushed = 0;
  w.OnFlushed = [&] { ++flushed; };
  int ends = 0;
  {
    TScanSession session;
    session.SetWriter(std::move(writer));
    QObject::connect(&session, &TScanSession::Finished, [&] { ++ends; });
    session.Begin(Dest, Scanner);
    session.Save("JPG", StreamOf("whole"), Dest, "Image", 1);
    session.ScanDone(true, false, "", Dest);
    ASSERT_TRUE(RunUntil([&] { return w.Flushing.load(); }));
  }
  EXPECT_EQ(flushed, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(ends, 0);
  EXPECT_TRUE(fs::exists(Dest + "Image1.JPG"));
}
