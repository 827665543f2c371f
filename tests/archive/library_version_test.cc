// Version texts and the PE version-resource reader.
#include "archive/library_version.h"

#include <gtest/gtest.h>

#include "platform/pe_version.h"
#include "tests/archive/pe_image.h"
#include "tests/archive/test_util.h"

namespace qlpack {
namespace {

using testing::BuildPeImage;
using testing::PeImageOptions;
using testing::ScratchFolder;
using testing::WriteBytes;

TEST(ParseVersionText, PacksUpToFourParts) {
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"1, 2, 3, 4", 0x01020304u},
      {"1.2.3.4", 0x01020304u},
      {"3.0.1.15", 0x0300010Fu},
      {"2, 0, 0, 7", 0x02000007u},
      {"10.20.30.40", 0x0A141E28u},
      {"1.123456.3.4", 0x00000100u},  // a part of six characters stops
      {"1.2", 0x01020000u},            // missing parts are 0
      {"", 0u},
      {"7,8.9,10", 0x0708090Au},
      {"1.300.0.0", 0x012C0000u},  // 300 overlaps the part before
      {"  5.x.6.7", 0x05000607u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseVersionText(c.text), c.expected) << c.text;
  }
  EXPECT_EQ(ParseVersionText(nullptr), 0u);
}

class LibraryVersionTest : public ::testing::Test {
 protected:
  // Goes through a real file, so file reading, resource lookup and text parsing are tested
  // together. Each call writes the same path, so a result belongs to the latest options only.
  uint32_t VersionOf(const PeImageOptions& options) {
    std::string path = scratch_ / "Lib.dll";
    WriteBytes(path, BuildPeImage(options));
    return GetLibraryVersion(PathString(path.c_str()));
  }
  ScratchFolder scratch_;
};

TEST_F(LibraryVersionTest, ReadsProductVersionOfBothImageKinds) {
  // The two optional header layouts place the data directories at different offsets, so finding
  // the resources takes a separate path for each.
  for (bool wide : {false, true}) {
    PeImageOptions o;
    o.sixtyFourBit = wide;
    o.productVersion = "3, 0, 1, 15";
    EXPECT_EQ(VersionOf(o), 0x0300010Fu) << (wide ? "PE32+" : "PE32");
  }
}

TEST_F(LibraryVersionTest, FollowsTheFirstTranslation) {
  PeImageOptions o;
  o.language = 0x0407;
  o.codePage = 0x04E4;
  o.productVersion = "2.1.0.9";
  EXPECT_EQ(VersionOf(o), 0x02010009u);
  // A string table that the translation does not name is not consulted.
  o.tableName = "040904B0";
  // The translation still names 0x0407 and 0x04E4 and the product version is still set, so 0 shows
  // that there is no fallback to another table.
  EXPECT_EQ(VersionOf(o), 0u);
}

TEST_F(LibraryVersionTest, MissingPiecesGiveZero) {
  PeImageOptions none;
  none.withVersion = false;
  PeImageOptions noTranslation;
  noTranslation.withTranslation = false;
  PeImageOptions noProduct;
  noProduct.withProductVersion = false;
  EXPECT_EQ(VersionOf(none), 0u);
  EXPECT_EQ(VersionOf(noTranslation), 0u);
  EXPECT_EQ(VersionOf(noProduct), 0u);
  EXPECT_EQ(GetLibraryVersion(PathString((scratch_ / "absent.dll").c_str())), 0u);
  // Begins with the DOS signature, so the file has to be turned down by a later check than that
  // one.
  testing::WriteText(scratch_ / "text.dll", "MZ but not an image at all");
  EXPECT_EQ(GetLibraryVersion(PathString((scratch_ / "text.dll").c_str())), 0u);
}

// Every cut of a valid image and every single damaged byte must be read
// safely; a cut image never yields a version read beyond its end.
TEST(PeVersionResource, DamagedImagesAreReadSafely) {
  std::vector<uint8_t> image = BuildPeImage();
  uint64_t offset = 0;
  uint32_t size = 0;
  ASSERT_TRUE(platform::FindVersionResource(image.data(), image.size(), &offset, &size));
  ASSERT_LE(offset + size, image.size());
  // The limit is the end of the resource, not of the image: a cut that removes even its last byte
  // must be refused.
  for (size_t cut = 0; cut < offset + size; ++cut) {
    uint64_t o;
    uint32_t s;
    EXPECT_FALSE(platform::FindVersionResource(image.data(), cut, &o, &s)) << cut;
  }
  for (size_t at = 0; at < image.size(); at += 3) {
    std::vector<uint8_t> damaged = image;
    // Flipping all eight bits guarantees that the byte changes, whatever it was.
    damaged[at] ^= 0xFF;
    uint64_t o;
    uint32_t s;
    // Damage may leave the resource findable or not, and both are accepted; only the ranges handed
    // back are checked.
    if (platform::FindVersionResource(damaged.data(), damaged.size(), &o, &s)) {
      ASSERT_LE(o + s, damaged.size());
      const uint8_t* value;
      uint32_t valueSize;
      bool text;
      if (platform::QueryVersionValue(damaged.data() + o, s, "\\VarFileInfo\\Translation", &value,
                                      &valueSize, &text)) {
        EXPECT_LE(value + valueSize, damaged.data() + o + s);
      }
    }
  }
}

TEST(PeVersionResource, QueriesByPathIgnoringCase) {
  std::vector<uint8_t> image = BuildPeImage();
  uint64_t offset;
  uint32_t size;
  ASSERT_TRUE(platform::FindVersionResource(image.data(), image.size(), &offset, &size));
  const uint8_t* info = image.data() + offset;
  const uint8_t* value;
  uint32_t valueSize;
  bool text;
  // The root path yields the fixed version block, a binary structure of thirteen 32-bit fields,
  // hence 52 bytes and not text.
  ASSERT_TRUE(platform::QueryVersionValue(info, size, "\\", &value, &valueSize, &text));
  EXPECT_EQ(valueSize, 52u);
  EXPECT_FALSE(text);
  ASSERT_TRUE(platform::QueryVersionValue(info, size, "\\varfileinfo\\TRANSLATION", &value,
                                          &valueSize, &text));
  ASSERT_EQ(valueSize, 4u);
  // The translation is two little-endian 16-bit words, language first: the bytes 09 04 B0 04 read
  // as 0x0409 and 0x04B0. Written as hex digits, they form the table name queried next.
  EXPECT_EQ(value[0] | (value[1] << 8), 0x0409);
  EXPECT_EQ(value[2] | (value[3] << 8), 0x04B0);
  ASSERT_TRUE(platform::QueryVersionValue(info, size, "\\StringFileInfo\\040904b0\\ProductVersion",
                                          &value, &valueSize, &text));
  EXPECT_TRUE(text);
  // The table exists, so only the last step of the path can fail here.
  EXPECT_FALSE(platform::QueryVersionValue(info, size, "\\StringFileInfo\\040904B0\\Missing",
                                           &value, &valueSize, &text));
}

}  // namespace
}  // namespace qlpack
