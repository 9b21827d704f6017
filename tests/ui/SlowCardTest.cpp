// The main window over a card whose every read is slow: a real file served through FUSE
// by slow_fuse.py and read by the image-file drive, as a slow card is read. Cancel while
// the worker extracts a large measured file must leave the window answering, say which
// file it waits for, and save that file whole before the scan ends.
#include "Format.h"
#include "FuseFile.h"
#include "Language.h"
#include "MainFormTest.h"
#include "RunUntil.h"
#include "ScanResults.h"
#include "TickWatch.h"

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace gf;
using namespace gf::test;

namespace {

class SlowCardTest : public TMainFormTest {
protected:
  // Serves Card through slow_fuse.py, each read answered after Delay seconds. Not Ok(),
  // with the reason in Why(), where this machine cannot mount FUSE.
  const TFuseFile& Serve(const TBytes& Card, const char* Delay) {
    const std::string backing = Dir.Path + "/card.img";
    WriteFile(backing, Card);
    Fuse = std::make_unique<TFuseFile>(GF_SLOW_FUSE, Dir.Path, "card.img", Card.size(),
                                       std::vector<std::string>{backing, Delay});
    return *Fuse;
  }

  // The list entry of the image-file drive, or empty.
  std::string ImageFileEntry() {
    for (int i = 0; i < Form->LBDrives->count(); ++i) {
      const std::string name = Form->LBDrives->item(i)->text().toStdString();
      if (TDriveInfo* info = Form->Controller().FindDriveInfo(name);
          info && info->GetKind() == dkImageFile)
        return name;
    }
    return {};
  }

  // Unmounted after TearDown has closed the window, which holds the file open.
  std::unique_ptr<TFuseFile> Fuse;
};

} // namespace

// Cancel while the AVI is read from the card: the worker goes on reading it for seconds,
// and meanwhile the window answers at once, lets nothing start or close, and says which
// file it waits for and how large it is; the AVI is then saved whole and counted, and
// the scan ends cancelled.
TEST_F(SlowCardTest, CancelWhileAFileIsReadKeepsTheWindowAnsweringAndSavesTheFile) {
  // About 1.5 MiB. The image-file drive reads ahead up to 1 MiB at a time, which reaches
  // the server as reads of up to 128 KiB: the AVI is found in the first run, and what is
  // left of its walk of the chunks and its copy at Cancel takes some 20 reads, over 4 s
  // at 200 ms each, far longer than the bounds below with their margin for a loaded
  // machine.
  const TBytes avi = MakeAvi(16, 96 * 1024);
  TBytes card(128 * 512, 0);
  Append(card, avi);
  card.resize((card.size() + 511) / 512 * 512 + 128 * 512, 0);
  const TFuseFile& served = Serve(card, "0.2");
  if (!served.Ok())
    GTEST_SKIP() << served.Why();

  Make({served.Path()});
  const std::string entry = ImageFileEntry();
  ASSERT_FALSE(entry.empty()) << served.Path() << " is not listed as an image file";
  Select(entry);
  Form->show();
  Form->SBStartClick();
  ASSERT_EQ(Form->ScanState(), TScanState::Scanning);
  ASSERT_TRUE(
      RunUntil([&] { return Form->Controller().Scanner().Extraction().Key == "AVI"; }, 10000))
      << "the worker never began to extract the AVI";

  TTickWatch watch([&] { return Form->ScanState() == TScanState::Stopping; });
  const auto clicked = Clock::now();
  QTest::mouseClick(Form->SBCancel, Qt::LeftButton);
  const double clickMs = Ms(Clock::now() - clicked);
  ASSERT_EQ(Form->ScanState(), TScanState::Stopping);

  // What the window shows and allows at every turn of its loop while it stops.
  struct {
    int Turns = 0;
    bool AnyOn = false, Closable = false;
    std::vector<std::string> StatusWhileRead; // each change, while the worker reads the AVI
    int64_t Size = -1;                        // the AVI's, as the worker told it
  } seen;
  const auto stopped = Clock::now();
  ASSERT_TRUE(RunUntil(
      [&] {
        if (Form->ScanState() != TScanState::Stopping)
          return true;
        ++seen.Turns;
        seen.AnyOn = seen.AnyOn || Form->SBCancel->isEnabled() || Form->SBStart->isEnabled() ||
                     Form->SBOptions->isEnabled() || Form->SBExit->isEnabled() ||
                     Form->LBDrives->isEnabled();
        seen.Closable = seen.Closable || Form->FormCloseQuery();
        // The label is read between two looks at the worker, so that it is the label of
        // a moment at which the AVI was being read.
        if (Form->Controller().Scanner().Extraction().Key != "AVI")
          return false;
        std::string status = Form->LabelStatus->text().toStdString();
        const TScanner::TExtraction after = Form->Controller().Scanner().Extraction();
        if (after.Key != "AVI")
          return false;
        if (seen.StatusWhileRead.empty() || seen.StatusWhileRead.back() != status)
          seen.StatusWhileRead.push_back(std::move(status));
        seen.Size = std::max(seen.Size, after.Size);
        return false;
      },
      30000))
      << "the scan did not end after Cancel";
  const double stoppingMs = Ms(Clock::now() - stopped);
  ASSERT_TRUE(RunUntil([&] { return !Desktop.Texts.empty(); }, 30000)) << "no summary";

  // A window that waits for the worker waits for the rest of the AVI's read, which must
  // be long for the bounds below to tell it from a loaded machine.
  ASSERT_GE(stoppingMs, 2500.0) << "the AVI was read too fast to show anything";
  // A tenth of the shortest stop accepted.
  EXPECT_LE(clickMs, 250.0) << "Cancel waited for the worker";
  // A quarter of the ticks a 10 ms timer makes in the stop; a wait for the rest of the
  // read leaves next to none.
  EXPECT_GE(watch.Ticks, static_cast<int>(stoppingMs / 40))
      << "the window's timer hardly ran in the " << stoppingMs << " ms the scan took to stop";
  // A fifth of the shortest stop accepted.
  EXPECT_LE(watch.Longest, 500.0) << "longest gap between ticks while the AVI was read";
  EXPECT_GT(seen.Turns, 0);
  EXPECT_FALSE(seen.AnyOn) << "Cancel, Start, Options, Exit or the drive list was on";
  EXPECT_FALSE(seen.Closable);
  EXPECT_EQ(seen.Size, static_cast<int64_t>(avi.size())) << "the AVI's size as the worker told it";
  // Until the recognizer has measured the AVI (its walk of the chunks reads the card
  // too) the label may leave its size out; from then on it says it.
  std::vector<std::string> shown = seen.StatusWhileRead;
  if (!shown.empty() && shown.front() == Format(LoadStr(sStoppingAfterReadUnsized), "AVI"))
    shown.erase(shown.begin());
  EXPECT_EQ(shown, (std::vector<std::string>{Format(LoadStr(sStoppingAfterRead), "AVI",
                                                    TFormMain::FormatSize(avi.size() / 1024))}));

  ASSERT_EQ(Desktop.Texts.size(), 1u);
  EXPECT_EQ(Desktop.Texts[0], ScanSummary(false, true, 1, 0, Dest).Text);
  EXPECT_TRUE(Desktop.Boxes.empty());
  EXPECT_TRUE(ReadFile(Dest + "Image1.AVI") == avi) << "the AVI is not saved whole";
  EXPECT_EQ(Form->ScanState(), TScanState::Idle);
}
