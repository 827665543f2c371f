// Deterministic inputs for the codec tests and fuzz seeds: random bytes,
// text, runs, periodic and sparse data. Pure functions; thread-compatible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qlpack::testing {

// A small, fixed pseudo-random generator so corpora never change.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ >> 11);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t state_;
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng.Next());
  return v;
}

// Words drawn with a skewed frequency, with punctuation and line breaks.
inline std::vector<uint8_t> Text(size_t n, uint64_t seed) {
  static const char* const kWords[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was",
      "with", "be", "by", "on", "not", "he", "this", "are", "or", "his", "from",
      "at", "which", "but", "have", "an", "had", "they", "you", "were", "their",
      "one", "all", "we", "can", "her", "has", "there", "been", "if", "more",
      "when", "will", "would", "who", "so", "no", "archive", "member", "block",
      "window", "progress", "compression", "<item id=\"", "\">", "</item>\n"};
  constexpr size_t kCount = sizeof(kWords) / sizeof(kWords[0]);
  Rng rng(seed);
  std::string s;
  while (s.size() < n) {
    const uint32_t r = rng.Below(1000);
    const size_t w = r < 500 ? r % 10 : r < 850 ? r % 30 : r % kCount;
    s += kWords[w];
    const uint32_t sep = rng.Below(20);
    s += sep == 0 ? ".\n" : sep == 1 ? ", " : sep == 2 ? std::to_string(rng.Below(1000)) : " ";
  }
  s.resize(n);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// `n` bytes repeating a random pattern of `period` bytes.
inline std::vector<uint8_t> Periodic(size_t n, size_t period, uint64_t seed) {
  const std::vector<uint8_t> pattern = RandomBytes(period, seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = pattern[i % period];
  return v;
}

// Mostly zeros, with a random byte at about one position in `every`.
inline std::vector<uint8_t> Sparse(size_t n, uint32_t every, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> v(n, 0);
  for (auto& b : v) {
    if (rng.Below(every) == 0) b = static_cast<uint8_t>(rng.Next() | 1);
  }
  return v;
}

// Pieces of `piece` bytes alternating between random and text, so the
// encoder crosses the raw-run threshold both ways.
inline std::vector<uint8_t> Alternating(size_t n, size_t piece, uint64_t seed) {
  std::vector<uint8_t> v;
  const std::vector<uint8_t> random = RandomBytes(n, seed);
  const std::vector<uint8_t> text = Text(n, seed + 1);
  for (size_t i = 0; i < n; ++i) v.push_back(((i / piece) % 2 == 0 ? random : text)[i]);
  return v;
}

// Random bytes in which, now and then, a piece of 20 to 200 bytes repeats
// one from anywhere earlier: matches at every distance, also beyond a
// window, while the two-byte chains stay short.
inline std::vector<uint8_t> RandomWithRepeats(size_t n, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n);
  while (v.size() < n) {
    if (v.size() > 1000 && rng.Below(8) == 0) {
      const size_t len = 20 + rng.Below(181);
      const size_t from = rng.Below(static_cast<uint32_t>(v.size() - len));
      for (size_t i = 0; i < len && v.size() < n; ++i) v.push_back(v[from + i]);
    } else {
      for (int i = 0; i < 50 && v.size() < n; ++i) v.push_back(static_cast<uint8_t>(rng.Next()));
    }
  }
  return v;
}

// Pieces over a small alphabet: runs, short noise, copies of earlier bytes
// at any distance, short periods and a few bytes of full range, mixed at
// random. With small windows and short raw runs this reaches every corner
// of the encoder's index: positions left out after runs, raw rewrites that
// withdraw nodes, nodes leaving the ring, and the repeated offset.
inline std::vector<uint8_t> Structured(size_t n, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> v;
  v.reserve(n + 64);
  const uint32_t alphabet = 2 + rng.Below(6);
  while (v.size() < n) {
    switch (rng.Below(5)) {
      case 0:
        v.insert(v.end(), 1 + rng.Below(40), static_cast<uint8_t>(rng.Below(alphabet)));
        break;
      case 1:
        for (uint32_t k = 1 + rng.Below(20); k > 0; --k) {
          v.push_back(static_cast<uint8_t>(rng.Below(alphabet)));
        }
        break;
      case 2:
        if (v.size() > 10) {
          const uint32_t size = static_cast<uint32_t>(v.size());
          const size_t from = size - 1 - rng.Below(size < 2000 ? size : 2000);
          for (uint32_t k = 0, count = 2 + rng.Below(60); k < count; ++k) v.push_back(v[from + k]);
        }
        break;
      case 3:
        for (uint32_t k = 1 + rng.Below(8); k > 0; --k) v.push_back(static_cast<uint8_t>(rng.Next()));
        break;
      default: {
        const size_t period = 1 + rng.Below(7);
        for (uint32_t k = rng.Below(50); k > 0; --k) {
          v.push_back(v.size() >= period ? v[v.size() - period] : 0);
        }
      }
    }
  }
  v.resize(n);
  return v;
}

}  // namespace qlpack::testing
