// Tests of the encoder: exact blocks, the progress calls, failures, and
// identical output to the plain transcription in reference_pack.h on a
// generated corpus, with every block decoding back to its input.
#include "codec/encode/pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/decode/unpack.h"
#include "reference_pack.h"
#include "test_corpus.h"

namespace qlpack {
namespace {

using testing::Alternating;
using testing::Periodic;
using testing::RandomBytes;
using testing::Sparse;
using testing::Structured;
using testing::RandomWithRepeats;
using testing::Text;

std::vector<uint8_t> ReadFile(const std::string& name) {
  const std::string path = std::string(QLPACK_TEST_DATA_DIR) + "/" + name;
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
  }
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

struct Packed {
  int32_t result;
  std::vector<uint8_t> block;
};

// Packs into a buffer of exactly PackBound bytes followed by guard bytes,
// and checks that the guard is untouched.
Packed Pack(const std::vector<uint8_t>& input, uint32_t window = kArchiveWindow,
            uint16_t raw = kArchiveRawRunLength, bool checksums = false,
            const ProgressCallback& progress = nullptr) {
  const size_t bound = static_cast<size_t>(PackBound(static_cast<uint32_t>(input.size()), raw));
  std::vector<uint8_t> dst(bound + 64, 0xA5);
  const int32_t r = PackBlock(input.data(), dst.data(), static_cast<uint32_t>(input.size()), window,
                              raw, checksums, progress);
  for (size_t i = bound; i < dst.size(); ++i) {
    EXPECT_EQ(dst[i], 0xA5) << "write beyond the bound at " << i;
  }
  dst.resize(r > 0 ? static_cast<size_t>(r) : 0);
  return {r, dst};
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(PackBlock, WorkedExample) {
  const Packed p = Pack(std::vector<uint8_t>(8, 0x61));
  const std::vector<uint8_t> expected = {
      0x32, 0x4A, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x1A, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xB0, 0xB0, 0x01, 0x61, 0x00, 0x00};
  ASSERT_EQ(p.result, 26);
  EXPECT_EQ(p.block, expected);
}

TEST(PackBlock, EmptySource) {
  const Packed plain = Pack({});
  ASSERT_EQ(plain.result, 22);
  EXPECT_EQ(plain.block[20], 0x00);
  EXPECT_EQ(plain.block[21], 0x00);
  const Packed checked = Pack({}, kArchiveWindow, kArchiveRawRunLength, true);
  ASSERT_EQ(checked.result, 22);
  PackedBlockHeader h;
  ReadBlockHeader(checked.block.data(), &h);
  EXPECT_EQ(h.dataChecksum, 0xFFFFFFFFu);
  EXPECT_EQ(h.streamChecksum, BlockChecksum(checked.block.data() + 20, 2));
  EXPECT_EQ(h.packedSize, 22u);
  EXPECT_EQ(UnpackBlock(checked.block.data(), 22, nullptr, 0), 0);
}

TEST(PackBlock, SmallSourcesAreSingleByteCodes) {
  // Literal 'a' is 9 bits, the near/zero code 7; with the 13-bit end marker
  // the stream sizes follow from the codes alone.
  struct Case {
    std::string input;
    int32_t size;
  };
  const Case cases[] = {{"a", 20 + 3}, {"ab", 20 + 4}, {"aaa", 20 + 5},
                        {std::string(3, '\0'), 20 + 5}, {"abc", 20 + 5}};
  for (const Case& c : cases) {
    const Packed p = Pack(Bytes(c.input));
    EXPECT_EQ(p.result, c.size) << c.input.size();
  }
}

TEST(PackBlock, NearBytesOnlyFromPosition16) {
  // "xyxy..." as single bytes: before position 16 a repeated byte is a literal.
  std::vector<uint8_t> in = Bytes("0123456789abcdefghij");
  in[17] = in[15];  // two back, at position 17: a near byte
  in[5] = in[3];    // two back, at position 5: still a literal
  const Packed p = Pack(in);
  ASSERT_GT(p.result, 0);
  // 20 single bytes: 19 literals (9 bits) and one near byte (7 bits).
  EXPECT_EQ(p.result, 20 + (19 * 9 + 7 + 13 + 7) / 8);
}

TEST(PackBlock, RandomDataIsStoredRaw) {
  for (size_t n : {1000u, 10000u, 50000u}) {
    const std::vector<uint8_t> in = RandomBytes(n, n);
    const Packed p = Pack(in);
    ASSERT_GT(p.result, 0);
    EXPECT_LE(static_cast<size_t>(p.result), n + 64) << n;
  }
}

TEST(PackBlock, ProgressEvery96CodesAndAtTheEnd) {
  // Bytes that never repeat a pair within reach: one literal code per byte,
  // so calls follow codes 96 and 192, then the final call at the last byte.
  std::vector<uint8_t> in;
  for (int i = 0; i < 250; ++i) in.push_back(static_cast<uint8_t>(i + 1));
  std::vector<std::ptrdiff_t> seen;
  const uint8_t* start = nullptr;
  const uint8_t* lastByte = nullptr;
  ProgressCallback cb = [&](const uint8_t* s, const uint8_t* l, const uint8_t* c) {
    start = s;
    lastByte = l;
    seen.push_back(c - s);
    return true;
  };
  const Packed withProgress = Pack(in, kArchiveWindow, kArchiveRawRunLength, false, cb);
  ASSERT_GT(withProgress.result, 0);
  EXPECT_EQ(withProgress.block, Pack(in).block);
  EXPECT_EQ(start, in.data());
  EXPECT_EQ(lastByte - start, 249);
  EXPECT_EQ(seen, (std::vector<std::ptrdiff_t>{95, 191, 249}));

  // On text, with matches and raw runs, and on random data, whose passes
  // are mostly made many at a time (with a few short matches planted), the
  // calls are those of the reference, and a stop at the middle call stops
  // there.
  std::vector<uint8_t> random = RandomBytes(70000, 5);
  for (size_t at = 20000; at < 70000; at += 7000) {
    std::copy_n(random.begin() + static_cast<std::ptrdiff_t>(at - 100), 3,
                random.begin() + static_cast<std::ptrdiff_t>(at));
  }
  for (const std::vector<uint8_t>& data : {Alternating(30000, 400, 4), random}) {
    const uint32_t n = static_cast<uint32_t>(data.size());
    seen.clear();
    const Packed packed = Pack(data, kArchiveWindow, kArchiveRawRunLength, false, cb);
    std::vector<std::ptrdiff_t> refSeen;
    reference::Encoder ref(data.data(), n, kArchiveWindow, kArchiveRawRunLength, false,
                           [&](const uint8_t* s, const uint8_t*, const uint8_t* c) {
                             refSeen.push_back(c - s);
                             return true;
                           });
    ASSERT_EQ(ref.Run(), packed.result);
    EXPECT_EQ(ref.out(), packed.block);
    EXPECT_GT(seen.size(), 10u);
    EXPECT_EQ(refSeen, seen);
    EXPECT_EQ(seen.back(), static_cast<std::ptrdiff_t>(n) - 1);
    const size_t middle = seen.size() / 2;
    std::vector<std::ptrdiff_t> untilStop;
    const Packed stopped = Pack(data, kArchiveWindow, kArchiveRawRunLength, false,
                                [&](const uint8_t* s, const uint8_t*, const uint8_t* c) {
                                  untilStop.push_back(c - s);
                                  return untilStop.size() <= middle;
                                });
    EXPECT_EQ(stopped.result, kPackStopped);
    EXPECT_EQ(untilStop, std::vector<std::ptrdiff_t>(refSeen.begin(), refSeen.begin() + middle + 1));
  }
}

TEST(PackBlock, ProgressStops) {
  const std::vector<uint8_t> in = Text(20000, 3);
  int calls = 0;
  const Packed p = Pack(in, kArchiveWindow, kArchiveRawRunLength, false,
                        [&](const uint8_t*, const uint8_t*, const uint8_t*) {
                          ++calls;
                          return false;
                        });
  EXPECT_EQ(p.result, kPackStopped);
  EXPECT_EQ(calls, 1);
  // The final report's answer is ignored.
  int finalCalls = 0;
  const Packed small = Pack(Bytes("abc"), kArchiveWindow, kArchiveRawRunLength, false,
                            [&](const uint8_t*, const uint8_t*, const uint8_t*) {
                              ++finalCalls;
                              return false;
                            });
  EXPECT_EQ(small.result, 25);
  EXPECT_EQ(finalCalls, 1);
  // A stop while helper threads are sorting the segments ahead ends the
  // call just as well (the sanitizer builds watch the threads' memory).
  const std::vector<uint8_t> large = Text(3 << 19, 4);
  calls = 0;
  const Packed stopped = Pack(large, kArchiveWindow, kArchiveRawRunLength, false,
                              [&](const uint8_t*, const uint8_t*, const uint8_t*) {
                                return ++calls < 2000;
                              });
  EXPECT_EQ(stopped.result, kPackStopped);
  EXPECT_EQ(calls, 2000);
}

// Runs of a few bytes, 1 to 300 long, with a stretch of text now and then.
std::vector<uint8_t> Runs(size_t n, uint64_t seed) {
  const std::vector<uint8_t> text = Text(n, seed);
  std::vector<uint8_t> out;
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  while (out.size() < n) {
    const uint64_t r = next();
    if (r % 8 == 0) {
      const size_t at = static_cast<size_t>(r >> 8) % (n - 64);
      out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                 text.begin() + static_cast<std::ptrdiff_t>(at + 64));
    } else {
      out.insert(out.end(), static_cast<size_t>((r >> 8) % 300 + 1), static_cast<uint8_t>("ab \0"[(r >> 4) % 4]));
    }
  }
  out.resize(n);
  return out;
}

// Random bytes drawn from the first `letters` of "abcd": every chain holds
// a fixed share of the positions, and a walk without bounds goes to its end.
std::vector<uint8_t> FewLetters(size_t n, uint32_t letters, uint64_t seed) {
  std::vector<uint8_t> out(n);
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (uint8_t& b : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<uint8_t>('a' + (x >> 32) % letters);
  }
  return out;
}

// A source that starts without bounds and prepares them once its walks
// turn out long (PackTuning::boundAfterWalks), at a pass between others,
// gives the block and the progress calls it gives without bounds and with
// bounds from the start; so do a stop and a failure at the output limit.
// Thresholds of 1 and more per position switch at different passes; the
// mixed source switches in its first part and then stores random bytes
// raw, coding them again from a stretch's start.
TEST(PackBlock, BoundsPreparedMidwayGiveTheSameBlock) {
  std::vector<uint8_t> mixed = FewLetters(12000, 2, 71);
  const std::vector<uint8_t> noise = RandomBytes(3000, 72);
  mixed.insert(mixed.end(), noise.begin(), noise.end());
  const std::vector<uint8_t> tailPart = FewLetters(9000, 3, 73);
  mixed.insert(mixed.end(), tailPart.begin(), tailPart.end());
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> inputs = {
      {"two letters", FewLetters(16000, 2, 70)},
      {"four letters", FewLetters(20000, 4, 74)},
      {"few letters, noise, few letters", mixed},
      {"text", Text(30000, 75)},
  };
  struct Run {
    int32_t result;
    std::vector<uint8_t> block;
    std::vector<std::ptrdiff_t> calls;
  };
  for (const auto& input : inputs) {
    const std::vector<uint8_t>& data = input.second;
    const auto n = static_cast<uint32_t>(data.size());
    auto pack = [&](const PackTuning& tuning, uint64_t limit, size_t stopAt) {
      Run run;
      run.block.assign(static_cast<size_t>(limit + 16), 0);
      const ProgressCallback progress = [&](const uint8_t* s, const uint8_t*, const uint8_t* at) {
        run.calls.push_back(at - s);
        return run.calls.size() != stopAt;
      };
      run.result = PackBlockWithin(data.data(), run.block.data(), limit, n, kArchiveWindow,
                                   kArchiveRawRunLength, true, progress, tuning);
      run.block.resize(run.result > 0 ? static_cast<size_t>(run.result) : 0);
      return run;
    };
    const uint64_t limit = PackOutputLimit(n, kArchiveRawRunLength);
    PackTuning unbounded;
    unbounded.boundFrom = 0xFFFFFFFFu;
    unbounded.boundAfterWalks = 0;
    PackTuning bounded;
    bounded.boundFrom = 0;
    bounded.textBoundFrom = 0;
    bounded.sparseBoundFrom = 0;
    const Run plain = pack(unbounded, limit, 0);
    ASSERT_GT(plain.result, 0) << input.first;
    ASSERT_GT(plain.calls.size(), 8u) << input.first;
    const Run first = pack(bounded, limit, 0);
    EXPECT_EQ(first.result, plain.result) << input.first;
    EXPECT_TRUE(first.block == plain.block) << input.first;
    EXPECT_TRUE(first.calls == plain.calls) << input.first;
    const uint64_t tight = static_cast<uint64_t>(plain.result) * 3 / 4;
    const Run stopped = pack(unbounded, limit, plain.calls.size() / 2);
    const Run failed = pack(unbounded, tight, 0);
    ASSERT_EQ(stopped.result, kPackStopped);
    ASSERT_EQ(failed.result, kPackFailed);
    for (uint32_t perPosition : {1u, 8u, 32u, 120u}) {
      SCOPED_TRACE(std::string(input.first) + ", threshold " + std::to_string(perPosition));
      PackTuning later = unbounded;
      later.boundAfterWalks = perPosition;
      const Run switched = pack(later, limit, 0);
      EXPECT_EQ(switched.result, plain.result);
      EXPECT_TRUE(switched.block == plain.block);
      EXPECT_TRUE(switched.calls == plain.calls);
      const Run s = pack(later, limit, plain.calls.size() / 2);
      EXPECT_EQ(s.result, kPackStopped);
      EXPECT_TRUE(s.calls == stopped.calls);
      const Run f = pack(later, tight, 0);
      EXPECT_EQ(f.result, kPackFailed);
      EXPECT_TRUE(f.calls == failed.calls);
    }
  }
}

// Sources of many windows are coded by several encoders at once, joined
// where their states agree: the block, the progress calls, a stop and a
// failure at the output limit are those of the single encoder. Small
// windows make for many chunks; a warm-up far too short makes the encoders
// rarely agree, so that the earlier one goes on; short raw runs over half
// compressible data make the raw-run test depend on where in a byte a
// stretch began, which a later encoder must guess until it is joined.
TEST(PackBlock, SplitParseGivesTheSingleEncodersResults) {
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
    uint32_t window;
    uint16_t raw;
    uint32_t warmUp = 64;  // the short warm-up, besides the usual one
    uint32_t chunk = 32768;
  };
  const std::vector<Case> cases = {
      {"text", Text(300000, 50), 4096, kArchiveRawRunLength},
      {"structured", Structured(200000, 51), 2048, 16},
      {"alternating", Alternating(200000, 300, 52), 4096, 8},
      {"repeats", RandomWithRepeats(300000, 53), 8192, kArchiveRawRunLength},
      // With a warm-up of a little more than a window, the encoders here
      // reach a stretch start in the same state and with the same lowest
      // position in their indexes, but not the same positions above it.
      {"structured, index differs", Structured(28116, 33), 1024, kArchiveRawRunLength, 1216,
       8960},
      // Runs of one byte, long and short: the encoders leave out positions
      // after distance-1 matches.
      {"runs", Runs(200000, 55), 4096, kArchiveRawRunLength},
      // Chunks shorter than the warm-up: it is cut to chunk 0's length, and
      // chunk 1's job starts at the source's start.
      {"text, warm-up cut", Text(120000, 54), 16384, kArchiveRawRunLength, 65536, 8192},
  };
  struct Run {
    int32_t result;
    std::vector<uint8_t> block;
    std::vector<std::ptrdiff_t> calls;
  };
  auto pack = [](const Case& c, const PackTuning& tuning, uint64_t limit, size_t stopAt) {
    const uint32_t n = static_cast<uint32_t>(c.data.size());
    Run run;
    run.block.assign(static_cast<size_t>(limit + 16), 0);
    const ProgressCallback progress = [&](const uint8_t* s, const uint8_t*, const uint8_t* at) {
      run.calls.push_back(at - s);
      return run.calls.size() != stopAt;
    };
    run.result = PackBlockWithin(c.data.data(), run.block.data(), limit, n, c.window, c.raw, false,
                                 progress, tuning);
    run.block.resize(run.result > 0 ? static_cast<size_t>(run.result) : 0);
    return run;
  };
  for (const Case& c : cases) {
    const uint64_t limit = PackOutputLimit(static_cast<uint32_t>(c.data.size()), c.raw);
    PackTuning single;
    single.splitJobs = 1;
    const Run whole = pack(c, single, limit, 0);
    ASSERT_GT(whole.result, 0) << c.name;
    ASSERT_GT(whole.calls.size(), 20u) << c.name;
    const Run stopped = pack(c, single, limit, whole.calls.size() / 2);
    const Run failed = pack(c, single, static_cast<uint64_t>(whole.result) * 3 / 4, 0);
    ASSERT_EQ(stopped.result, kPackStopped);
    ASSERT_EQ(failed.result, kPackFailed);
    for (uint32_t warmUp : {0u, c.warmUp}) {
      SCOPED_TRACE(std::string(c.name) + ", warm-up " + std::to_string(warmUp));
      PackTuning split;
      split.splitJobs = 3;
      split.sparseBoundFrom = 0;
      split.sparseOnlyBelow = 0;
      split.splitChunk = c.chunk;
      split.splitWarmUp = warmUp;
      const Run w = pack(c, split, limit, 0);
      EXPECT_EQ(w.result, whole.result);
      EXPECT_TRUE(w.block == whole.block);
      EXPECT_TRUE(w.calls == whole.calls);
      const Run s = pack(c, split, limit, whole.calls.size() / 2);
      EXPECT_EQ(s.result, kPackStopped);
      EXPECT_TRUE(s.calls == stopped.calls);
      const Run f = pack(c, split, static_cast<uint64_t>(whole.result) * 3 / 4, 0);
      EXPECT_EQ(f.result, kPackFailed);
      EXPECT_TRUE(f.calls == failed.calls);
    }
  }
}

// Sources of a few windows, cut as by default (the archive's window, two
// encoders): the block and the progress calls are the single encoder's.
TEST(PackBlock, SplitParseOfAFewWindowsGivesTheSingleEncodersBlock) {
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> inputs = {
      {"text", Text(2u << 20, 60)},
      {"structured", Structured(1800000, 61)},
      {"repeats", RandomWithRepeats(1800000, 62)},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.first);
    const std::vector<uint8_t>& data = input.second;
    const uint32_t n = static_cast<uint32_t>(data.size());
    auto pack = [&](unsigned jobs, std::vector<std::ptrdiff_t>* calls) {
      PackTuning tuning;
      tuning.splitJobs = jobs;
      std::vector<uint8_t> block(PackBound(n, kArchiveRawRunLength));
      const ProgressCallback progress = [&](const uint8_t* s, const uint8_t*, const uint8_t* at) {
        calls->push_back(at - s);
        return true;
      };
      const int32_t r = PackBlockWithin(data.data(), block.data(),
                                        PackOutputLimit(n, kArchiveRawRunLength), n,
                                        kArchiveWindow, kArchiveRawRunLength, true, progress, tuning);
      block.resize(r > 0 ? static_cast<size_t>(r) : 0);
      return block;
    };
    std::vector<std::ptrdiff_t> singleCalls;
    std::vector<std::ptrdiff_t> splitCalls;
    const std::vector<uint8_t> single = pack(1, &singleCalls);
    ASSERT_FALSE(single.empty());
    EXPECT_TRUE(pack(2, &splitCalls) == single);
    EXPECT_TRUE(splitCalls == singleCalls);
  }
}

// Calls on different buffers may run at the same time; they share only the
// kept memory blocks and the helpers' threads, and each gets the block it
// gets alone.
TEST(PackBlock, CallsAtTheSameTimeGiveTheBlocksOfCallsAlone) {
  const std::vector<std::vector<uint8_t>> inputs = {
      Text(200000, 40), RandomWithRepeats(150000, 41), Structured(60000, 42), Text(20000, 43)};
  std::vector<Packed> alone;
  for (const std::vector<uint8_t>& in : inputs) alone.push_back(Pack(in));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(inputs.size(), 0);
  for (size_t t = 0; t < inputs.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // Each thread goes through all inputs, starting at its own.
        const size_t i = (t + static_cast<size_t>(round)) % inputs.size();
        const Packed p = Pack(inputs[i]);
        if (p.result != alone[i].result || p.block != alone[i].block) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < inputs.size(); ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(PackBlock, FailsAtTheOutputLimitAndOnUnusableParameters) {
  // Raw blocks of one byte cost more than the byte: the limit is reached.
  const std::vector<uint8_t> random = RandomBytes(2000, 9);
  EXPECT_EQ(Pack(random, kArchiveWindow, 1).result, kPackFailed);
  reference::Encoder ref(random.data(), 2000, kArchiveWindow, 1, false, nullptr);
  EXPECT_EQ(ref.Run(), kPackFailed);
  // Even an empty block does not fit below 22 bytes of limit.
  EXPECT_EQ(Pack({}, kArchiveWindow, 1).result, kPackFailed);
  EXPECT_EQ(Pack(Bytes("abc"), 0).result, kPackFailed);
  EXPECT_EQ(Pack(Bytes("abc"), kArchiveWindow, 0).result, kPackFailed);
}

// Data that does not compress outgrows the fixed output limit once the raw
// runs' continuation bits and escapes add up to more than 2 * rawRunLength
// bytes; with a limit given, the same encoder stores it anyway, and its
// blocks stay identical wherever the fixed limit is not reached.
TEST(PackBlockWithin, PacksWhatTheFixedLimitRefuses) {
  struct Case { std::vector<uint8_t> data; uint16_t raw; bool fixedFails; };
  const Case cases[] = {
      {RandomBytes(1 << 20, 31), kArchiveRawRunLength, true},
      {RandomBytes(300000, 32), 8, true},
      {Text(200000, 33), kArchiveRawRunLength, false},
      {RandomBytes(4000, 34), kArchiveRawRunLength, false},
  };
  for (const Case& c : cases) {
    const uint32_t n = static_cast<uint32_t>(c.data.size());
    const Packed fixed = Pack(c.data, kArchiveWindow, c.raw);
    EXPECT_EQ(fixed.result == kPackFailed, c.fixedFails) << n;
    const uint64_t limit = PackWorstCaseLimit(n, c.raw);
    std::vector<uint8_t> dst(static_cast<size_t>(limit) + 16 + 64, 0xA5);
    const int32_t r = PackBlockWithin(c.data.data(), dst.data(), limit, n, kArchiveWindow, c.raw,
                                      false, nullptr);
    ASSERT_GT(r, 0) << n;
    for (size_t i = static_cast<size_t>(limit) + 16; i < dst.size(); ++i) {
      ASSERT_EQ(dst[i], 0xA5) << "write beyond the limit's slack at " << i;
    }
    dst.resize(static_cast<size_t>(r));
    if (!c.fixedFails) {
      EXPECT_EQ(dst, fixed.block) << n;
    }
    std::vector<uint8_t> back(n);
    ASSERT_EQ(UnpackBlock(dst.data(), static_cast<uint32_t>(r), back.data(), n),
              static_cast<int32_t>(n));
    EXPECT_EQ(back, c.data);
  }
}

struct Sample {
  std::string name;
  std::vector<uint8_t> data;
  uint32_t window = kArchiveWindow;
  uint16_t raw = kArchiveRawRunLength;
};

std::vector<Sample> Corpus() {
  std::vector<Sample> c;
  c.push_back({"empty", {}});
  c.push_back({"one byte", Bytes("z")});
  c.push_back({"two bytes", Bytes("zz")});
  c.push_back({"three zeros", std::vector<uint8_t>(3, 0)});
  for (size_t n : {255u, 256u, 257u, 511u, 512u, 513u, 65535u, 65536u, 65537u}) {
    c.push_back({"random " + std::to_string(n), RandomBytes(n, n)});
    c.push_back({"text " + std::to_string(n), Text(n, n)});
  }
  c.push_back({"run of 'a'", std::vector<uint8_t>(100000, 'a')});
  c.push_back({"run of zeros", std::vector<uint8_t>(70000, 0)});
  for (size_t period : {2u, 3u, 7u, 64u}) {
    c.push_back({"period " + std::to_string(period), Periodic(30000, period, period)});
  }
  c.push_back({"sparse", Sparse(40000, 50, 5)});
  c.push_back({"very sparse", Sparse(60000, 2000, 6)});
  c.push_back({"text then random", [] {
                 std::vector<uint8_t> v = Text(3000, 1);
                 const std::vector<uint8_t> r = RandomBytes(3000, 2);
                 v.insert(v.end(), r.begin(), r.end());
                 const std::vector<uint8_t> t = Text(3000, 3);
                 v.insert(v.end(), t.begin(), t.end());
                 return v;
               }()});
  c.push_back({"alternating 300", Alternating(20000, 300, 7)});
  c.push_back({"alternating 1000", Alternating(20000, 1000, 8)});
  // Small inputs that look already compressed, bounded the cheap way on the
  // calling thread: batches of passes up to each repeat, around raw runs of
  // other lengths, and in a ring smaller than the input.
  for (size_t n : {1024u, 4096u, 16383u}) {
    c.push_back({"random " + std::to_string(n), RandomBytes(n, n)});
  }
  c.push_back({"repeats 12000", RandomWithRepeats(12000, 24)});
  c.push_back({"repeats, raw runs of 16", RandomWithRepeats(9000, 25), kArchiveWindow, 16});
  c.push_back({"repeats, raw runs of 3", RandomWithRepeats(3000, 26), kArchiveWindow, 3});
  c.push_back({"random, window just below", RandomBytes(5000, 27), 4999});
  // Repeats farther back than three bytes can be coded: only strings of
  // four bytes and more find them, in a small input and in a segment that
  // is one partition of the string table.
  for (const auto& [n, from, to] : {std::tuple<size_t, size_t, size_t>{16000, 200, 15000},
                                    {30000, 100, 29000}}) {
    std::vector<uint8_t> v = RandomBytes(n, n + 1);
    std::copy(v.begin() + from, v.begin() + from + 60, v.begin() + to);
    c.push_back({"random, a repeat " + std::to_string(to - from) + " back", v});
  }
  // Runs of one byte in random data, the first of each length where its
  // two bytes appear for the first time. The third copy of each, with the
  // same eight bytes after it as the first, is found from the second (whose
  // bytes after it differ) by the chain of runs of that length.
  c.push_back({"random with runs", [] {
                 std::vector<uint8_t> v = RandomBytes(9000, 29);
                 uint32_t at = 100;
                 for (uint32_t length : {2u, 3u, 5u, 9u, 17u, 40u, 70u}) {
                   for (uint32_t copy = 0; copy < 3; ++copy) {
                     const auto run = v.begin() + at + copy * 2500;
                     std::fill_n(run, length, static_cast<uint8_t>(0xC0 + length));
                     if (copy == 2) std::copy_n(run - 5000 + length, 8, run + length);
                   }
                   at += 300;
                 }
                 return v;
               }()});
  // Ends with its first bytes again: found only while position 0 is still
  // in the ring after every batch of passes.
  c.push_back({"repeats, then the start again", [] {
                 std::vector<uint8_t> v = RandomWithRepeats(8000, 28);
                 v.insert(v.end(), v.begin(), v.begin() + 64);
                 return v;
               }()});
  c.push_back({"random, past the window", RandomBytes(409700, 12)});
  c.push_back({"repeats, past the window", RandomWithRepeats(409700, 20)});
  c.push_back({"repeats, window size", RandomWithRepeats(409600, 21)});
  c.push_back({"text past a ring of 4096", Text(409600, 11), 4096});
  c.push_back({"text past a small window", Text(20000, 13), 1000});
  c.push_back({"text, tiny windows 1", Text(3000, 14), 1});
  c.push_back({"text, tiny windows 2", Text(3000, 14), 2});
  c.push_back({"text, tiny windows 5", Text(3000, 15), 5});
  c.push_back({"alternating, small ring", Alternating(20000, 700, 16), 300});
  c.push_back({"text, short raw runs", Text(5000, 17), kArchiveWindow, 16});
  c.push_back({"alternating, short raw runs", Alternating(8000, 100, 18), kArchiveWindow, 8});
  c.push_back({"long matches, small window", Periodic(50000, 5000, 19), 2048});
  // Many runs leave positions out of the index, so that its live nodes
  // reach back farther than a window; with small windows the encoder's
  // match bounds are computed in many segments.
  c.push_back({"sparse runs, small ring", Sparse(60000, 40, 22), 256});
  c.push_back({"runs and text, small ring", [] {
                 std::vector<uint8_t> v;
                 for (int i = 0; i < 40; ++i) {
                   const std::vector<uint8_t> t = Text(700, 30 + i);
                   v.insert(v.end(), t.begin(), t.end());
                   v.insert(v.end(), 300 + 7 * i, static_cast<uint8_t>(i % 3 == 0 ? 0 : 'x'));
                 }
                 return v;
               }(), 900});
  c.push_back({"withdrawn head over a reused node", ReadFile("withdraw_window2.bin"), 2, 16});
  // A match that ends at the last byte but one: the position after it, the
  // source's last, is inserted with the match (found by fuzzing, where its
  // key was read past the source).
  c.push_back({"match up to the last position", {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 5});
  // Small windows and raw runs over structured data, drawn at random. Seeds
  // 141, 399 and 1200 reach run chain records that nodes reused outside a
  // run left behind: down a chain, when a withdraw moves a head back, and
  // at a chain's head.
  std::vector<uint32_t> seeds;
  for (uint32_t seed = 1; seed <= 48; ++seed) seeds.push_back(seed);
  seeds.insert(seeds.end(), {141, 399, 1200});
  for (uint32_t seed : seeds) {
    testing::Rng rng(seed);
    const size_t n = 1 + rng.Below(seed % 4 == 0 ? 30000 : 5000);
    const uint32_t window = 1 + rng.Below(seed % 2 == 0 ? 64 : 1500);
    const uint16_t raw = static_cast<uint16_t>(1 + rng.Below(seed % 3 == 0 ? 16 : 300));
    c.push_back({"structured " + std::to_string(seed), Structured(n, seed), window, raw});
  }
  return c;
}

TEST(PackBlock, EveryStrictPrefixOfABlockIsRejected) {
  // Literals, matches, near bytes and raw runs: cut anywhere, the stream
  // runs out before its end marker.
  const std::vector<uint8_t> in = Alternating(3000, 300, 30);
  const Packed p = Pack(in);
  ASSERT_GT(p.result, 0);
  std::vector<uint8_t> out(in.size());
  for (size_t n = 0; n < p.block.size(); ++n) {
    const int32_t r = UnpackBlock(p.block.data(), static_cast<uint32_t>(n), out.data(),
                                  static_cast<uint32_t>(out.size()));
    ASSERT_EQ(r, n < 20 ? kBadMagic : kDataMismatch) << "prefix " << n;
  }
}

TEST(PackBlock, MatchesTheReferenceAndRoundTrips) {
  for (const Sample& s : Corpus()) {
    SCOPED_TRACE(s.name);
    // Checksums change only the header; the large samples run once.
    for (bool checksums : {false, true}) {
      if (checksums && s.data.size() > 70000) continue;
      const Packed p = Pack(s.data, s.window, s.raw, checksums);
      reference::Encoder ref(s.data.data(), static_cast<uint32_t>(s.data.size()), s.window, s.raw,
                             checksums, nullptr);
      const int32_t r = ref.Run();
      ASSERT_EQ(p.result, r);
      if (r < 0) continue;
      ASSERT_EQ(p.block, ref.out());
      // Searched otherwise, the same block: small samples (searched
      // without match bounds) with them, and samples longer than their
      // window with bounds that look back only half a window, so that the
      // index often reaches back past them.
      auto packTuned = [&](const PackTuning& tuning) {
        std::vector<uint8_t> tuned(static_cast<size_t>(PackBound(
            static_cast<uint32_t>(s.data.size()), s.raw)));
        const int32_t n = PackBlockWithin(
            s.data.data(), tuned.data(), PackOutputLimit(static_cast<uint32_t>(s.data.size()), s.raw),
            static_cast<uint32_t>(s.data.size()), s.window, s.raw, checksums, nullptr, tuning);
        tuned.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return std::make_pair(n, tuned);
      };
      if (s.data.size() < PackTuning{}.boundFrom ||
          s.data.size() < PackTuning{}.sparseOnlyBelow) {
        PackTuning tuning;
        tuning.boundFrom = 0;
        tuning.textBoundFrom = 0;
        tuning.sparseBoundFrom = 0;
        tuning.sparseOnlyBelow = 0;
        ASSERT_EQ(packTuned(tuning), std::make_pair(r, ref.out())) << "with bounds";
        // Bounds that are given up where the cheap ones do not suffice.
        tuning.sparseOnlyBelow = UINT32_MAX;
        ASSERT_EQ(packTuned(tuning), std::make_pair(r, ref.out())) << "with cheap bounds only";
      }
      if (!checksums) {
        // Without helper threads, whose segments of bounds then come whole.
        const char* asked = std::getenv("QLPACK_ENCODER_HELPERS");
        const std::string before = asked != nullptr ? asked : "";
        setenv("QLPACK_ENCODER_HELPERS", "0", 1);
        PackTuning tuning;
        tuning.boundFrom = 0;
        tuning.textBoundFrom = 0;
        tuning.sparseBoundFrom = 0;
        const auto alone = packTuned(tuning);
        if (asked != nullptr) {
          setenv("QLPACK_ENCODER_HELPERS", before.c_str(), 1);
        } else {
          unsetenv("QLPACK_ENCODER_HELPERS");
        }
        ASSERT_EQ(alone, std::make_pair(r, ref.out())) << "without helpers";
      }
      if (s.window < s.data.size() && !checksums) {
        PackTuning tuning;
        tuning.boundFrom = 0;
        tuning.textBoundFrom = 0;
        tuning.sparseBoundFrom = 0;
        tuning.sparseOnlyBelow = 0;
        tuning.boundHistory = s.window / 2 + 1;
        ASSERT_EQ(packTuned(tuning), std::make_pair(r, ref.out())) << "short history";
      }
      // Coded by three encoders at once over chunks of a third of what
      // follows the warm-up: with the usual warm-up and with one so short
      // that they seldom agree.
      for (uint32_t warmUp : {0u, 64u, s.window + s.window / 8 + 64}) {
        if (checksums) break;
        const uint64_t usual = (2 * uint64_t{s.window} + 63) / 64 * 64;
        const uint64_t w = warmUp != 0 ? (warmUp + 63) / 64 * 64 : usual;
        if (s.data.size() < w + 3 * 512) continue;
        PackTuning tuning;
        tuning.sparseBoundFrom = 0;
        tuning.sparseOnlyBelow = 0;
        tuning.splitJobs = 3;
        tuning.splitWarmUp = warmUp;
        tuning.splitChunk = static_cast<uint32_t>((s.data.size() - w) / 3 / 64 * 64);
        ASSERT_EQ(packTuned(tuning), std::make_pair(r, ref.out())) << "split, warm-up " << w;
      }
      std::vector<uint8_t> back(s.data.size());
      ASSERT_EQ(UnpackBlock(p.block.data(), static_cast<uint32_t>(p.block.size()), back.data(),
                            static_cast<uint32_t>(back.size())),
                static_cast<int32_t>(s.data.size()));
      EXPECT_EQ(back, s.data);
      const uint64_t bound = PackBound(static_cast<uint32_t>(s.data.size()), s.raw);
      EXPECT_LE(ref.highWater(), static_cast<int64_t>(bound));
    }
  }
}

}  // namespace
}  // namespace qlpack
