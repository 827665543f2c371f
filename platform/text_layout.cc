// Text layout shared by the window-system back ends (text_layout.h).
// Pure; any thread.
#include "platform/text_layout.h"

#include "platform/window_system.h"

namespace qlpack::text_layout {

namespace {

void TrimTrailingSpaces(std::string* line) {
  while (!line->empty() && line->back() == ' ') line->pop_back();
}

}  // namespace

std::string ShownText(const char* text, size_t length, uint32_t flags) {
  std::string shown;
  if (text == nullptr) return shown;
  shown.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '&' && (flags & kTextNoPrefix) == 0) {
      // A doubled marker is consumed as a pair, so "A&&B&C" becomes "A&BC"; an '&' at the very end
      // has no partner and is dropped.
      if (i + 1 < length && text[i + 1] == '&') {
        shown.push_back('&');
        ++i;
      }
      continue;
    }
    shown.push_back(c);
  }
  return shown;
}

std::vector<std::string> LayOutLines(const std::string& shown, uint32_t flags, int32_t max_width,
                                     const WidthOf& width_of) {
  std::vector<std::string> lines;
  auto width = [&width_of](const std::string& t) {
    return t.empty() ? 0 : width_of(t.data(), t.size());
  };
  if ((flags & kTextSingleLine) != 0) {
    std::string line = shown;
    for (char& c : line) {
      // Each character is replaced on its own, so "\r\n" becomes two spaces.
      if (c == '\n' || c == '\r') c = ' ';
    }
    lines.push_back(std::move(line));
    return lines;
  }
  size_t start = 0;
  for (;;) {
    size_t end = shown.find('\n', start);
    if (end == std::string::npos) end = shown.size();
    std::string paragraph = shown.substr(start, end - start);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.pop_back();
    if ((flags & kTextWordBreak) == 0 || width(paragraph) <= max_width) {
      lines.push_back(std::move(paragraph));
    } else {
      std::string line;
      size_t p = 0;
      while (p < paragraph.size()) {
        size_t q = paragraph.find(' ', p);
        // A word keeps the one space after it; further spaces in a run become words of their own,
        // so spacing inside a line survives.
        q = q == std::string::npos ? paragraph.size() : q + 1;
        const std::string word = paragraph.substr(p, q - p);
        std::string trial = line + word;
        std::string trimmed = trial;
        TrimTrailingSpaces(&trimmed);
        // Trailing spaces are left out of the measurement, so they cannot force a break. With
        // 10-pixel characters and max_width 50, "aa bb cc" gives "aa bb" (50, fits), then "cc".
        // The empty check lets an overwide word start a line without an empty one pushed before
        // it.
        if (!line.empty() && width(trimmed) > max_width) {
          TrimTrailingSpaces(&line);
          lines.push_back(std::move(line));
          line = word;
        } else {
          line = std::move(trial);
        }
        p = q;
      }
      TrimTrailingSpaces(&line);
      lines.push_back(std::move(line));
    }
    // A final '\n' lies before shown.size(), so one more pass adds an empty last line: "a\n" gives
    // "a" and "".
    if (end == shown.size()) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace qlpack::text_layout
