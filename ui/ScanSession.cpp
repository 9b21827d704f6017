#include "ScanSession.h"

#include "Debug.h"
#include "PartFile.h"
#include "ProcessEnd.h"
#include "Scanner.h"
#include "Streams.h"

#include <QtCore/QThread>

#include <condition_variable>
#include <thread>

namespace gf {

// One found file on its way to the destination.
struct TScanSession::TSave {
  std::string Dest, Prefix, Key;
  int64_t First = 0;
  std::unique_ptr<TMemoryStream> Stream;
  TSaveResult Result;

  // The user's answer to a failed save, which its worker waits for.
  void Answer() {
    {
      std::lock_guard lock(FLock);
      FAnswered = true;
    }
    FCond.notify_all();
  }
  void WaitForAnswer() {
    std::unique_lock lock(FLock);
    FCond.wait(lock, [this] { return FAnswered; });
  }

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FAnswered = false;
};

TScanSession::TScanSession(QObject* Parent)
    : QObject(Parent), FWriter(std::make_unique<TDestinationWriter>()),
      FSaver(std::make_unique<TSaverThread>()) {}

TScanSession::~TScanSession() {
  Close();
  // The flush in hand writes through the writer: the thread ends first.
  FSaver.reset();
}

void TScanSession::Close() {
  EndProcessWork(false);
  std::lock_guard lock(FAwaitLock);
  FClosing = true;
  if (FAwaiting)
    FAwaiting->Answer();
}

void TScanSession::SetWriter(std::unique_ptr<TFoundFileWriter> Writer) {
  if (!FScanner)
    FWriter = std::move(Writer);
}

void TScanSession::Begin(const std::string& DestPath, TScanner& Scanner) {
  FScanner = &Scanner;
  FStop = TStop::None;
  FSavesOpen = 0;
  FSaved = FNotSaved = 0;
  FEnd.reset();
  FWriter->Begin(DestPath);
  EndProcessWork(true);
}

void TScanSession::Abort() {
  EndProcessWork(false);
  FWriter->End();
  FScanner = nullptr;
}

void TScanSession::EndProcessWork(bool Set) {
  if (Set == FEndWorkSet)
    return;
  FEndWorkSet = Set;
  if (Set)
    SetProcessEndWork([this] { Abandon(); });
  else
    SetProcessEndWork(nullptr);
}

void TScanSession::Stop() {
  TStop none = TStop::None;
  FStop.compare_exchange_strong(none, TStop::AfterFile);
}

void TScanSession::Save(const std::string& Key, std::unique_ptr<TMemoryStream> Stream,
                        const std::string& DestPath, const std::string& Prefix, int64_t First) {
  auto save = std::make_shared<TSave>();
  save->Dest = DestPath;
  save->Prefix = Prefix;
  save->First = First;
  save->Key = Key;
  save->Stream = std::move(Stream);
  ++FSavesOpen;
  // The worker that found the file writes it before it goes on, as the scan has always
  // waited for each file, while this thread goes on answering. The bytes are still in
  // the worker's cache then, and no third thread is woken for each file.
  auto work = [this, save] { SaveOnWorker(save); };
  TScanner* scanner = FScanner;
  if (!scanner || !scanner->ContinueOnWorker(work))
    work();
}

void TScanSession::SaveOnWorker(const std::shared_ptr<TSave>& Save) {
  // Counted before the stop is read, so that Abandon either sees this save and waits for
  // it or this save sees the stop and writes nothing.
  ++FWriting;
  try {
    Save->Result = FWriter->Save(Save->Dest, Save->Prefix, Save->First, Save->Key, *Save->Stream,
                                 [this] { return FStop != TStop::Abandon; });
  } catch (const std::exception& e) { // out of memory: the window still hears of the file
    Save->Result.Error = e.what();
  }
  --FWriting;
  // Its buffer goes back to the scan's pool on the thread that takes the next one.
  Save->Stream.reset();
  bool wait = !Save->Result.Ok() && FStop == TStop::None;
  if (wait) {
    std::lock_guard lock(FAwaitLock);
    if (FClosing)
      wait = false;
    else
      FAwaiting = Save;
  }
  if (QThread::currentThread() == thread())
    Saved(Save);
  else
    QMetaObject::invokeMethod(
        this, [this, Save] { Saved(Save); }, Qt::QueuedConnection);
  if (wait)
    Save->WaitForAnswer(); // the scan pauses at the file that failed
}

void TScanSession::Saved(const std::shared_ptr<TSave>& Save) {
  --FSavesOpen;
  {
    // However the report ends, the worker that waits for it goes on.
    struct TRelease {
      TScanSession& Session;
      const std::shared_ptr<TSave>& Save;
      ~TRelease() {
        {
          std::lock_guard lock(Session.FAwaitLock);
          if (Session.FAwaiting == Save)
            Session.FAwaiting.reset();
        }
        Save->Answer();
      }
    } release{*this, Save};
    Report(*Save);
  }
  // A scan that ended while this file was on its way gets its flush now.
  if (FSavesOpen == 0 && FEnd)
    StartFlush();
}

void TScanSession::Report(const TSave& Save) {
  const TSaveResult& r = Save.Result;
  if (r.Ok()) {
    ++FSaved;
    emit FileSaved(r.Value);
    return;
  }
  ++FNotSaved;
  bool awaited = false;
  {
    std::lock_guard lock(FAwaitLock);
    awaited = FAwaiting.get() == &Save;
  }
  if (!awaited) {
    // The scan stops anyway: an answer would change nothing.
    DebugLog("MAIN: Not saved while the scan stops: %s", r.Error);
    return;
  }
  emit SaveFailed(r.Error);
}

void TScanSession::ScanDone(bool Completed, bool StoppedByUser, const std::string& PartlyRead,
                            const std::string& DestPath) {
  FEnd = TScanOutcome{Completed, StoppedByUser, PartlyRead, DestPath, 0, 0, {}, {}};
  FEndAt = std::chrono::steady_clock::now();
  // The files handed over may still be on their way to this thread: the flush comes
  // after the last of them.
  if (FSavesOpen == 0)
    StartFlush();
}

void TScanSession::StartFlush() {
  // The summary says the files are saved only once they are on the medium: a card or
  // stick taken out at the summary must hold every file it names.
  if (FSaved == 0) {
    Flushed({});
    return;
  }
  TFoundFileWriter* writer = FWriter.get();
  FSaver->Post([writer] { return writer->Flush().Error; },
               [this](const std::string& Error) { Flushed(Error); });
}

void TScanSession::Flushed(const std::string& Error) {
  TScanOutcome end = FEnd ? std::move(*FEnd) : TScanOutcome{};
  FEnd.reset();
  end.Saved = FSaved;
  end.NotSaved = FNotSaved;
  end.FlushError = Error;
  EndProcessWork(false);
  FScanner = nullptr;
  // Whatever goes wrong here, the window hears of the end.
  try {
    if (FSaved > 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - FEndAt)
                    .count();
      if (Error.empty())
        DebugLog("MAIN: Wrote %s through to its disk in %d ms", end.DestPath, ms);
      else
        DebugLog("MAIN: Cannot write %s through to its disk: %s", end.DestPath, Error);
    }
    FWriter->End();
  } catch (const std::exception& e) {
    end.Failure = e.what();
  }
  emit Finished(end);
}

void TScanSession::Abandon() {
  FStop = TStop::Abandon;
  if (TScanner* scanner = FScanner)
    scanner->RequestStop();
  // The file being written stops at its next piece. One that a failing disk holds longer
  // is left to its write: its part file goes from under it, and it can take no name then.
  for (auto until = std::chrono::steady_clock::now() + AbandonWait;
       FWriting > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (const TLeftoverPartFile& f : RemoveOwnPartFiles())
    DebugLog("MAIN: Ending: %s %s", f.Errno == 0 ? "removed" : "cannot remove", f.Name);
}

} // namespace gf
