#include "base/ini_document.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tests/base/temp_folder.h"

namespace qlpack {
namespace {

using testing::TempFolder;

// The document as "[name]{key=value|key=value}" per section, for comparing.
std::string Dump(const IniDocument& doc) {
  std::string out;
  for (int32_t s = 0; s < doc.SectionCount(); ++s) {
    const IniSection* section = doc.SectionAt(s);
    out.append("[").append(section->Name().CStr()).append("]{");
    for (int32_t k = 0; k < section->KeyCount(); ++k) {
      if (k > 0) out += "|";
      out += std::string(section->KeyAt(k)->Name().CStr()) + "=" + section->KeyAt(k)->Value().CStr();
    }
    out += "}";
  }
  return out;
}

// The names in a folder, sorted, each followed by a blank.
std::string FolderNames(const std::string& folder) {
  std::set<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (struct dirent* e = readdir(d)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    }
    closedir(d);
  }
  std::string out;
  for (const std::string& n : names) out += n + " ";
  return out;
}

struct Loaded {
  Status status;
  std::string dump;
  std::string reloaded;  // the dump after Save and a fresh Load
};

// Loads `text`, then saves what was loaded and loads that again: whatever
// Load accepts, even from a malformed text, must survive the round trip.
Loaded LoadText(const std::string& text) {
  TempFolder dir;
  PathString path(dir.Write("list.txt", text).c_str());
  IniDocument doc;
  Status status = doc.Load(path);
  PathString saved(dir.File("saved.txt").c_str());
  IniDocument again;
  if (doc.Save(saved) != kOk || again.Load(saved) != kOk) return {status, Dump(doc), "<failed>"};
  return {status, Dump(doc), Dump(again)};
}

TEST(IniDocumentTest, LoadRules) {
  struct Case { const char* name; std::string text; Status status; std::string dump; };
  const Case cases[] = {
      {"empty file", "", kOk, ""},
      {"blanks only", " \r\n\t\n", kOk, ""},
      {"plain", "[A]\r\nx=1\r\ny=2\r\n", kOk, "[A]{x=1|y=2}"},
      {"duplicate sections", "[A]\r\nx=1\r\n[A]\r\ny=2\r\n", kOk, "[A]{x=1}[A]{y=2}"},
      {"blanks around =", "[S]\n key  =  some value  \n", kOk, "[S]{key=some value  }"},
      {"empty values dropped", "[S]\nk1=\nk2=v\n", kOk, "[S]{k2=v}"},
      {"scan resumes in line", "[S]\na bc=d\n", kOk, "[S]{c=d}"},
      {"no comments", "[S]\n; a=b\n", kOk, "[S]{=b}"},
      {"several = kept in value", "[S]\nk = =v=w= \n", kOk, "[S]{k=v=w= }"},
      {"header without line end", "[A]\nx=1\n[B]", kIniMalformed, "[A]{x=1}[B]{}"},
      {"unclosed header ignored", "[A\nx=1\n[B]\ny=2\n", kOk, "[B]{y=2}"},
      {"unclosed header at end", "[B]\ny=2\n[A", kIniMalformed, "[B]{y=2}"},
      {"text before sections", "hello\nworld\n[A]\nk=v\n", kOk, "[A]{k=v}"},
      {"no section, line end", "just text\nmore\n", kOk, ""},
      {"no section, no line end", "just text\nmore", kIniMalformed, ""},
      {"name with blanks kept", "[ a b ]\n", kOk, "[ a b ]{}"},
      {"empty section name", "[]\nk=v\n", kOk, "[]{k=v}"},
      {"rest of header line skipped", "[A] trailing=x\nk=v\n", kOk, "[A]{k=v}"},
      {"CR only line ends", "[A]\rx=1\ry=2\r", kOk, "[A]{x=1|y=2}"},
      {"value to end of text", "[A]\nk=v", kOk, "[A]{k=v}"},
      {"name alone at end", "[A]\nname", kOk, "[A]{}"},
      {"name then blanks at end", "[A]\nname  ", kOk, "[A]{}"},
      {"= at end", "[A]\nk =", kOk, "[A]{}"},
      {"name alone on line", "[A]\nname\nk=v\n", kOk, "[A]{k=v}"},
      {"[ in value", "[A]\nk=[x]\n", kOk, "[A]{k=[x]}"},
      {"duplicate keys", "[A]\nk=1\nk=2\n", kOk, "[A]{k=1|k=2}"},
      {"tab separated", "[A]\n\tk\t=\tv\n", kOk, "[A]{k=v}"},
      {"text ends at NUL", std::string("[A]\nk=v\n[B]\0\nx=y\n", 17), kIniMalformed, "[A]{k=v}[B]{}"},
      {"NUL first", std::string("\0[A]\n", 5), kOk, ""},
  };
  for (const Case& c : cases) {
    Loaded got = LoadText(c.text);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.dump, c.dump) << c.name;
    EXPECT_EQ(got.reloaded, c.dump) << c.name;
  }
}

TEST(IniDocumentTest, BadInputGetsAStatus) {
  // Binary garbage of every byte value, many times over.
  std::string garbage;
  uint32_t x = 12345;
  for (int i = 0; i < 200000; ++i) {
    x = x * 1103515245u + 12345u;
    garbage.push_back(static_cast<char>(x >> 16));
  }
  Loaded got = LoadText(garbage);
  EXPECT_TRUE(got.status == kOk || got.status == kIniMalformed) << got.status;
  EXPECT_EQ(got.reloaded, got.dump);

  // A 1 MB line with no line end at all, inside and outside a section.
  std::string line(1 << 20, 'q');
  EXPECT_EQ(LoadText(line).status, kIniMalformed);
  got = LoadText("[A]\nk=" + line);
  EXPECT_EQ(got.status, kOk);
  EXPECT_EQ(got.dump.size(), std::string("[A]{k=}").size() + line.size());
  got = LoadText("[" + line + "]\r\n");
  EXPECT_EQ(got.status, kOk);
  EXPECT_EQ(got.dump.size(), line.size() + 4);
  EXPECT_EQ(LoadText("[" + line).status, kIniMalformed);
  EXPECT_EQ(LoadText(std::string(1 << 20, '[')).status, kIniMalformed);
  EXPECT_EQ(LoadText(std::string(1 << 20, '=')).status, kIniMalformed);
  EXPECT_EQ(LoadText("[A]\n" + std::string(1 << 20, '=')).status, kOk);
}

TEST(IniDocumentTest, LoadFailuresLeaveTheDocument) {
  TempFolder dir;
  IniDocument doc;
  IniSection* section = nullptr;
  ASSERT_EQ(doc.AddSection("Keep", &section), kOk);
  EXPECT_EQ(doc.Load(PathString(dir.File("missing").c_str())), kFileOpenFailed);
  EXPECT_EQ(doc.Load(PathString(dir.path().c_str())), kFileOpenFailed);
  EXPECT_EQ(Dump(doc), "[Keep]{}");
  // Load adds to what is there.
  ASSERT_EQ(doc.Load(PathString(dir.Write("a", "[Keep]\nk=v\n").c_str())), kOk);
  EXPECT_EQ(Dump(doc), "[Keep]{}[Keep]{k=v}");
}

TEST(IniDocumentTest, LoadThroughAnOpenFile) {
  TempFolder dir;
  PathString path(dir.Write("list.txt", "[A]\r\nx=1\r\n").c_str());
  DiskFile held(path);
  ASSERT_EQ(held.Open(DiskFile::kReadWrite, DiskFile::kDefaultBufferSize), kOk);
  IniDocument doc;
  EXPECT_EQ(doc.Load(path, &held), kOk);  // a second open would be refused
  EXPECT_TRUE(held.IsOpen());
  EXPECT_EQ(Dump(doc), "[A]{x=1}");
  DiskFile second(path);
  EXPECT_EQ(second.Open(DiskFile::kReadWrite, 0), kFileOpenFailed);
  ASSERT_EQ(held.Close(), kOk);

  // A closed DiskFile is not used; the path is opened instead.
  IniDocument other;
  EXPECT_EQ(other.Load(path, &held), kOk);
  EXPECT_FALSE(held.IsOpen());
  EXPECT_EQ(Dump(other), "[A]{x=1}");
}

TEST(IniDocumentTest, FindAndCreate) {
  IniDocument doc;
  IniSection* s = nullptr;
  EXPECT_EQ(doc.FindSection("Alpha", &s, false), kRefused);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(doc.FindSection("Alpha", &s, true), kOk);
  ASSERT_NE(s, nullptr);
  IniKey* k = nullptr;
  ASSERT_EQ(s->AddKey("x", &k), kOk);
  ASSERT_EQ(k->SetValueText("1", -1), kOk);

  // Case matters: a search for alpha finds nothing and creates a second.
  EXPECT_EQ(doc.FindSection("alpha", &s, false), kRefused);
  ASSERT_EQ(doc.FindSection("alpha", &s, true), kOk);
  EXPECT_EQ(doc.SectionCount(), 2);
  EXPECT_STREQ(s->Name().CStr(), "alpha");

  // Duplicates: the newest is found.
  ASSERT_EQ(doc.AddSection("Alpha", &s), kOk);
  ASSERT_EQ(s->FindKey("y", &k, true), kOk);
  ASSERT_EQ(k->SetValueText("2xyz", 1), kOk);
  IniSection* found = nullptr;
  ASSERT_EQ(doc.FindSection("Alpha", &found, false), kOk);
  EXPECT_EQ(found, doc.SectionAt(2));
  IniKey* key = nullptr;
  EXPECT_EQ(found->FindKey("x", &key, false), kRefused);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(found->FindKey("y", &key, false), kOk);
  EXPECT_STREQ(key->Value().CStr(), "2");

  ASSERT_EQ(found->AddKey("y", &key), kOk);
  ASSERT_EQ(key->SetValueNumber(-5), kOk);
  IniKey* newest = nullptr;
  ASSERT_EQ(found->FindKey("y", &newest, false), kOk);
  EXPECT_EQ(newest, found->KeyAt(1));
  EXPECT_STREQ(newest->Value().CStr(), "-5");

  struct NumberCase { int32_t number; const char* text; };
  for (NumberCase c : {NumberCase{0, "0"}, NumberCase{16909060, "16909060"},
                       NumberCase{INT32_MIN, "-2147483648"}, NumberCase{INT32_MAX, "2147483647"}}) {
    ASSERT_EQ(newest->SetValueNumber(c.number), kOk);
    EXPECT_STREQ(newest->Value().CStr(), c.text);
  }
  ASSERT_EQ(newest->SetValueText(nullptr, -1), kOk);
  EXPECT_STREQ(newest->Value().CStr(), "");
  EXPECT_EQ(Dump(doc), "[Alpha]{x=1}[alpha]{}[Alpha]{y=2|y=}");
}

// The sections of a document and the keys of a section keep their names by
// the same rules; one table of lookups runs against both levels.
TEST(IniDocumentTest, BothLevelsFindNamesByTheSameRules) {
  // A level as three calls, each answering with the element's position
  // (-1 for none) so that both levels compare alike.
  struct Level {
    const char* what;
    std::function<Status(const char*, int32_t*)> add;
    std::function<Status(const char*, bool, int32_t*)> find;
    std::function<std::string(int32_t)> name_at;
  };
  IniDocument doc;
  IniSection* holder = nullptr;
  ASSERT_EQ(doc.AddSection("holder", &holder), kOk);
  IniDocument sections;
  const Level levels[] = {
      {"sections",
       [&](const char* name, int32_t* at) {
         IniSection* s = nullptr;
         Status status = sections.AddSection(name, &s);
         *at = s == nullptr ? -1 : static_cast<int32_t>(s - sections.SectionAt(0));
         return status;
       },
       [&](const char* name, bool create, int32_t* at) {
         IniSection* s = nullptr;
         Status status = sections.FindSection(name, &s, create);
         *at = s == nullptr ? -1 : static_cast<int32_t>(s - sections.SectionAt(0));
         return status;
       },
       [&](int32_t at) { return std::string(sections.SectionAt(at)->Name().CStr()); }},
      {"keys",
       [&](const char* name, int32_t* at) {
         IniKey* k = nullptr;
         Status status = holder->AddKey(name, &k);
         *at = k == nullptr ? -1 : static_cast<int32_t>(k - holder->KeyAt(0));
         return status;
       },
       [&](const char* name, bool create, int32_t* at) {
         IniKey* k = nullptr;
         Status status = holder->FindKey(name, &k, create);
         *at = k == nullptr ? -1 : static_cast<int32_t>(k - holder->KeyAt(0));
         return status;
       },
       [&](int32_t at) { return std::string(holder->KeyAt(at)->Name().CStr()); }},
  };
  // "aB" and "b!" have the same hash (97 * 33 + 66 == 98 * 33 + 33).
  const char* const added[] = {"A", "a", nullptr, "A", " A", "aB", "b!"};
  struct Case { const char* name; bool create; Status status; int32_t at; };
  const Case cases[] = {
      {"A", false, kOk, 3},          // duplicates: the newest
      {"a", false, kOk, 1},          // case matters
      {"", false, kOk, 2},           // a null name is the empty name
      {nullptr, false, kOk, 2},
      {" A", false, kOk, 4},         // blanks belong to the name
      {"A ", false, kRefused, -1},
      {"aB", false, kOk, 5},         // same bucket, told apart by the name
      {"b!", false, kOk, 6},
      {"b", false, kRefused, -1},    // a prefix is another name
      {"B", true, kOk, 7},           // created at the end
      {"B", false, kOk, 7},
      {"B", true, kOk, 7},           // found, not created again
  };
  for (const Level& level : levels) {
    for (size_t i = 0; i < sizeof added / sizeof added[0]; ++i) {
      int32_t at = -1;
      ASSERT_EQ(level.add(added[i], &at), kOk) << level.what;
      EXPECT_EQ(at, static_cast<int32_t>(i)) << level.what;
    }
    EXPECT_EQ(level.name_at(2), "") << level.what;
    for (const Case& c : cases) {
      int32_t at = -2;
      EXPECT_EQ(level.find(c.name, c.create, &at), c.status)
          << level.what << " " << (c.name != nullptr ? c.name : "(null)");
      EXPECT_EQ(at, c.at) << level.what << " " << (c.name != nullptr ? c.name : "(null)");
    }
    EXPECT_EQ(level.name_at(7), "B") << level.what;
  }
  EXPECT_EQ(sections.SectionCount(), 8);
  EXPECT_EQ(holder->KeyCount(), 8);
}

TEST(IniDocumentTest, IndexSurvivesManyRebuilds) {
  // Enough names to pass through several bucket counts, in the document
  // and in one section; every name must still lead to its own element.
  const int kNames = 20000;
  IniDocument doc;
  IniSection* big = nullptr;
  ASSERT_EQ(doc.AddSection("big", &big), kOk);
  for (int i = 0; i < kNames; ++i) {
    IniKey* key = nullptr;
    ASSERT_EQ(doc.SectionAt(0)->AddKey(std::string("k").append(std::to_string(i)).c_str(), &key), kOk);
    ASSERT_EQ(key->SetValueNumber(i), kOk);
  }
  for (int i = 0; i < kNames; ++i) {
    IniSection* s = nullptr;
    ASSERT_EQ(doc.AddSection(("s" + std::to_string(i)).c_str(), &s), kOk);
  }
  ASSERT_EQ(doc.SectionCount(), kNames + 1);
  for (int i = 0; i < kNames; ++i) {
    IniSection* s = nullptr;
    std::string name = "s" + std::to_string(i);
    ASSERT_EQ(doc.FindSection(name.c_str(), &s, false), kOk) << name;
    EXPECT_EQ(s, doc.SectionAt(i + 1));
    IniKey* key = nullptr;
    name = "k" + std::to_string(i);
    ASSERT_EQ(doc.SectionAt(0)->FindKey(name.c_str(), &key, false), kOk) << name;
    EXPECT_STREQ(key->Value().CStr(), std::to_string(i).c_str());
  }
  IniSection* none = nullptr;
  EXPECT_EQ(doc.FindSection("s20000", &none, false), kRefused);
}

TEST(NameIndexTest, HashAndBucketGrowth) {
  // The 33-hash over signed bytes.
  EXPECT_EQ(NameIndex::Hash(""), 0u);
  EXPECT_EQ(NameIndex::Hash("a"), 97u);
  EXPECT_EQ(NameIndex::Hash("ab"), 97u * 33 + 98);
  EXPECT_EQ(NameIndex::Hash("\xff"), 0xFFFFFFFFu);  // -1 as a signed byte
  EXPECT_EQ(NameIndex::Hash("\x80" "a"), static_cast<uint32_t>(-128) * 33 + 97);

  NameIndex index;
  EXPECT_EQ(index.Find("x"), -1);
  EXPECT_EQ(index.BucketCount(), 0u);
  static std::string names[5000];
  const uint32_t primes[] = {31, 61, 127, 251, 509, 1021, 2039, 4093};
  size_t next_prime = 0;
  for (int i = 0; i < 5000; ++i) {
    names[i] = std::string("n").append(std::to_string(i));
    ASSERT_EQ(index.Insert(names[i].c_str(), i), kOk);
    // After the insertion, the table holds at most twice its buckets.
    EXPECT_LE(index.Entries(), 2 * index.BucketCount());
    while (next_prime < 8 && index.BucketCount() >= primes[next_prime]) {
      EXPECT_EQ(index.BucketCount(), primes[next_prime]) << i;
      ++next_prime;
    }
  }
  EXPECT_EQ(index.BucketCount(), 4093u);
  // Re-pointing an indexed name adds no entry.
  ASSERT_EQ(index.Insert(names[7].c_str(), 99999), kOk);
  EXPECT_EQ(index.Entries(), 5000u);
  EXPECT_EQ(index.Find("n7"), 99999);
  EXPECT_EQ(index.Find("n4999"), 4999);
  EXPECT_EQ(index.Find("n5000"), -1);
}

TEST(IniDocumentTest, SaveWritesEverySectionInOrder) {
  TempFolder dir;
  PathString path(dir.Write("list.txt", "[A]\r\nx=1\r\n[A]\r\ny=2\r\n").c_str());
  IniDocument doc;
  ASSERT_EQ(doc.Load(path), kOk);
  IniSection* s = nullptr;
  ASSERT_EQ(doc.FindSection("A", &s, false), kOk);
  IniKey* k = nullptr;
  ASSERT_EQ(s->FindKey("y", &k, false), kOk);
  ASSERT_EQ(k->SetValueNumber(-5), kOk);
  ASSERT_EQ(s->AddKey("empty", &k), kOk);
  ASSERT_EQ(doc.Save(path), kOk);
  const std::string saved = "[A]\r\nx=1\r\n[A]\r\ny=-5\r\nempty=\r\n\r\n";
  EXPECT_EQ(TempFolder::Read(path.CStr()), saved);

  // Saving and loading again gives the same document, less the empty key.
  IniDocument again;
  ASSERT_EQ(again.Load(path), kOk);
  EXPECT_EQ(Dump(again), "[A]{x=1}[A]{y=-5}");

  // An empty document is one empty line; nothing else is left in the folder.
  IniDocument empty;
  PathString fresh(dir.File("fresh.txt").c_str());
  ASSERT_EQ(empty.Save(fresh), kOk);
  EXPECT_EQ(TempFolder::Read(fresh.CStr()), "\r\n");
  EXPECT_EQ(FolderNames(dir.path()), "fresh.txt list.txt ");
}

TEST(IniDocumentTest, FailedSaveKeepsTheOldFile) {
  TempFolder dir;
  std::string old_text = "[Old]\r\nk=v\r\n\r\n";
  PathString path(dir.Write("list.txt", old_text).c_str());
  IniDocument doc;
  IniSection* s = nullptr;
  ASSERT_EQ(doc.AddSection("New", &s), kOk);

  // A file-size limit makes the new text fail midway, as a full disk
  // would: the save reports it, the old file stays whole and the unfinished
  // file beside it is gone.
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(doc.AddSection(("section number " + std::to_string(i)).c_str(), &s), kOk);
  }
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {4096, 4096};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    _exit(doc.Save(path) == kFileIoFailed ? 0 : 11);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(TempFolder::Read(path.CStr()), old_text);
  EXPECT_EQ(FolderNames(dir.path()), "list.txt ");

  // A name that leaves no room for the suffix of the file beside it.
  IniDocument small;
  ASSERT_EQ(small.AddSection("S", &s), kOk);
  std::string long_name = dir.path() + "/" + std::string(255 - dir.path().size(), 'n');
  ASSERT_EQ(long_name.size(), 256u);
  EXPECT_EQ(small.Save(PathString(long_name.c_str())), kOk);
  EXPECT_EQ(TempFolder::Read(long_name), "[S]\r\n\r\n");
  ASSERT_EQ(unlink(long_name.c_str()), 0);
  EXPECT_EQ(doc.Save(PathString(dir.File("no/such/dir/list.txt").c_str())), kFileIoFailed);
  EXPECT_EQ(TempFolder::Read(path.CStr()), old_text);
}

}  // namespace
}  // namespace qlpack
