// The splash and message windows, and the application's handler for escaped errors.
#include "Application.h"
#include "Desktop.h"
#include "DibGraphic.h"
#include "JpegGraphic.h"
#include "MessageForm.h"
#include "PngGraphic.h"
#include "Recognizer.h"
#include "Splash.h"
#include "TestDesktop.h"
#include "TestPictures.h"
#include "TiffGraphic.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>

using namespace gf;

// The splash takes its size from the ABOUT.jpg resource, for both the window and its image, and is
// frameless and stays on top; its 5000 ms timer is set but does not run until the splash is shown.
TEST(Splash, TakesThePicturesSizeAndStaysOnTop) {
  TFormSplash s;
  QImage about(":/ABOUT.jpg");
  ASSERT_FALSE(about.isNull());
  EXPECT_EQ(s.size(), about.size());
  EXPECT_EQ(s.ImageSplash->size(), about.size());
  EXPECT_TRUE(s.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(s.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(s.Timer1.interval(), 5000);
  EXPECT_FALSE(s.Timer1.isActive());
}

TEST(Splash, HidesItselfAfterItWasShownWithoutBeingActivated) {
  TFormSplash s;
  // A 30 ms interval lets the loop below wait at most 100 × 10 ms = 1 s rather than the 5 s
  // default; the loop ends as soon as the splash hides.
  s.Timer1.setInterval(30);
  s.show(); // offscreen windows are never activated by a window manager
  // show() alone must start the timer, because no activation ever follows offscreen.
  EXPECT_TRUE(s.Timer1.isActive());
  for (int i = 0; i < 100 && s.isVisible(); ++i)
    QTest::qWait(10);
  EXPECT_FALSE(s.isVisible());
}

// Non-modal dialogs leave the splash visible. A modal one hides it, and hiding that dialog again
// does not bring the splash back.
TEST(Splash, GivesWayToTheProgramsModalWindows) {
  TFormSplash s;
  s.show();
  QDialog nonModal;
  nonModal.show(); // the main window, the debug window: the splash stays above them
  EXPECT_TRUE(s.isVisible());
  QDialog question;
  question.setModal(true);
  question.show();
  EXPECT_FALSE(s.isVisible());
  question.hide();
  EXPECT_FALSE(s.isVisible());
}

// Each of the three keys gets its own ShowText. The zero-time single shot runs once the window is
// up, records which widget has the focus and sends the key there, so the test proves both that OK
// has the focus and that the key closes the window.
TEST(MessageForm, OkHasTheFocusAndEnterOrSpaceCloses) {
  TFormMessage m(nullptr);
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(key);
    QWidget* focus = nullptr;
    QTimer::singleShot(0, &m, [&] {
      (void)QTest::qWaitForWindowActive(&m);
      focus = QApplication::focusWidget();
      if (focus)
        QTest::keyClick(focus, key);
    });
    // A stuck window must not stop the test run.
    QTimer::singleShot(3000, &m, [&] { m.reject(); });
    // The loop may wait up to 5 s, but the check below demands under 2.5 s. A close by the 3 s
    // reject fallback therefore fails, and it would also give Rejected rather than Accepted.
    QElapsedTimer t;
    t.start();
    m.ShowText("Scan Completed.");
    // ShowText must return with the window still shown; the key queued by the timer is delivered
    // by the processEvents loop below.
    EXPECT_TRUE(m.isVisible()) << "it waited for OK";
    while (m.isVisible() && t.elapsed() < 5000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_LT(t.elapsed(), 2500);
    EXPECT_EQ(focus, m.SpeedButton1);
    EXPECT_EQ(m.result(), QDialog::Accepted);
  }
}

namespace {

// The desktop with its real opener, and its boxes recorded instead of shown.
class TRecordingQtDesktop : public TQtDesktop {
public:
  using TQtDesktop::TQtDesktop;
  // Records the kind and text and answers Ok, so a failure of the opener can be compared without a
  // modal box holding up the test.
  TBoxAnswer MessageBox(QWidget*, TBoxKind Kind, const std::string& Text, TBoxButtons) override {
    Boxes.push_back({Kind, Text});
    return TBoxAnswer::Ok;
  }
  std::vector<std::pair<TBoxKind, std::string>> Boxes;
};

// Writes Body to Dir/Name and makes it executable (0755), so the desktop can run it as its opener;
// returns the path.
std::string Script(const std::string& Dir, const std::string& Name, const std::string& Body) {
  std::string path = Dir + "/" + Name;
  test::WriteFile(path, std::vector<uint8_t>(Body.begin(), Body.end()));
  chmod(path.c_str(), 0755);
  return path;
}

} // namespace

TEST(QtDesktop, OpenGoesToTheOpenerAndAFailureIsShown) {
  test::TTempDir dir;
  std::string seen = dir.Path + "/seen";
  struct TCase {
    const char* What;
    std::string Opener;
    std::string Box; // empty: no box
  };
  // The "ok" script writes its first argument and its working directory into seen. The others exit
  // with 2 or 3, and "none" names a program that does not exist. Box holds the exact text each
  // case must produce.
  const TCase cases[] = {
      {"opened", Script(dir.Path, "ok", "#!/bin/sh\necho \"$1|$PWD\" > " + seen + "\n"), ""},
      {"no opener installed", dir.Path + "/none",
       "Cannot open T.\r\nThe desktop's opener " + dir.Path +
           "/none was not found: install the package xdg-utils."},
      {"file missing", Script(dir.Path, "missing", "#!/bin/sh\nexit 2\n"),
       "Cannot open T.\r\nThe file does not exist."},
      {"no program for it", Script(dir.Path, "noprog", "#!/bin/sh\nexit 3\n"),
       "Cannot open T.\r\nThe desktop has no program to open it (" + dir.Path +
           "/noprog ended with code 3)."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::filesystem::remove(seen);
    TRecordingQtDesktop desktop(c.Opener);
    desktop.Open(nullptr, "T", dir.Path);
    QElapsedTimer t;
    t.start();
    // Waits until a box is recorded or the script's file appears, at most 5 s. The extra 50 ms
    // that follows lets a second, unwanted box arrive before the count is checked.
    while (desktop.Boxes.empty() && !std::filesystem::exists(seen) && t.elapsed() < 5000)
      QTest::qWait(10);
    QTest::qWait(50);
    if (c.Box.empty()) {
      EXPECT_TRUE(desktop.Boxes.empty());
      auto bytes = test::ReadFile(seen);
      // "T|" followed by the folder shows that the target was passed as the first argument and
      // that the working directory was applied.
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "T|" + dir.Path + "\n");
    } else {
      ASSERT_EQ(desktop.Boxes.size(), 1u);
      EXPECT_EQ(desktop.Boxes[0].first, TBoxKind::Error);
      EXPECT_EQ(desktop.Boxes[0].second, c.Box);
    }
  }
}

// Enter presses the box's default button: Yes for an ordinary question, No for one whose
// Yes may cost the user data. Ok boxes answer Ok.
TEST(QtDesktop, EnterInABoxAnswersItsDefault) {
  TQtDesktop desktop;
  struct TCase {
    TBoxButtons Buttons;
    TBoxAnswer Enter;
  };
  const TCase cases[] = {{TBoxButtons::YesNo, TBoxAnswer::Yes},
                         {TBoxButtons::YesNoDefaultNo, TBoxAnswer::No},
                         {TBoxButtons::Ok, TBoxAnswer::Ok}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Buttons));
    bool shown = false;
    // Runs inside MessageBox's modal wait. It finds the box as the active modal widget and presses
    // Return there.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box)
        return;
      shown = true;
      QTest::keyClick(box, Qt::Key_Return);
      if (box->isVisible())
        box->done(-1); // the test fails below, not hangs
    });
    EXPECT_EQ(desktop.MessageBox(nullptr, TBoxKind::Warning, "Continue?", c.Buttons), c.Enter);
    EXPECT_TRUE(shown);
  }
}

TEST(MessageForm, ShowsTheTextModallyReadOnlyWithScrollBar) {
  TFormMessage m(nullptr);
  EXPECT_EQ(m.windowTitle(), "Information");
  EXPECT_EQ(m.size(), QSize(585, 296));
  EXPECT_EQ(m.PanelBottom->height(), 38);
  EXPECT_EQ(m.SpeedButton1->text(), "&OK");
  EXPECT_FALSE(m.windowFlags() & Qt::WindowCloseButtonHint);
  std::string text;
  for (int i = 0; i < 60; ++i)
    text += "Line " + std::to_string(i) + "\r\n";
  bool wasModal = false;
  // Runs while ShowText's window is up. It notes that the window is modal and visible, then clicks
  // OK.
  QTimer::singleShot(0, &m, [&] {
    wasModal = m.isModal() && m.isVisible();
    QTest::mouseClick(m.SpeedButton1, Qt::LeftButton);
  });
  m.ShowText(text);
  QElapsedTimer t;
  t.start();
  while (m.isVisible() && t.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_TRUE(wasModal);
  EXPECT_FALSE(m.isVisible());
  EXPECT_TRUE(m.Memo1->isReadOnly());
  EXPECT_EQ(m.Memo1->document()->blockCount(), 61);
  EXPECT_EQ(m.Memo1->document()->findBlockByNumber(1).text(), "Line 1");
  // Sixty lines overflow the 296-pixel-high window, so the scroll bar must have a range.
  EXPECT_GT(m.Memo1->verticalScrollBar()->maximum(), 0);
  m.SetText("");
  EXPECT_EQ(m.Memo1->toPlainText(), "");
}

namespace {
// Throws from event() on a User event, so the error escapes an event handler rather than a slot.
class TThrowingObject : public QObject {
protected:
  bool event(QEvent* Event) override {
    if (Event->type() == QEvent::User)
      throw std::runtime_error("Event failed");
    return QObject::event(Event);
  }
};
} // namespace

// Two clicks through Guarded and one throwing event should give exactly three error boxes. Box 1
// is the second click's, with the same text as box 0.
TEST(Application, AnErrorEscapingAHandlerIsShownAndTheProgramGoesOn) {
  test::TTestDesktop desktop;
  auto* app = static_cast<TApplication*>(QCoreApplication::instance());
  app->SetDesktop(&desktop);
  QPushButton button;
  QObject::connect(&button, &QPushButton::clicked, &button,
                   Guarded([] { throw std::runtime_error("Handler failed"); }));
  button.resize(50, 20);
  button.show();
  QTest::mouseClick(&button, Qt::LeftButton);
  QTest::mouseClick(&button, Qt::LeftButton);
  // The last resort: an error that leaves an event handler reaches the application.
  TThrowingObject object;
  QEvent event(QEvent::User);
  // sendEvent delivers at once, so the throw happens before the desktop is detached below.
  QCoreApplication::sendEvent(&object, &event);
  // The desktop is a local of this test, so it is detached before it goes out of scope.
  app->SetDesktop(nullptr);
  ASSERT_EQ(desktop.Boxes.size(), 3u);
  EXPECT_EQ(desktop.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_EQ(desktop.Boxes[0].Title, "Error");
  EXPECT_EQ(desktop.Boxes[0].Text, "Handler failed");
  EXPECT_EQ(desktop.Boxes[2].Text, "Event failed");
}

// The test program starts as the program does (RegisterModules): every image class the
// program reads through the registry, the clipboard's bitmap class, and the recognizers.
TEST(Application, TheModulesRegisterEveryClassAtStart) {
  struct TCase {
    const char* Ext;
    const TGraphicClass* Class;
  };
  // Both the three-letter and four-letter extensions must lead to the same class.
  const TCase cases[] = {
      {"PNG", &TPngGraphic::Class},  {"TIF", &TTiffGraphic::Class},  {"TIFF", &TTiffGraphic::Class},
      {"JPG", &TJpegGraphic::Class}, {"JPEG", &TJpegGraphic::Class},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Ext);
    EXPECT_EQ(TPicture::FileFormatClass(c.Ext), c.Class);
  }
  EXPECT_EQ(TPicture::ClipboardFormatClass(CF_BITMAP), &TDibGraphic::Class);
  // Only checks that at least one recognizer is registered.
  EXPECT_GT(Recognizers().Count(), 0);
}
