// The archive tools of the real program: --list and --test on sound,
// cut, random, hostile and checksum-damaged archives and on one that cannot
// be opened again for its blocks, the --checksums round trip, that neither
// tool writes a file, and the length of the log a build writes when
// standard error is a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "program_runner.h"

namespace qlpack {
namespace {

using testing_support::Has;
using testing_support::Outcome;
using testing_support::RunProgram;
using testing_support::SampleText;
using testing_support::Scratch;
using testing_support::Strings;

uint32_t Load32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

void Store32(std::string* bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<char>(v >> (8 * i));
}

// Where member i's block starts in an archive the program wrote (header of
// 12 bytes, entries of 40, blocks back to back).
size_t BlockStart(const std::string& archive, uint32_t member) {
  const uint32_t count = Load32(archive, 0);
  size_t at = 12 + 40u * count;
  for (uint32_t j = 0; j < member; ++j) at += Load32(archive, 12 + 40 * j + 32);
  return at;
}

// An archive of one kind 0 entry per name, each holding the block of eight
// bytes 0x61.
std::string CraftArchive(const std::vector<std::string>& names) {
  const std::string block("\x32\x4A\x00\x01\x08\x00\x00\x00\x1A\x00\x00\x00\x00\x00\x00\x00"
                          "\x00\x00\x00\x00\xB0\xB0\x01\x61\x00\x00",
                          26);
  std::string out(12, '\0');
  Store32(&out, 0, static_cast<uint32_t>(names.size()));
  Store32(&out, 4, 12);
  for (const std::string& name : names) {
    std::string entry(40, '\0');
    entry.replace(0, name.size(), name);
    Store32(&entry, 32, 26);
    Store32(&entry, 36, 8);
    out += entry;
  }
  for (size_t i = 0; i < names.size(); ++i) out += block;
  return out;
}

// Every file under `root` with its size and modification time: what a tool
// that writes nothing leaves unchanged.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::ostringstream state;
    if (entry.is_regular_file()) state << entry.file_size() << " ";
    state << entry.last_write_time().time_since_epoch().count();
    files[entry.path().string()] = state.str();
  }
  return files;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ArchiveToolsTest : public ::testing::Test {
 protected:
  // Packs content/ (the sample files and one with a space in its name) and
  // the stand-in library lib/Widget.dll into lib/Widget_Win.qlj, with the
  // given extra options; returns the archive's bytes.
  std::string Pack(const Strings& options) {
    std::filesystem::create_directories(scratch_.Path("content"));
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(QLPACK_SAMPLES_DIR) + "/content")) {
      const std::string name = entry.path().filename().string();
      if (name == "intro.xml") continue;  // a scene would go into an archive of its own
      std::filesystem::copy_file(entry.path(), scratch_.Path("content/" + name),
                                 std::filesystem::copy_options::overwrite_existing);
    }
    scratch_.Write("content/my clip.txt", SampleText(30000, 5));
    std::filesystem::create_directories(scratch_.Path("lib"));
    std::filesystem::copy_file(QLPACK_SAMPLE_WIDGET, scratch_.Path("lib/Widget.dll"),
                               std::filesystem::copy_options::overwrite_existing);
    Strings args = options;
    args.insert(args.end(), {"--basecomponent", "lib/Widget.dll", "content"});
    const Outcome run = RunProgram(args, scratch_.root());
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    return scratch_.Read("lib/Widget_Win.qlj");
  }
  // The file a member was packed from.
  std::string SourceOf(const std::string& name) const {
    return scratch_.Path((name == "Widget.dll" ? "lib/" : "content/") + name);
  }
  Scratch scratch_;
};

TEST_F(ArchiveToolsTest, ListShowsEveryMemberInColumnsAndTestFindsThemSound) {
  const std::string archive = Pack({});
  const auto before = Snapshot(scratch_.root());
  const Outcome list = RunProgram({"--list", "lib/Widget_Win.qlj"}, scratch_.root());
  ASSERT_EQ(list.exitStatus, 0) << list.err;
  EXPECT_EQ(list.err, "");
  const std::vector<std::string> lines = Lines(list.out);
  const uint32_t count = Load32(archive, 0);
  ASSERT_EQ(lines.size(), count + 3u) << list.out;  // archive, column heads, members, total
  EXPECT_EQ(lines[0], "lib/Widget_Win.qlj:");
  const size_t nameColumn = lines[1].find("Name");
  uint64_t packedSum = 0, sizeSum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const std::string& line = lines[2 + i];
    // Two numbers and the rest of the line as the name, in aligned columns.
    std::istringstream fields(line);
    uint64_t packed = 0, size = 0;
    fields >> packed >> size;
    std::string name;
    std::getline(fields >> std::ws, name);
    EXPECT_EQ(line.find(name), nameColumn) << line;
    EXPECT_EQ(name, std::string(archive.c_str() + 12 + 40 * i));
    EXPECT_EQ(packed, Load32(archive, 12 + 40 * i + 32)) << line;
    EXPECT_EQ(size, std::filesystem::file_size(SourceOf(name))) << line;
    packedSum += packed;
    sizeSum += size;
  }
  std::istringstream total(lines.back());
  uint64_t packedTotal = 0, sizeTotal = 0;
  total >> packedTotal >> sizeTotal;
  EXPECT_EQ(packedTotal, packedSum);
  EXPECT_EQ(sizeTotal, sizeSum);
  EXPECT_TRUE(Has(lines.back(), "(" + std::to_string(count) + " members)")) << lines.back();
  EXPECT_TRUE(Has(list.out, "my clip.txt\n"));

  const Outcome test = RunProgram({"--test", "lib/Widget_Win.qlj"}, scratch_.root());
  EXPECT_EQ(test.exitStatus, 0) << test.out << test.err;
  EXPECT_TRUE(Has(test.out, "OK      my clip.txt\n")) << test.out;
  EXPECT_FALSE(Has(test.out, "FAILED"));
  EXPECT_TRUE(Has(test.out, "lib/Widget_Win.qlj: OK, " + std::to_string(count) +
                                " members sound, 0 with checksums\n"))
      << test.out;
  const Outcome quiet = RunProgram({"--quiet", "--test", "lib/Widget_Win.qlj"}, scratch_.root());
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(quiet.out + quiet.err, "") << "a sound archive, quietly";
  EXPECT_EQ(Snapshot(scratch_.root()), before) << "listing and testing write nothing";
}

TEST_F(ArchiveToolsTest, DamagedAndHostileArchivesAreRefusedOrFailWithTheReason) {
  const std::string sound = Pack({"--checksums"});
  const size_t second = BlockStart(sound, 1);
  const uint32_t count = Load32(sound, 0);
  std::string cut = sound.substr(0, BlockStart(sound, count - 1) + 30);
  std::string shortDirectory = sound.substr(0, 12 + 10);
  std::string random = SampleText(4000, 9);
  Store32(&random, 0, 0x7A3F19C4u);  // a count no archive has
  std::string randomBlock = sound;
  const std::string noise = SampleText(200, 3);
  randomBlock.replace(second, noise.size(), noise);
  std::string streamByte = sound;
  streamByte[second + 40] = static_cast<char>(streamByte[second + 40] ^ 0x10);
  std::string dataChecksum = sound;
  Store32(&dataChecksum, second + 16, Load32(sound, second + 16) + 1);
  std::string wrongSize = sound;
  Store32(&wrongSize, 12 + 40 + 36, Load32(sound, 12 + 40 + 36) + 1);

  struct Case {
    std::string name;
    std::string bytes;
    int listStatus;
    std::string listErr;  // the reason --list gives (on standard error)
    std::string testOut;  // what --test says (on standard output, or standard error if refused)
  };
  const std::string nameless = CraftArchive({"a.txt", ""});
  const std::vector<Case> cases = {
      {"cut", cut, 1, "lies beyond the end of the file: the archive is cut short",
       "FAILED  ", /* the last member */},
      {"cut, a member without a name", nameless.substr(0, nameless.size() - 5), 1,
       "member 2 lies beyond the end", "FAILED  (member 2, no name): cut short"},
      {"short directory", shortDirectory, 1, "directory entry 1 lies beyond the end", "refused"},
      {"random", random, 1, "more than 255 members", "refused"},
      {"random block", randomBlock, 0, "", "not a packed block"},
      {"changed stream byte", streamByte, 0, "", "stream checksum mismatch"},
      {"changed data checksum", dataChecksum, 0, "", "data checksum mismatch"},
      {"wrong size", wrongSize, 0, "", "wrong size: the entry says"},
      {"parent folder", CraftArchive({"a.txt", "../evil.txt"}), 1,
       "member 2 has a name no file may have", "refused"},
      {"folder", CraftArchive({"sub/evil.txt"}), 1, "member 1 has a name", "refused"},
      {"itself", CraftArchive({"a.txt", "damaged.qlc"}), 1,
       "member 2 would replace the archive itself", "refused"},
      {"a writer's temporary name", CraftArchive({"a.txt", ".~a_txt~9-9.part"}), 1,
       "member 2 is named like an unfinished file of this program", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_.Write("out/damaged.qlc", c.bytes);
    const auto before = Snapshot(scratch_.root());
    const Outcome list = RunProgram({"--list", "out/damaged.qlc"}, scratch_.root());
    EXPECT_EQ(list.exitStatus, c.listStatus) << list.out << list.err;
    if (c.listStatus != 0) {
      EXPECT_TRUE(Has(list.err, "qlpack: out/damaged.qlc: refused: ")) << list.err;
      EXPECT_TRUE(Has(list.err, c.listErr)) << list.err;
      EXPECT_EQ(list.out, "") << "a refused archive lists no member";
    }
    const Outcome test = RunProgram({"--test", "out/damaged.qlc"}, scratch_.root());
    EXPECT_EQ(test.exitStatus, 1) << test.out << test.err;
    EXPECT_TRUE(Has(test.out + test.err, c.testOut)) << test.out << test.err;
    EXPECT_TRUE(Has(test.out, "out/damaged.qlc: FAILED")) << test.out;
    EXPECT_EQ(Snapshot(scratch_.root()), before) << "nothing written";
  }

  // A cut archive: the members before the cut are tested, the cut one fails.
  scratch_.Write("out/cut.qlj", cut);
  const Outcome test = RunProgram({"--test", "out/cut.qlj"}, scratch_.root());
  const std::string lastName(sound.c_str() + 12 + 40 * (count - 1));
  EXPECT_TRUE(Has(test.out, "FAILED  " + lastName + ": cut short")) << test.out;
  EXPECT_TRUE(Has(test.out, "OK      " + std::string(sound.c_str() + 12) + " (checksums match)"))
      << test.out;

  // Several archives: each is handled, and one damaged makes the status 1.
  scratch_.Write("out/sound.qlj", sound);
  const Outcome both = RunProgram({"--list", "out/sound.qlj", "out/cut.qlj"}, scratch_.root());
  EXPECT_EQ(both.exitStatus, 1);
  EXPECT_TRUE(Has(both.out, "out/sound.qlj:\n")) << both.out;
  EXPECT_TRUE(Has(both.err, "out/cut.qlj: refused")) << both.err;
  const Outcome missing = RunProgram({"--test", "out/sound.qlj", "out/gone.qlz"}, scratch_.root());
  EXPECT_EQ(missing.exitStatus, 1);
  EXPECT_TRUE(Has(missing.out, "out/sound.qlj: OK")) << missing.out;
  EXPECT_TRUE(Has(missing.err, "out/gone.qlz: refused: cannot open ")) << missing.err;
  EXPECT_TRUE(Has(missing.err, "out/gone.qlz: No such file or directory")) << missing.err;

  // Names that are no archive file at all: the reason is the system's, and
  // a FIFO is never opened (opening it to read would wait for a writer).
  std::filesystem::create_directories(scratch_.Path("out/folder.qlj"));
  ASSERT_EQ(::mkfifo(scratch_.Path("out/pipe.qlj").c_str(), 0600), 0);
  const struct {
    const char* path;
    const char* reason;
  } unreadable[] = {
      {"out/folder.qlj", "refused: cannot open "},
      {"out/folder.qlj", "out/folder.qlj: Is a directory"},
      {"out/pipe.qlj", "refused: not a regular file (a FIFO, socket or device)"},
  };
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.path);
    for (const char* tool : {"--list", "--test"}) {
      const Outcome run = RunProgram({tool, u.path}, scratch_.root());
      EXPECT_EQ(run.exitStatus, 1) << run.err;
      EXPECT_TRUE(Has(run.err, u.reason)) << tool << ": " << run.err;
    }
  }
}

// Sets an environment variable for the programs run while it lives.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() { unsetenv(name_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
};

TEST_F(ArchiveToolsTest, AnArchiveGoneBetweenItsDirectoryAndItsBlocksSaysWhy) {
  // The directory is read through one open and the blocks through a second;
  // the archive made unreadable in between reaches no member, so no FAILED
  // line can carry the reason, quiet or not.
  scratch_.Write("out/a.qlz", CraftArchive({"a.txt", "b.txt"}));
  const ScopedEnvironment preload("LD_PRELOAD", QLPACK_TEST_FAIL_OPEN);
  const ScopedEnvironment rule("QLPACK_TEST_FAIL_OPEN", "2:/out/a.qlz");
  const struct {
    Strings args;
    std::string out;
  } runs[] = {
      {{"--test", "out/a.qlz"}, "out/a.qlz: FAILED: the archive was refused\n"},
      {{"--test", "--quiet", "out/a.qlz"}, ""},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.args[1]);
    const Outcome run = RunProgram(r.args, scratch_.root());
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_EQ(run.out, r.out);
    EXPECT_TRUE(Has(run.err, "qlpack: out/a.qlz: refused: cannot open ")) << run.err;
    EXPECT_TRUE(Has(run.err, "out/a.qlz: Permission denied")) << run.err;
  }
}

TEST_F(ArchiveToolsTest, NamesFromAnArchiveArePrintedSafely) {
  scratch_.Write("out/odd.qlz", CraftArchive({"bell\a\x1b[2Jx.txt"}));
  const Outcome list = RunProgram({"--list", "out/odd.qlz"}, scratch_.root());
  EXPECT_EQ(list.exitStatus, 0) << list.err;
  EXPECT_TRUE(Has(list.out, "  bell\\x07\\x1B[2Jx.txt\n")) << list.out;
  EXPECT_FALSE(Has(list.out, "\x1b"));

  // A cut member is named before its name is judged: a name filling its
  // whole field, without a NUL, is printed up to the field's end.
  const std::string full(32, 'n');
  std::string cut = CraftArchive({full});
  cut.resize(12 + 40 + 10);
  scratch_.Write("out/cut.qlz", cut);
  const Outcome test = RunProgram({"--test", "out/cut.qlz"}, scratch_.root());
  EXPECT_EQ(test.exitStatus, 1);
  EXPECT_TRUE(Has(test.out, "FAILED  " + full + ": cut short")) << test.out;

  // Unpacking writes such names as they are, but what it prints (the
  // results, the overwrite question, the reasons) shows them escaped.
  const std::string odd = "\x1b]0;title\a\x1b[31mred.txt";
  scratch_.Write("out/odd.qlz", CraftArchive({odd, "line\nbreak.txt"}));
  const Outcome unpacked = RunProgram({"out/odd.qlz"}, scratch_.root());
  EXPECT_EQ(unpacked.exitStatus, 0) << unpacked.err;
  EXPECT_TRUE(scratch_.Exists("out/" + odd));
  EXPECT_TRUE(Has(unpacked.out, "/out/\\x1B]0;title\\x07\\x1B[31mred.txt\n")) << unpacked.out;
  EXPECT_TRUE(Has(unpacked.out, "/out/line\\x0Abreak.txt\n")) << unpacked.out;
  const Outcome asked = RunProgram({"out/odd.qlz"}, scratch_.root());
  EXPECT_EQ(asked.exitStatus, 1) << "replacing was declined";
  EXPECT_TRUE(Has(asked.err, "/out/\\x1B]0;title")) << asked.err;
  for (const Outcome* run : {&unpacked, &asked}) {
    EXPECT_FALSE(Has(run->out + run->err, "\x1b"));
    EXPECT_FALSE(Has(run->out + run->err, "\a"));
  }
}

TEST_F(ArchiveToolsTest, ChecksumsTravelWithTheBlocksAndCatchAChangedByte) {
  const std::string plain = Pack({});
  const std::string checked = Pack({"--checksums"});
  const uint32_t count = Load32(checked, 0);
  for (uint32_t i = 0; i < count; ++i) {
    if (Load32(checked, 12 + 40 * i + 36) == 0) continue;  // no block
    const size_t at = BlockStart(checked, i);
    EXPECT_NE(Load32(checked, at + 12), 0u) << "stream checksum of member " << i;
    EXPECT_NE(Load32(checked, at + 16), 0u) << "data checksum of member " << i;
    const size_t plainAt = BlockStart(plain, i);
    EXPECT_EQ(Load32(plain, plainAt + 12), 0u) << "without the option: no checksums";
    EXPECT_EQ(Load32(plain, plainAt + 16), 0u);
    // The same stream either way: only the two header fields differ.
    const uint32_t packed = Load32(checked, 12 + 40 * i + 32);
    EXPECT_EQ(checked.substr(at + 20, packed - 20), plain.substr(plainAt + 20, packed - 20));
  }
  const Outcome test = RunProgram({"--test", "lib/Widget_Win.qlj"}, scratch_.root());
  EXPECT_EQ(test.exitStatus, 0) << test.out;
  EXPECT_TRUE(Has(test.out, "OK      my clip.txt (checksums match)\n")) << test.out;

  // Unpacked elsewhere, every byte comes back.
  scratch_.Write("out/Widget_Win.qlj", checked);
  const Outcome unpack = RunProgram({"out/Widget_Win.qlj"}, scratch_.root());
  ASSERT_EQ(unpack.exitStatus, 0) << unpack.err;
  EXPECT_EQ(scratch_.Read("out/my clip.txt"), scratch_.Read("content/my clip.txt"));
  EXPECT_EQ(scratch_.Read("out/chime.wav"), scratch_.Read("content/chime.wav"));

  // One byte changed in a member's stream: --test names it, and unpacking
  // writes nothing for it and lists the archive as not processed.
  std::filesystem::remove_all(scratch_.Path("out"));
  std::string changed = checked;
  uint32_t member = 0;
  while (std::string(changed.c_str() + 12 + 40 * member) != "my clip.txt") ++member;
  const size_t at = BlockStart(changed, member) + 100;
  changed[at] = static_cast<char>(changed[at] ^ 0x01);
  scratch_.Write("out/Widget_Win.qlj", changed);
  const Outcome caught = RunProgram({"--test", "out/Widget_Win.qlj"}, scratch_.root());
  EXPECT_EQ(caught.exitStatus, 1);
  EXPECT_TRUE(Has(caught.out, "FAILED  my clip.txt: stream checksum mismatch\n")) << caught.out;
  const Outcome quiet = RunProgram({"--test", "--quiet", "out/Widget_Win.qlj"}, scratch_.root());
  EXPECT_EQ(quiet.exitStatus, 1);
  EXPECT_EQ(quiet.out, "out/Widget_Win.qlj:\nFAILED  my clip.txt: stream checksum mismatch\n");
  const Outcome refused = RunProgram({"out/Widget_Win.qlj"}, scratch_.root());
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_TRUE(Has(refused.err, "not processed: " + scratch_.Path("out/Widget_Win.qlj")))
      << refused.err;
  EXPECT_FALSE(scratch_.Exists("out/my clip.txt"));
  EXPECT_TRUE(scratch_.Exists("out/chime.wav")) << "the sound members are unpacked";
}

TEST_F(ArchiveToolsTest, ToolArgumentsThatCannotBeUsed) {
  scratch_.Write("a.qlz", CraftArchive({"a.txt"}));
  const std::vector<Strings> cases = {
      {"--list"},
      {"--list", "--test", "a.qlz"},
      {"--test", "--basecomponent=x.dll", "a.qlz"},
  };
  for (const Strings& args : cases) {
    const Outcome run = RunProgram(args, scratch_.root());
    EXPECT_EQ(run.exitStatus, 2) << args.size() << run.err;
    EXPECT_TRUE(Has(run.err, "qlpack: ")) << run.err;
  }
}

TEST_F(ArchiveToolsTest, ALogHoldsTheStartOneLinePerFileAndTheEnd) {
  // Files large enough to move the overall percentage a hundred times.
  const Strings files = {"lib/f0.txt", "content/f1.txt", "content/f2.txt", "content/f3.txt"};
  for (size_t i = 0; i < files.size(); ++i) {
    scratch_.Write(files[i], SampleText(150000, 20 + static_cast<uint32_t>(i)));
  }
  const std::string log = scratch_.Path("build.log");
  const Outcome run =
      RunProgram({"--basecomponent", "lib/f0.txt", "content"}, scratch_.root(), "", {}, log);
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 6u) << run.err;
  EXPECT_EQ(lines.front(), "qlpack: Starting Compression");
  for (const std::string& file : files) {
    EXPECT_TRUE(Has(run.err, "qlpack: Compressing file: " + scratch_.Path(file) + "\n")) << run.err;
  }
  EXPECT_EQ(lines.back(), "qlpack: Compression Complete.");

  const Outcome quiet = RunProgram({"--quiet", "--basecomponent", "lib/f0.txt", "content"},
                                   scratch_.root(), "", {}, log);
  EXPECT_EQ(quiet.exitStatus, 0);
  EXPECT_EQ(quiet.err, "") << "nothing but errors";
  // The archive's name is taken without asking: nothing shows either, and
  // when that name is refused only the reason does.
  const Outcome named =
      RunProgram({"--quiet", "content/f1.txt", "content/f2.txt"}, scratch_.root(), "", {}, log);
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  EXPECT_EQ(named.err, "") << "nothing but errors";
  EXPECT_TRUE(std::filesystem::exists(scratch_.Path("content/f1.qlj")));
  const Outcome refused =
      RunProgram({"--quiet", "content/f1.txt", "content/f2.txt"}, scratch_.root(), "", {}, log);
  EXPECT_EQ(refused.exitStatus, 1) << refused.err;
  EXPECT_EQ(Lines(refused.err).size(), 2u) << refused.err;
  EXPECT_TRUE(Has(refused.err, "qlpack: not processed: " + scratch_.Path("content/f1.txt")))
      << refused.err;
  // An error still shows.
  const Outcome failed = RunProgram({"--quiet", "content/gone.txt"}, scratch_.root(), "", {}, log);
  EXPECT_EQ(failed.exitStatus, 2);
  EXPECT_TRUE(Has(failed.err, "content/gone.txt was not found")) << failed.err;
}

}  // namespace
}  // namespace qlpack
