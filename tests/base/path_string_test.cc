/*
 * Pins down the path text type's rules, mostly with tables of input and expected text. Two limits
 * are at work: setting a text cuts it silently at 256 characters, while joining a name may reach
 * 259 and reports kPathTooLong beyond that. The functions that split a path look for the last '/',
 * and the cases without one are where they differ. Failed calls are checked for the text they
 * leave behind as well as for their status, since some of them change the path before they fail.
 * The last test runs against real files, folders and links.
 */
#include "base/path_string.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/base/temp_folder.h"

namespace qlpack {
namespace {

TEST(PathStringTest, SetTruncatesAndHandlesNull) {
  PathString p;
  EXPECT_STREQ(p.CStr(), "");
  std::string long_text(300, 'x');
  p.Set(long_text.c_str());
  EXPECT_EQ(p.Length(), 256u);
  EXPECT_EQ(std::string(p.CStr()), long_text.substr(0, 256));
  p.Set("");
  EXPECT_STREQ(p.CStr(), "");
  p.Set("/a");
  // Null empties the text, just as an empty string does; the "/a" set before it shows that the old
  // text is gone.
  p.Set(nullptr);
  EXPECT_STREQ(p.CStr(), "");
  // Setting from its own text is safe.
  p.Set("/dir/file");
  // Source and destination overlap here: the text from index 4 moves to the front of the same
  // buffer.
  p.Set(p.CStr() + 4);
  EXPECT_STREQ(p.CStr(), "/file");
}

TEST(PathStringTest, FileName) {
  // A null file means that no name is found: either the path has no '/', or nothing follows the
  // last one.
  struct Case { const char* path; const char* file; };
  const Case cases[] = {
      {"/dir/a.txt", "a.txt"},
      {"c/dir/a.txt", "a.txt"},
      {"/dir/", nullptr},
      {"a.txt", nullptr},
      {"/a.txt", "a.txt"},  // a file in the root folder
      {"/", nullptr},
      {"", nullptr},
      {"d/x", "x"},
  };
  for (const Case& c : cases) {
    PathString p(c.path);
    const char* got = p.FileName();
    if (c.file == nullptr) {
      EXPECT_EQ(got, nullptr) << c.path;
    } else {
      ASSERT_NE(got, nullptr) << c.path;
      EXPECT_STREQ(got, c.file) << c.path;
      // The result points into the path's own buffer and is no copy, so it holds only while that
      // object lives and its text stays the same.
      EXPECT_TRUE(got > p.CStr() && got < p.CStr() + PathString::kCapacity);
    }
  }
}

TEST(PathStringTest, StripFileName) {
  // The cut falls just after the last '/'. Without a '/' the text stays whole, so "a.txt" is not
  // emptied.
  struct Case { const char* path; const char* stripped; };
  const Case cases[] = {
      {"/dir/a.txt", "/dir/"},
      {"/dir/", "/dir/"},
      {"", ""},
      {"a.txt", "a.txt"},
      {"/a.txt", "/"},  // a file in the root folder
      {"/", "/"},
      {"d/e/f", "d/e/"},
  };
  for (const Case& c : cases) {
    PathString p(c.path);
    p.StripFileName();
    EXPECT_STREQ(p.CStr(), c.stripped) << c.path;
    // A second call finds the '/' at the end and has nothing left to cut.
    p.StripFileName();
    EXPECT_STREQ(p.CStr(), c.stripped) << "again: " << c.path;
  }
}

TEST(PathStringTest, FolderOf) {
  // Differs from StripFileName for a bare name: "a" gives an empty folder here, where stripping
  // would keep the name.
  struct Case { const char* path; const char* folder; };
  const Case cases[] = {
      {"/dir/a.txt", "/dir/"},
      {"d/e/f", "d/e/"},
      {"/a", "/"},     // the root folder, never the current one
      {"a", ""},       // a bare name lies in the current folder
      {"", ""},
      {"a/", "a/"},    // a path ending in '/' names a folder
      {"/", "/"},
      {"/dir/", "/dir/"},
  };
  for (const Case& c : cases) {
    const PathString path(c.path);
    EXPECT_STREQ(FolderOf(path).CStr(), c.folder) << c.path;
    EXPECT_STREQ(path.CStr(), c.path) << "the argument is left as it was";
  }
}

TEST(PathStringTest, AppendComponent) {
  // A '/' is added unless the path already ends in one, so an empty path turns into a rooted one.
  // A null name changes nothing, but an empty name still adds the '/'.
  struct Case { const char* path; const char* name; Status status; const char* result; };
  const Case cases[] = {
      {"/dir", "b.txt", kOk, "/dir/b.txt"},
      {"/dir/", "b.txt", kOk, "/dir/b.txt"},
      {"", "b.txt", kOk, "/b.txt"},
      {"/dir", nullptr, kOk, "/dir"},
      {"/dir", "", kOk, "/dir/"},
  };
  for (const Case& c : cases) {
    PathString p(c.path);
    EXPECT_EQ(p.AppendComponent(c.name), c.status) << c.path;
    EXPECT_STREQ(p.CStr(), c.result) << c.path;
  }
}

TEST(PathStringTest, AppendComponentAtTheLimit) {
  // 250 characters plus '/' plus 20 does not fit: the '/' stays.
  PathString p(std::string(250, 'a').c_str());
  EXPECT_EQ(p.AppendComponent(std::string(20, 'n').c_str()), kPathTooLong);
  EXPECT_EQ(std::string(p.CStr()), std::string(250, 'a') + "/");

  // Exactly 259 characters fits; 260 does not.
  struct Case { size_t base; size_t name; Status status; };
  // The sum is base + 1 + name: 200 + 1 + 58 = 259 fits and 200 + 1 + 59 = 260 does not. Bases
  // stop at 256 because a longer text would be cut when set.
  const Case cases[] = {{200, 58, kOk}, {200, 59, kPathTooLong}, {256, 2, kOk},
                        {256, 3, kPathTooLong}, {255, 0, kOk}};
  for (const Case& c : cases) {
    PathString q(std::string(c.base, 'b').c_str());
    ASSERT_EQ(q.Length(), c.base);
    Status s = q.AppendComponent(std::string(c.name, 'n').c_str());
    EXPECT_EQ(s, c.status) << c.base << "+" << c.name;
    if (s == kOk) {
      EXPECT_EQ(q.Length(), c.base + 1 + c.name);
    }
    // Holds for refused names too, where the added '/' may remain: 256 + 1 = 257.
    EXPECT_LE(q.Length(), PathString::kMaxLength);
  }

  // A path already at 259 characters ending in '/' refuses any name.
  PathString full(std::string(256, 'c').c_str());
  ASSERT_EQ(full.AppendComponent("dd"), kOk);  // 259 characters
  EXPECT_EQ(full.AppendComponent("e"), kPathTooLong);
  EXPECT_EQ(full.Length(), 259u);
}

TEST(PathStringTest, ReplaceFileName) {
  // A non-empty path without a '/' is refused with kPathTooLong and left unchanged, although its
  // length is no problem; an empty path simply becomes the name.
  struct Case { const char* path; const char* name; Status status; const char* result; };
  const Case cases[] = {
      {"/dir/a.xml", "x.qlz", kOk, "/dir/x.qlz"},
      {"a.xml", "x.qlz", kPathTooLong, "a.xml"},
      {"", "x.qlz", kOk, "x.qlz"},
      {"/a.xml", "b", kOk, "/b"},  // the first character counts here
      {"/dir/", "b", kOk, "/dir/b"},
  };
  for (const Case& c : cases) {
    PathString p(c.path);
    EXPECT_EQ(p.ReplaceFileName(c.name), c.status) << c.path;
    EXPECT_STREQ(p.CStr(), c.result) << c.path;
  }
  // Too long: the text stays cut after the '/'.
  std::string base = "/" + std::string(200, 'd') + "/old";
  PathString p(base.c_str());
  // The part kept is 1 + 200 + 1 = 202 characters, and 202 + 60 = 262 exceeds 259. The old name is
  // already gone when the call fails.
  EXPECT_EQ(p.ReplaceFileName(std::string(60, 'n').c_str()), kPathTooLong);
  EXPECT_EQ(std::string(p.CStr()), "/" + std::string(200, 'd') + "/");
}

TEST(PathStringTest, CopiesAreIndependentValues) {
  PathString a("/one/two");
  PathString b(a);
  PathString c;
  c.Assign(a);
  a.Set("/changed");
  EXPECT_STREQ(b.CStr(), "/one/two");
  EXPECT_STREQ(c.CStr(), "/one/two");
  // Assigning a path to itself must leave its text intact.
  c.Assign(c);
  EXPECT_STREQ(c.CStr(), "/one/two");
}

TEST(PathStringTest, ExistsAndIsDirectory) {
  testing::TempFolder dir;
  std::string file = dir.Write("f.txt", "x");
  std::string sub = dir.File("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  // The link's target is looked up in the temporary folder, where no such file exists. Both
  // queries follow links, so this one counts as missing and the link to a folder counts as a
  // folder.
  ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
  ASSERT_EQ(symlink(sub.c_str(), dir.File("tosub").c_str()), 0);

  struct Case { std::string path; bool exists; bool directory; };
  const Case cases[] = {
      {file, true, false},
      {sub, true, true},
      {dir.File("missing"), false, false},
      {file + "/below", false, false},  // a file used as a folder
      {dir.File("dangling"), false, false},
      {dir.File("tosub"), true, true},
  };
  for (const Case& c : cases) {
    PathString p(c.path.c_str());
    EXPECT_EQ(p.Exists(), c.exists) << c.path;
    EXPECT_EQ(p.IsDirectory(), c.directory) << c.path;
  }
}

}  // namespace
}  // namespace qlpack
