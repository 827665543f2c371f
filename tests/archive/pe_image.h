// Builds small PE images in memory for tests: one ".rsrc" section with an
// optional version resource (fixed info, one string table, one translation).
// Only what the version reader looks at is filled in; the images do not run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qlpack::testing {

// Assembles the image from the inside out: BuildPeImage has VersionResource nest Block calls into
// the version data, puts that behind the resource directories, then places the section after
// headers that point at it. Put16 and Put32 overwrite bytes that already exist, while Utf16 and
// Pad4 append, so a buffer is sized before it is patched. Numbers are stored low byte first, and
// header fields that are not patched keep the zero they were filled with.
struct PeImageOptions {
  bool sixtyFourBit = false;
  bool withVersion = true;
  bool withTranslation = true;
  bool withProductVersion = true;
  uint16_t language = 0x0409;
  uint16_t codePage = 0x04B0;
  // The string table's name; empty: derived from language and codePage.
  std::string tableName;
  std::string productVersion = "1, 2, 3, 4";
};

namespace pe_detail {

inline void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  Put16(out, at, v & 0xFFFF);
  Put16(out, at + 2, v >> 16);
}
inline void Pad4(std::vector<uint8_t>& out) {
  while (out.size() % 4 != 0) out.push_back(0);
}
// Each input byte becomes one 16-bit unit, so the text should be plain ASCII. The terminator is
// included: "Example" takes 16 bytes.
inline void Utf16(std::vector<uint8_t>& out, const std::string& text) {
  for (unsigned char c : text) {
    out.push_back(c);
    out.push_back(0);
  }
  out.push_back(0);
  out.push_back(0);
}

// One version block: length, value length, type, key, value, children.
inline std::vector<uint8_t> Block(const std::string& key, const std::vector<uint8_t>& value,
                                  bool text, const std::vector<std::vector<uint8_t>>& children) {
  std::vector<uint8_t> out(6, 0);
  Utf16(out, key);
  // The value starts on a multiple of four from the block's start: 6 header bytes plus 24 for
  // "CompanyName" make 30, padded to 32.
  Pad4(out);
  out.insert(out.end(), value.begin(), value.end());
  for (const auto& child : children) {
    Pad4(out);
    out.insert(out.end(), child.begin(), child.end());
  }
  // The lengths go in last, when the size with children is known. Text values count 16-bit units,
  // others bytes: "Example" gives 8, the translation pair 4.
  Put16(out, 0, static_cast<uint32_t>(out.size()));
  Put16(out, 2, static_cast<uint32_t>(text ? value.size() / 2 : value.size()));
  Put16(out, 4, text ? 1 : 0);
  return out;
}

inline std::vector<uint8_t> VersionResource(const PeImageOptions& o) {
  std::vector<uint8_t> fixed(52, 0);
  Put32(fixed, 0, 0xFEEF04BDu);
  Put32(fixed, 4, 0x00010000u);
  std::vector<std::vector<uint8_t>> top;
  char name[16];
  // The defaults give "040904B0", language first. A set tableName does not touch the translation
  // below, so the two can disagree.
  std::snprintf(name, sizeof name, "%04X%04X", o.language, o.codePage);
  std::string table = o.tableName.empty() ? std::string(name) : o.tableName;
  std::vector<std::vector<uint8_t>> strings;
  std::vector<uint8_t> company;
  Utf16(company, "Example");
  strings.push_back(Block("CompanyName", company, true, {}));
  if (o.withProductVersion) {
    std::vector<uint8_t> value;
    Utf16(value, o.productVersion);
    strings.push_back(Block("ProductVersion", value, true, {}));
  }
  top.push_back(Block("StringFileInfo", {}, true, {Block(table, {}, true, strings)}));
  if (o.withTranslation) {
    std::vector<uint8_t> pair(4, 0);
    Put16(pair, 0, o.language);
    Put16(pair, 2, o.codePage);
    top.push_back(Block("VarFileInfo", {}, true, {Block("Translation", pair, false, {})}));
  }
  return Block("VS_VERSION_INFO", fixed, false, top);
}

}  // namespace pe_detail

inline std::vector<uint8_t> BuildPeImage(const PeImageOptions& o = {}) {
  using namespace pe_detail;
  constexpr uint32_t kPe = 0x40;
  constexpr uint32_t kRawStart = 0x200;
  constexpr uint32_t kSectionRva = 0x1000;
  const uint32_t optionalSize = o.sixtyFourBit ? 240 : 224;
  const uint32_t countOffset = o.sixtyFourBit ? 108 : 92;

  // The resource section: three directory levels, a data entry, the data.
  std::vector<uint8_t> rsrc(16 + 8, 0);
  if (o.withVersion) {
    std::vector<uint8_t> info = VersionResource(o);
    // Each directory takes 24 bytes, a 16-byte header and one entry, so they sit at 0, 24 and 48,
    // the data entry at 72 and the data at 88.
    rsrc.resize(3 * 24 + 16, 0);
    Put16(rsrc, 14, 1);                    // root: one ID entry
    Put32(rsrc, 16, 16);                   // type: version
    Put32(rsrc, 20, 0x80000000u | 24);     // -> level 2
    Put16(rsrc, 24 + 14, 1);
    Put32(rsrc, 24 + 16, 1);               // name id 1
    Put32(rsrc, 24 + 20, 0x80000000u | 48);
    Put16(rsrc, 48 + 14, 1);
    Put32(rsrc, 48 + 16, o.language);      // language
    Put32(rsrc, 48 + 20, 72);              // -> data entry
    uint32_t dataAt = 88;
    // Directory offsets count from the section's start, but the data entry holds an RVA: 0x1000 +
    // 88 = 0x1058.
    Put32(rsrc, 72, kSectionRva + dataAt);
    Put32(rsrc, 76, static_cast<uint32_t>(info.size()));
    rsrc.insert(rsrc.end(), info.begin(), info.end());
  } else {
    Put16(rsrc, 14, 1);
    Put32(rsrc, 16, 3);  // an icon type, nothing of interest
    Put32(rsrc, 20, 0);
  }
  while (rsrc.size() % 0x200 != 0) rsrc.push_back(0);

  std::vector<uint8_t> image(kRawStart, 0);
  image[0] = 'M';
  image[1] = 'Z';
  Put32(image, 0x3C, kPe);
  image[kPe] = 'P';
  image[kPe + 1] = 'E';
  const uint32_t coff = kPe + 4;
  Put16(image, coff, o.sixtyFourBit ? 0x8664 : 0x14C);
  Put16(image, coff + 2, 1);  // one section
  Put16(image, coff + 16, optionalSize);
  Put16(image, coff + 18, 0x2102);
  const uint32_t optional = coff + 20;
  Put16(image, optional, o.sixtyFourBit ? 0x20B : 0x10B);
  Put32(image, optional + countOffset, 16);
  // The directory array follows the 4-byte count; at 8 bytes an entry, 16 reaches the third, the
  // resource one.
  Put32(image, optional + countOffset + 4 + 16, kSectionRva);
  Put32(image, optional + countOffset + 4 + 20, static_cast<uint32_t>(rsrc.size()));
  const uint32_t section = optional + optionalSize;
  const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
  for (int i = 0; i < 8; ++i) image[section + i] = static_cast<uint8_t>(name[i]);
  Put32(image, section + 8, static_cast<uint32_t>(rsrc.size()));
  Put32(image, section + 12, kSectionRva);
  Put32(image, section + 16, static_cast<uint32_t>(rsrc.size()));
  // With the section's RVA, this lets a reader find the data in the file: 0x1058 - 0x1000 + 0x200
  // = 0x258.
  Put32(image, section + 20, kRawStart);
  // The image is still exactly kRawStart bytes long here, which puts the section at the offset its
  // header gives.
  image.insert(image.end(), rsrc.begin(), rsrc.end());
  return image;
}

}  // namespace qlpack::testing
