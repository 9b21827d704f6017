// The scan in progress, apart from the window that shows it: the found files' saves on
// the scanner's worker, their counts, the stop, the question a failed save waits for,
// the flush before the summary and what the process does when it is ended from outside
// meanwhile. It owns the writer and the saver thread and ends them in that order's
// reverse. It tells the window by signals, on the window's thread, what to show.
#pragma once

#include "SaverThread.h"
#include "ScanResults.h"

#include <QtCore/QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace gf {

class TMemoryStream;
class TScanner;

// How a scan ended, with what the summary says of it.
struct TScanOutcome {
  bool Completed = false, StoppedByUser = false;
  std::string PartlyRead; // the controller's text for a medium read only in part
  std::string DestPath;
  int64_t Saved = 0;      // files saved
  int64_t NotSaved = 0;   // files found that could not be saved
  std::string FlushError; // why the saved files could not be written through; empty: they were
  std::string Failure;    // what else went wrong at the end; empty: nothing
};

class TScanSession : public QObject {
  Q_OBJECT

public:
  // How far a stop has gone; one flag for the session, its saves and the process's end.
  enum class TStop {
    None,
    AfterFile, // Cancel, or a declined save: the file in hand is finished, a failed save asks
               // nothing
    Abandon,   // the process ends: the file being written is dropped
  };

  explicit TScanSession(QObject* Parent = nullptr);
  // Let go at once by a worker that waits for an answer, which then asks nothing more;
  // then the saver thread ends after the flush in hand. The scanner's worker must have
  // ended (its controller gone, or the scan over) before the session goes.
  ~TScanSession() override;
  TScanSession(const TScanSession&) = delete;
  TScanSession& operator=(const TScanSession&) = delete;

  // As its owner goes: a worker that waits for an answer goes on at once, no save waits
  // any more, and the process's end no longer comes here. The owner then ends the
  // scanner's worker before the session.
  void Close();

  // Where the files go (the destination folder unless a test says otherwise). Only
  // while no scan runs.
  void SetWriter(std::unique_ptr<TFoundFileWriter> Writer);

  // A scan of Scanner into DestPath begins: the counts start again, and from here until
  // the summary, a process ended from outside stops the scan, drops the file being
  // written and leaves no part file.
  void Begin(const std::string& DestPath, TScanner& Scanner);
  bool Active() const { return FScanner != nullptr; }
  // The scan did not start after all: the session ends without a summary.
  void Abort();
  // A found file: its save is handed to the scanner's worker, which writes it before it
  // goes on, and this returns. Outside a scan's hand-over (as tests call it) the file is
  // saved before this returns. FileSaved or SaveFailed follows.
  void Save(const std::string& Key, std::unique_ptr<TMemoryStream> Stream,
            const std::string& DestPath, const std::string& Prefix, int64_t First);
  // Cancel or a declined save: the file in hand is finished, and a save that fails from
  // then on asks nothing.
  void Stop();
  // The scan's worker has ended: once every file handed over has been heard of, the
  // files are written through to their medium on the saver thread, and Finished follows.
  void ScanDone(bool Completed, bool StoppedByUser, const std::string& PartlyRead,
                const std::string& DestPath);
  // As the process ends, from any thread: the scan stops, the file being written is
  // dropped within a moment, and no part file of this process stays.
  void Abandon();

  // This thread's view: the files of the current or last scan saved and not saved, and
  // those handed to the worker whose end has not been heard of.
  int64_t Saved() const { return FSaved; }
  int64_t NotSaved() const { return FNotSaved; }
  int SavesOpen() const { return FSavesOpen; }
  TStop Stopping() const { return FStop; }

  // How long Abandon waits for the save in hand before it removes its part file.
  static constexpr std::chrono::milliseconds AbandonWait{2000};

signals:
  // A file is saved under FileName (its whole path).
  void FileSaved(const std::string& FileName);
  // A file could not be saved, and the scan waits at it until this signal's handlers
  // have returned: they ask the user, and Stop if the user says so.
  void SaveFailed(const std::string& Error);
  // The scan's end, once its files are written through: the summary's figures.
  void Finished(const TScanOutcome& Outcome);

private:
  struct TSave;
  // On the worker (or here, outside a hand-over): writes the file, then tells this
  // thread; a failed save waits for the answer unless the scan stops.
  void SaveOnWorker(const std::shared_ptr<TSave>& Save);
  // On this thread, once a file's save has ended.
  void Saved(const std::shared_ptr<TSave>& Save);
  void Report(const TSave& Save);
  void StartFlush();
  void Flushed(const std::string& Error);
  void EndProcessWork(bool Set);

  std::unique_ptr<TFoundFileWriter> FWriter;
  std::atomic<TScanner*> FScanner{nullptr}; // during a scan; Abandon reads it from any thread
  bool FEndWorkSet = false;
  std::atomic<TStop> FStop{TStop::None};
  std::atomic<int> FWriting{0}; // saves writing now, on the worker
  int FSavesOpen = 0;
  int64_t FSaved = 0, FNotSaved = 0;
  // A failed save whose worker waits for the answer, and whether the session is going:
  // then no save waits any more.
  std::mutex FAwaitLock;
  std::shared_ptr<TSave> FAwaiting;
  bool FClosing = false;
  // The scan's end, once its done message has come: the flush waits for the saves open.
  std::optional<TScanOutcome> FEnd;
  std::chrono::steady_clock::time_point FEndAt;
  // Last: the flush in hand may use the writer, so the thread ends before it goes.
  std::unique_ptr<TSaverThread> FSaver;
};

} // namespace gf
