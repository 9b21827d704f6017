// Part files: the hidden new file in a folder that a file's bytes go into before it
// takes its name, so that a failed or killed write never leaves a cut file under that
// name; and the removal of those that writers which ended left behind.
#pragma once

#include "Streams.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace gf {

// How a part file's bytes are on the medium once it has taken its name. The one rule
// for every writer; which of the two depends on who tells the user that it is safe.
enum class TWriteOut {
  // The file is written through (fsync) before it takes the name, and the folder
  // after: when the call returns, a crash or power cut leaves the new file. For a file
  // that replaces another, whose old bytes would otherwise be lost with the new ones.
  Durable,
  // The write-out is started as the bytes are written (sync_file_range), a piece at a
  // time through a TWriteBehind, while the caller goes on; the caller writes the whole
  // file system through (syncfs) before it reports the files as saved. For many new
  // files in a row, where a wait for each one would cost far more than the writing.
  Deferred,
};

// The write-out of a run of deferred part files, kept close behind their writing: each
// piece's write-out starts as it is written, and the oldest pieces (of the same file or
// of those before) are waited for until no more than Allowed() bytes are queued. A slow
// disk then never has more than a piece or two queued, where a whole file's write-out
// queued at once would hold the writer in the block layer for as long as the disk takes
// to write it, and a process can end only once such a wait is over. Allowed() starts at
// one piece and grows while the disk keeps up (its waits are short), so that a fast
// disk always has work queued while the scan goes on; a wait that takes long halves it.
// It also leaves little for the flush before the summary. One writer at a time.
class TWriteBehind {
public:
  // The bounds of Allowed(), and the waits that shrink and grow it. Pieces queued are
  // also kept to MostPieces, each holding a descriptor.
  static constexpr int64_t Least = 1 << 20, Most = 32 << 20;
  static constexpr std::size_t MostPieces = 32;
  static constexpr std::chrono::milliseconds Long{50}, Short{5};

  TWriteBehind() = default;
  // Waits for nothing: what is still being written goes on by itself.
  ~TWriteBehind();
  TWriteBehind(const TWriteBehind&) = delete;
  TWriteBehind& operator=(const TWriteBehind&) = delete;

  // The bytes [Offset, Offset + Length) of the open file Fd were just written. Failures
  // are left to the flush, which reports them for the whole file system.
  void Written(int Fd, int64_t Offset, int64_t Length);
  int64_t Allowed() const { return FAllowed; }
  int64_t Queued() const { return FQueuedBytes; }

private:
  struct TPiece {
    int Fd; // a descriptor of its own: the file may be closed and named before its wait
    int64_t Offset, Length;
  };
  std::deque<TPiece> FQueued;
  int64_t FQueuedBytes = 0;
  int64_t FAllowed = Least;
};

// Whether Name is a part file's name, ".glimmerfold-<pid>-<n>.part"; Pid is then its
// writer's process.
bool IsPartFileName(const std::string& Name, int64_t* Pid = nullptr);

// A new part file in Folder ("" for the working folder, with or without the final
// "/"), open for writing. It is removed when it is destroyed without having taken a
// name.
class TPartFile {
public:
  // Raises the create's EFileStreamError; its text names the part file, so callers
  // report the file they were asked for with its Errno. A deferred part file's pieces
  // go through WriteBehind, shared by a run of files, or through one of its own.
  TPartFile(const std::string& Folder, TWriteOut WriteOut, TWriteBehind* WriteBehind = nullptr);
  ~TPartFile();
  TPartFile(const TPartFile&) = delete;
  TPartFile& operator=(const TPartFile&) = delete;

  TFileStream& Stream() { return *FStream; }
  int Handle() const { return FStream->Handle(); }
  const std::string& Name() const { return FName; }

  // Makes the part file what the file OldName (a regular file, as Old describes it) is
  // apart from its bytes: owner and group, extended attributes, permissions. False,
  // with nothing raised, when any of them cannot be kept: the caller then writes into
  // the old file instead of replacing it.
  bool TakeOver(const std::string& OldName, const struct stat& Old);
  // Appends Count bytes; a deferred part file starts their write-out. Raises
  // EFileStreamError.
  void Write(const void* Buffer, std::size_t Count);
  // Ends the write by the rule and closes the file; raises EFileStreamError.
  void Finish();
  // The finished part file takes Target's name, replacing what has it. 0, or errno.
  int Replace(const std::string& Target);
  // The finished part file takes Target's name unless anything has it
  // (RenameNoReplace). 0, EEXIST when taken, or another errno.
  int PlaceNew(const std::string& Target);
  // Removes the part file now. 0, or errno.
  int Discard();

private:
  int Placed(int Errno, const std::string& Target);

  TWriteOut FWriteOut;
  std::unique_ptr<TWriteBehind> FOwnWriteBehind;
  TWriteBehind* FWriteBehind;
  std::string FName;
  std::unique_ptr<TFileStream> FStream;
  int64_t FStarted = 0; // the bytes whose write-out has been started
  bool FGone = false;
};

struct TLeftoverPartFile {
  std::string Name; // in the folder (RemoveOwnPartFiles: the whole path)
  int Errno = 0;    // 0: removed, else why not
};

// Removes from Folder the part files whose writer is gone (kill(pid, 0) fails with
// ESRCH: killed, or the system went down): only names of the pattern above, only
// plain files, never what a link points to. A writer that runs, or that the system
// does not tell about, may be writing its own at this moment. What was tried, each
// with its outcome; nothing when the folder cannot be read.
std::vector<TLeftoverPartFile> RemoveLeftoverPartFiles(const std::string& Folder);

// Removes the part files of this process that have not taken their name, by the names
// they were given, as the process ends while it may still be writing one: a folder's
// listing could wait behind a slow disk's journal. Safe from any thread. A writer whose
// part file goes meanwhile fails to give it a name, so nothing cut is left under a
// final name. Each is named by its whole path.
std::vector<TLeftoverPartFile> RemoveOwnPartFiles();

} // namespace gf
