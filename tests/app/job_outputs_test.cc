// The names the jobs write under, and the test whether two spellings name
// the same file (links, "..", "." and doubled slashes, missing files).
#include "app/job_outputs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app_test_support.h"

namespace qlpack {
namespace {

using testing_support::Scratch;

// Drives the helpers that decide where a job writes and whether that place is already taken by one
// of its own files. The name rule is checked on made-up paths from a table; the file comparison
// needs real files, links and a known working directory, which the fixture sets up. OwnFileAt is
// then checked on the same tree, since it has to see through links and ".." just as SameFile does.
TEST(JobOutputsTest, SceneArchiveReplacesTheLastExtensionByQlz) {
  struct Case {
    const char* scene;
    const char* archive;  // null: no archive path
  };
  const Case cases[] = {
      {"/show/intro.xml", "/show/intro.qlz"},
      {"/show/intro.qlx", "/show/intro.qlz"},
      // Names that hold ".xml" but end otherwise are scenes all the same.
      {"/show/notes.xml.txt", "/show/notes.xml.qlz"},
      {"/show/a.xmlfoo", "/show/a.qlz"},
      {"/a.xml", "/a.qlz"},
      {"/show/", nullptr},
  };
  for (const Case& c : cases) {
    // Starts filled so the "/show/" case proves that a failure empties the output rather than
    // leaving the old path to be written to.
    PathString archive("stale");
    const Status status = SceneArchivePath(PathString(c.scene), &archive);
    if (c.archive == nullptr) {
      EXPECT_EQ(status, kPathTooLong) << c.scene;
      EXPECT_STREQ(archive.CStr(), "") << c.scene;
    } else {
      EXPECT_EQ(status, kOk) << c.scene;
      EXPECT_STREQ(archive.CStr(), c.archive) << c.scene;
    }
  }
}

// Puts the process inside scratch_'s folder so that relative names in the tables resolve there.
// TearDown goes back before the members are destroyed, so the folder is not the working directory
// by then.
class SameFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char current[4096];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    folder_ = current;
    scratch_.Write("a.dat", "data");
    scratch_.Write("b.dat", "other");
    std::filesystem::create_directories(scratch_.Path("sub"));
    std::filesystem::create_symlink(scratch_.Path("a.dat"), scratch_.Path("link.dat"));
    std::filesystem::create_directory_symlink(scratch_.Path("sub"), scratch_.Path("subLink"));
    std::filesystem::create_hard_link(scratch_.Path("a.dat"), scratch_.Path("hard.dat"));
    ASSERT_EQ(chdir(scratch_.root().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(folder_.c_str()), 0); }

  Scratch scratch_;
  std::string folder_;
};

TEST_F(SameFileTest, ComparesTheFilesNotTheirSpelling) {
  const std::string root = scratch_.root();
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const std::vector<Case> cases = {
      {root + "/a.dat", "a.dat", true},
      {root + "/a.dat", "./a.dat", true},
      {root + "/a.dat", "sub/../a.dat", true},
      {root + "/a.dat", root + "//a.dat", true},
      {root + "/a.dat", root + "/link.dat", true},
      {root + "/a.dat", "hard.dat", true},
      {root + "/a.dat", root + "/b.dat", false},
      {root + "/a.dat", root + "/sub", false},
      // Missing files: the same name in the same folder.
      {root + "/UpdateVersionList_v2.txt", "sub/../UpdateVersionList_v2.txt", true},
      {root + "/sub/new.qlj", root + "/subLink/new.qlj", true},
      {root + "/sub/new.qlj", root + "/new.qlj", false},
      {root + "/gone/x", root + "/gone/./x", true},
      {root + "/gone/x", root + "/gone/y", false},
      {root + "/a.dat", root + "/A.dat", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFile(PathString(c.a.c_str()), PathString(c.b.c_str())), c.same)
        << c.a << " / " << c.b;
    // Asked in both orders because the answer must not depend on which path is the link, the
    // relative one or the missing one.
    EXPECT_EQ(SameFile(PathString(c.b.c_str()), PathString(c.a.c_str())), c.same)
        << c.b << " / " << c.a;
  }
}

TEST_F(SameFileTest, OwnFilesAreTheInputsAndTheVersionList) {
  const std::string root = scratch_.root();
  PathList files;
  testing_support::FillList({root + "/b.dat", root + "/a.dat"}, &files);
  const PathString versionList((root + "/UpdateVersionList_v2.txt").c_str());

  // The results are compared as pointers: the caller gets the entry itself, so it can tell which
  // file is meant. a.dat was filled in second, hence index 1.
  EXPECT_EQ(OwnFileAt(PathString("sub/../a.dat"), files, versionList), files.At(1));
  EXPECT_EQ(OwnFileAt(PathString("link.dat"), files, versionList), files.At(1));
  EXPECT_EQ(OwnFileAt(PathString("./UpdateVersionList_v2.txt"), files, versionList),
            &versionList);
  EXPECT_EQ(OwnFileAt(PathString("fresh.qlj"), files, versionList), nullptr);

  PathString beside;
  // Only the last component is exchanged: /sub/x.qlj gives /sub/UpdateVersionList_v2.txt, without
  // the list having to exist.
  ASSERT_EQ(VersionListBeside(PathString((root + "/sub/x.qlj").c_str()), &beside), kOk);
  EXPECT_EQ(std::string(beside.CStr()), root + "/sub/UpdateVersionList_v2.txt");
}

}  // namespace
}  // namespace qlpack
