#include "PartFile.h"
#include "EndedProcess.h"
#include "SlowDisk.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

using namespace gf;
namespace fs = std::filesystem;

namespace {

struct TTempDir {
  TTempDir() {
    char tmpl[] = "/tmp/gf_part_XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TTempDir() { fs::remove_all(Path); }
  fs::path Path;
};

std::string Contents(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> Listing(const fs::path& Folder) {
  std::map<std::string, std::string> m;
  for (auto& e : fs::directory_iterator(Folder))
    m[e.path().filename().string()] = Contents(e.path());
  return m;
}

} // namespace

// The bytes appear under the name only once the part file takes it: replacing where
// asked, never where a new name is asked for, and nothing is left of a part file that
// took no name. Either write-out rule ends with the same file.
TEST(PartFile, TakesTheNameOnlyAsAsked) {
  enum TPlace { Replace, PlaceNew, Nothing };
  struct TCase {
    const char* What;
    TPlace Place;
    const char* Old; // the target before; nullptr: none
    int Result;
    std::map<std::string, std::string> After;
  };
  const TCase cases[] = {
      {"replacing", Replace, "old", 0, {{"f", "new"}}},
      {"replacing nothing", Replace, nullptr, 0, {{"f", "new"}}},
      {"a new name", PlaceNew, nullptr, 0, {{"f", "new"}}},
      {"a new name that is taken", PlaceNew, "old", EEXIST, {{"f", "old"}}},
      {"no name", Nothing, "old", 0, {{"f", "old"}}},
  };
  for (TWriteOut rule : {TWriteOut::Durable, TWriteOut::Deferred})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.What) + (rule == TWriteOut::Durable ? ", durable" : ", deferred"));
      TTempDir dir;
      const fs::path target = dir.Path / "f";
      if (c.Old)
        std::ofstream(target) << c.Old;
      {
        TPartFile part(dir.Path.string(), rule); // without the final "/"
        EXPECT_EQ(fs::path(part.Name()).parent_path(), dir.Path);
        int64_t pid = 0;
        EXPECT_TRUE(IsPartFileName(fs::path(part.Name()).filename().string(), &pid));
        EXPECT_EQ(pid, getpid());
        part.Stream().WriteBuffer("new", 3);
        part.Finish();
        if (c.Place == Replace) {
          EXPECT_EQ(part.Replace(target.string()), c.Result);
        } else if (c.Place == PlaceNew) {
          EXPECT_EQ(part.PlaceNew(target.string()), c.Result);
        }
      }
      EXPECT_EQ(Listing(dir.Path), c.After);
    }
}

// Two part files of one process in one folder never share a name; a part file of a
// folder that takes none raises the create's error.
TEST(PartFile, EachHasItsOwnNameAndFailuresAreTheCreatesOwn) {
  TTempDir dir;
  TPartFile first(dir.Path.string() + "/", TWriteOut::Durable);
  TPartFile second(dir.Path.string() + "/", TWriteOut::Durable);
  EXPECT_NE(first.Name(), second.Name());
  EXPECT_EQ(first.Discard(), 0);
  EXPECT_FALSE(fs::exists(first.Name()));
  try {
    TPartFile part((dir.Path / "missing").string(), TWriteOut::Durable);
    ADD_FAILURE() << "made in a missing folder";
  } catch (const EFileStreamError& e) {
    EXPECT_EQ(e.Errno(), ENOENT);
  }
}

// The cleaner takes any spelling of the folder, tells only of the names in it, and
// leaves what it does not remove as it was (the name table is the window's test).
TEST(PartFile, LeftoversOfEndedWritersAreRemoved) {
  TTempDir dir;
  const std::string gone = std::to_string(gf::test::EndedProcess());
  const std::string left = ".glimmerfold-" + gone + "-0.part";
  const std::string live = ".glimmerfold-" + std::to_string(getppid()) + "-0.part";
  for (const std::string& folder : {dir.Path.string(), dir.Path.string() + "/"}) {
    SCOPED_TRACE(folder);
    std::ofstream(dir.Path / left) << "half";
    std::ofstream(dir.Path / live) << "being written";
    const std::vector<TLeftoverPartFile> tried = RemoveLeftoverPartFiles(folder);
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].Name, left);
    EXPECT_EQ(tried[0].Errno, 0);
    EXPECT_EQ(Listing(dir.Path), (std::map<std::string, std::string>{{live, "being written"}}));
  }
  EXPECT_TRUE(RemoveLeftoverPartFiles((dir.Path / "missing").string()).empty());
}

// As the process ends, its own part files go by the names they were given (also one
// still open for writing), without a look at their folders; a part file that took its
// name or was dropped is not among them, and those of other writers, alive or gone,
// stay for their own cleaners.
TEST(PartFile, TheProcessRemovesItsOwnAsItEnds) {
  TTempDir dir;
  TPartFile open(dir.Path.string(), TWriteOut::Deferred);
  TPartFile named(dir.Path.string(), TWriteOut::Deferred);
  named.Write("whole", 5);
  named.Finish();
  ASSERT_EQ(named.PlaceNew((dir.Path / "Image2.JPG").string()), 0);
  TPartFile dropped(dir.Path.string(), TWriteOut::Deferred);
  ASSERT_EQ(dropped.Discard(), 0);
  const std::string gone = ".glimmerfold-" + std::to_string(gf::test::EndedProcess()) + "-0.part";
  const std::string live = ".glimmerfold-" + std::to_string(getppid()) + "-0.part";
  std::ofstream(dir.Path / gone) << "half";
  std::ofstream(dir.Path / live) << "being written";
  const std::vector<TLeftoverPartFile> tried = RemoveOwnPartFiles();
  ASSERT_EQ(tried.size(), 1u);
  EXPECT_EQ(tried[0].Name, open.Name());
  EXPECT_EQ(tried[0].Errno, 0);
  EXPECT_EQ(Listing(dir.Path),
            (std::map<std::string, std::string>{
                {gone, "half"}, {live, "being written"}, {"Image2.JPG", "whole"}}));
  EXPECT_NE(open.PlaceNew((dir.Path / "Image1.JPG").string()), 0)
      << "a part file removed under its writer took a name";
  EXPECT_FALSE(fs::exists(dir.Path / "Image1.JPG"));
  EXPECT_TRUE(RemoveOwnPartFiles().empty()) << "a part file was removed twice";
}

// On a disk of 2 MB/s the write-out of a run of files stays close behind their
// writing, across files: no more than a piece or two is left queued after each piece,
// so that an end waits for little. (How far ahead a disk that keeps up is let run is a
// matter of speed: the camera bench shows it.)
TEST(PartFile, OnASlowDiskTheWriteOutStaysAPieceBehind) {
  TTempDir dir;
  gf::test::TSlowDisk slow(GF_SLOW_DISK_FUSE, dir.Path, 64, 2e6);
  if (!slow.Ok())
    GTEST_SKIP() << slow.Why();
  const std::vector<char> piece(1 << 20, 'p');
  TWriteBehind behind;
  for (int file = 0; file < 3; ++file) {
    TPartFile part(slow.Folder(), TWriteOut::Deferred, &behind);
    for (int i = 0; i < 2; ++i) {
      part.Write(piece.data(), piece.size());
      // A wait that finds its piece written already (the disk caught up while the last
      // file took its name) lets one more piece be queued, until the next wait is long.
      EXPECT_LE(behind.Queued(), 2 * TWriteBehind::Least) << "file " << file << ", piece " << i;
    }
    part.Finish();
    ASSERT_EQ(part.PlaceNew(slow.Folder() + "/" + std::to_string(file)), 0);
  }
}
