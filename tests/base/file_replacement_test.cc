// Writing a file whole or not at all: the old file stays until the new one
// takes its name, a dropped or killed writer leaves the final name alone, a
// later clean-up removes only what no live writer holds, and failures tell
// the file and the system's reason.
#include "base/file_replacement.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_error.h"
#include "temp_folder.h"

namespace qlpack {
namespace {

using testing::TempFolder;

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status WriteAll(FileReplacement& file, const std::string& bytes) {
  uint32_t count = static_cast<uint32_t>(bytes.size());
  return file.File().Write(bytes.data(), &count);
}

TEST(FileReplacementTest, TheOldFileStaysUntilTheNewOneIsComplete) {
  TempFolder dir;
  const std::string target = dir.Write("a.qlz", "old");
  FileReplacement file;
  ASSERT_EQ(file.Begin(PathString(target.c_str()), DiskFile::kDefaultBufferSize), kOk);
  ASSERT_EQ(WriteAll(file, std::string(100000, 'n')), kOk);
  EXPECT_EQ(TempFolder::Read(target), "old") << "untouched while writing";
  EXPECT_EQ(Names(dir.path()).size(), 2u);
  ASSERT_EQ(file.Commit(), kOk);
  EXPECT_EQ(TempFolder::Read(target), std::string(100000, 'n'));
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.qlz"});

  // Abandoned, explicitly or by destruction: the final name keeps the old file.
  for (bool explicitly : {true, false}) {
    {
      FileReplacement dropped;
      ASSERT_EQ(dropped.Begin(PathString(target.c_str()), 16), kOk);
      ASSERT_EQ(WriteAll(dropped, "partial"), kOk);
      if (explicitly) dropped.Abandon();
    }
    EXPECT_EQ(TempFolder::Read(target), std::string(100000, 'n'));
    EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"a.qlz"});
  }
}

TEST(FileReplacementTest, TemporaryNamesLookLikeNoArchiveOrScene) {
  TempFolder dir;
  const std::vector<std::string> names = {"a.qlz",  "x.qlj.xml", "v1.qlc",
                                          "n.qlx",  ".hidden",   "plain",
                                          std::string(250 - dir.path().size(), 'l')};
  for (const std::string& name : names) {
    const std::string target = dir.File(name);
    FileReplacement file;
    ASSERT_EQ(file.Begin(PathString(target.c_str()), 0), kOk) << name;
    const std::string temporary = file.TemporaryPath();
    const std::string base = temporary.substr(temporary.rfind('/') + 1);
    EXPECT_EQ(temporary.substr(0, temporary.rfind('/')), dir.path()) << "beside its target";
    for (const char* pattern : {".qlz", ".qlj", ".qlc", ".qlx", ".xml"}) {
      EXPECT_EQ(base.find(pattern), std::string::npos) << base;
    }
    EXPECT_TRUE(IsReplacementName(base.c_str())) << base;
    EXPECT_FALSE(IsReplacementName(name.c_str()));
  }
}

TEST(FileReplacementTest, CleanUpRemovesOnlyWhatKilledWritersLeft) {
  TempFolder dir;
  const std::string target = dir.Write("m.txt", "old");
  // A writer killed halfway through.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileReplacement file;
    if (file.Begin(PathString(target.c_str()), 0) != kOk) _exit(1);
    uint32_t count = 5;
    (void)file.File().Write("part", &count);
    kill(getpid(), SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(Names(dir.path()).size(), 2u) << "the killed writer left its temporary file";
  EXPECT_EQ(TempFolder::Read(target), "old");

  // A live writer of this process, and a file that only looks similar.
  FileReplacement live;
  ASSERT_EQ(live.Begin(PathString(dir.File("n.txt").c_str()), 0), kOk);
  dir.Write(".~mine.txt", "a user's file");
  dir.Write(".~draft.part", "a user's file");

  RemoveStaleReplacements(PathString(dir.path().c_str()));
  const std::string liveName =
      std::string(live.TemporaryPath()).substr(dir.path().size() + 1);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{".~draft.part", ".~mine.txt", liveName, "m.txt"}));
  ASSERT_EQ(live.Commit(), kOk);
  EXPECT_EQ(Names(dir.path()),
            (std::vector<std::string>{".~draft.part", ".~mine.txt", "m.txt", "n.txt"}));
}

// Whatever already stands at the next temporary names (a file, a link to
// where a file would be made, a folder) is passed over and left as it was.
TEST(FileReplacementTest, TakenTemporaryNamesAreLeftAlone) {
  TempFolder dir;
  const std::string target = dir.File("t.qlz");
  std::string first;
  {
    FileReplacement probe;
    ASSERT_EQ(probe.Begin(PathString(target.c_str()), 0), kOk);
    first = probe.TemporaryPath();
  }
  // ".../.~t_qlz~PID-SERIAL.part": the next writer takes SERIAL + 1 on.
  const size_t dash = first.rfind('-');
  const std::string stem = first.substr(0, dash + 1);
  const unsigned serial = static_cast<unsigned>(std::stoul(first.substr(dash + 1)));
  const auto name = [&](unsigned n) { return stem + std::to_string(n) + ".part"; };
  dir.Write(name(serial + 1).substr(dir.path().size() + 1), "a user's file");
  ASSERT_EQ(symlink(dir.File("victim").c_str(), name(serial + 2).c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(name(serial + 3)));

  FileReplacement file;
  ASSERT_EQ(file.Begin(PathString(target.c_str()), 0), kOk);
  EXPECT_EQ(std::string(file.TemporaryPath()), name(serial + 4));
  ASSERT_EQ(WriteAll(file, "new"), kOk);
  ASSERT_EQ(file.Commit(), kOk);
  EXPECT_EQ(TempFolder::Read(target), "new");
  EXPECT_EQ(TempFolder::Read(name(serial + 1)), "a user's file");
  EXPECT_TRUE(std::filesystem::is_symlink(name(serial + 2)));
  EXPECT_FALSE(std::filesystem::exists(dir.File("victim"))) << "made through the link";
  EXPECT_TRUE(std::filesystem::is_directory(name(serial + 3)));
}

// Only the exact shape of a writer's name counts as one: a user's file that
// merely starts with ".~" and ends with ".part" is listed and never removed.
TEST(FileReplacementTest, OnlyTheWritersExactShapeIsATemporaryName) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {".~a_qlz~4242-1.part", true},   {".~x~y~7-12.part", true},
      {".~1f2a-3b.part", true},        {".~draft.part", false},
      {".~notes.txt.part", false},     {".~.part", false},
      {".~a~1-.part", false},          {".~a~-1.part", false},
      {".~a~1-2x.part", false},        {".~a.b~1-2.part", false},
      {".~~1-2.part", false},          {".~zz-1.part", false},
      {".~1F-2.part", false},          {"a~1-2.part", false},
      {".~a~1-2.parts", false},        {".~a~1-2", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsReplacementName(c.name), c.temporary) << c.name;
  }
}

// A final path that just fits a PathString still gets a temporary file
// beside it (its path is then longer than a PathString), and what a killed
// writer leaves at such a path is still cleaned up.
TEST(FileReplacementTest, FinalPathsAtTheLengthLimitAreWrittenWhole) {
  struct Case {
    size_t length;  // of the whole final path
    size_t nameLength;  // of its file name; 0: the rest of the length
  };
  for (const Case& c : std::vector<Case>{{PathString::kMaxLength, 5},
                                         {PathString::kMaxLength - 1, 5},
                                         {245, 5},
                                         {PathString::kMaxLength, 200},
                                         {PathString::kMaxLength, 0}}) {
    TempFolder dir;
    std::string folder = dir.path();
    if (c.nameLength != 0) {
      folder += "/" + std::string(c.length - folder.size() - 2 - c.nameLength, 'd');
      std::filesystem::create_directory(folder);
    }
    const size_t nameLength = c.length - folder.size() - 1;
    const std::string name = std::string(nameLength - 4, 'n') + ".qlz";
    const std::string target = folder + "/" + name;
    // Set would cut a text this long; callers build such paths by parts.
    PathString path(folder.c_str());
    ASSERT_EQ(path.AppendComponent(name.c_str()), kOk);
    ASSERT_EQ(std::string(path.CStr()), target);
    ASSERT_EQ(target.size(), c.length);
    SCOPED_TRACE(target);

    // What a killed writer would leave: an unlocked temporary file whose
    // path is too long for a PathString.
    const std::string stale = folder + "/.~" + std::string(230, 's') + "~1-1.part";
    dir.Write(stale.substr(dir.path().size() + 1), "");
    ASSERT_TRUE(std::filesystem::exists(stale));
    RemoveStaleReplacements(PathString(folder.c_str()));
    EXPECT_FALSE(std::filesystem::exists(stale));

    FileReplacement file;
    ASSERT_EQ(file.Begin(path, 16), kOk);
    const std::string temporary = file.TemporaryPath();
    const std::string base = temporary.substr(temporary.rfind('/') + 1);
    EXPECT_EQ(temporary.substr(0, temporary.rfind('/')), folder) << "beside its target";
    EXPECT_TRUE(IsReplacementName(base.c_str())) << base;
    EXPECT_EQ(base.find(".qlz"), std::string::npos) << base;
    EXPECT_LE(base.size(), platform::kMaxFileNameLength);
    ASSERT_EQ(WriteAll(file, std::string(1000, 'w')), kOk);
    EXPECT_EQ(Names(folder), std::vector<std::string>{base});
    ASSERT_EQ(file.Commit(), kOk);
    EXPECT_EQ(TempFolder::Read(target), std::string(1000, 'w'));
    EXPECT_EQ(Names(folder), std::vector<std::string>{name});
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

// A replaced file keeps who may read and run it: a private file must not
// become readable to others, not even while its replacement is written, and
// a script must stay runnable. The owner may
// write the new file; set-id bits are not carried to new content. A link at
// the final name is replaced by the new file (the file it points to keeps
// its content), and the new file takes the bits of that file.
TEST(FileReplacementTest, TheReplacedFilesPermissionsAreKept) {
  struct Case {
    const char* what;
    mode_t old_mode;  // 0: no old file
    bool link;        // the final name is a link to the old file
    mode_t expected;
  };
  const Case cases[] = {
      {"no old file", 0, false, 0644},
      {"private", 0600, false, 0600},
      {"runnable", 0755, false, 0755},
      {"read-only", 0444, false, 0644},
      {"group only", 0660, false, 0660},
      {"set-id", 06755, false, 0755},
      {"link to a private file", 0600, true, 0600},
  };
  const mode_t saved = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string target = dir.File("t.qlz");
    const std::string elsewhere = dir.File("elsewhere");
    if (c.old_mode != 0) {
      const std::string old = dir.Write(c.link ? "elsewhere" : "t.qlz", "old");
      ASSERT_EQ(chmod(old.c_str(), c.old_mode), 0);
      if (c.link) {
        ASSERT_EQ(symlink(old.c_str(), target.c_str()), 0);
      }
    }
    FileReplacement file;
    ASSERT_EQ(file.Begin(PathString(target.c_str()), 0), kOk);
    ASSERT_EQ(WriteAll(file, "new"), kOk);
    EXPECT_EQ(ModeOf(file.TemporaryPath()) & 07777, 0600u) << "open to others while written";
    ASSERT_EQ(file.Commit(), kOk);
    EXPECT_EQ(TempFolder::Read(target), "new");
    EXPECT_TRUE(S_ISREG(ModeOf(target))) << "a regular file stands at the final name";
    EXPECT_EQ(ModeOf(target) & 07777, c.expected) << std::oct << (ModeOf(target) & 07777);
    if (c.link) {
      EXPECT_EQ(TempFolder::Read(elsewhere), "old") << "never written through the link";
      EXPECT_EQ(ModeOf(elsewhere) & 07777, c.old_mode);
    }
  }
  umask(saved);
}

TEST(FileReplacementTest, FailuresNameTheFinalFileAndTheSystemsReason) {
  TempFolder dir;
  const std::string missing = dir.File("no/such/f.txt");
  FileReplacement file;
  EXPECT_NE(file.Begin(PathString(missing.c_str()), 0), kOk);
  char text[512];
  DescribeFileError(LastFileError(), text, sizeof text);
  EXPECT_EQ(std::string(text), "cannot create " + missing + ": No such file or directory");

  // A folder standing at the final name: the rename fails, nothing changes.
  std::filesystem::create_directory(dir.File("d.txt"));
  ASSERT_EQ(file.Begin(PathString(dir.File("d.txt").c_str()), 0), kOk);
  EXPECT_EQ(file.Commit(), kFileIoFailed);
  DescribeFileError(LastFileError(), text, sizeof text);
  EXPECT_EQ(std::string(text), "cannot replace " + dir.File("d.txt") + ": Is a directory");
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"d.txt"});
}

}  // namespace
}  // namespace qlpack
