#include "app/status_text_fit.h"

#include <algorithm>
#include <vector>

namespace t42rm::app {
namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
constexpr size_t kLongWord = 24;               // code points
constexpr int kMaxRounds = 64;
// What a path keeps of its beginning when its file name is kept whole
// ("/dev/", "C:\\Us"); a name longer than that allows is cut in the middle too.
constexpr size_t kHeadAtLeast = 5;

// Byte offsets where each code point of s starts, and s.size() at the end.
std::vector<size_t> CodePointStarts(const std::string& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i < s.size(); ++i)
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) starts.push_back(i);
  if (starts.empty() || starts.front() != 0) starts.insert(starts.begin(), 0);
  starts.push_back(s.size());
  return starts;
}

size_t CodePoints(const std::string& s) { return CodePointStarts(s).size() - 1; }

// A path or a port name, or a word too long for any line.
bool IsPathLike(const std::string& word) {
  return word.find('/') != std::string::npos || word.find('\\') != std::string::npos ||
         CodePoints(word) > kLongWord;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  size_t begin = 0;
  for (;;) {
    const size_t space = text.find(' ', begin);
    words.push_back(text.substr(begin, space == std::string::npos ? space : space - begin));
    if (space == std::string::npos) return words;
    begin = space + 1;
  }
}

std::string JoinWords(const std::vector<std::string>& words) {
  std::string text;
  for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + words[i];
  return text;
}

// Code points of a path's last part with its separator (the file name), or 0.
size_t FileNameLength(const std::string& word) {
  const size_t separator = word.find_last_of("/\\");
  return separator == std::string::npos ? 0 : CodePoints(word.substr(separator));
}

// word with only `keep` of its code points around an ellipsis: half from each
// end, or more from the end where that keeps a path's file name whole and
// still leaves kHeadAtLeast of its beginning.
std::string KeepEnds(const std::string& word, const std::vector<size_t>& starts, size_t keep) {
  const size_t count = starts.size() - 1;
  const size_t name = FileNameLength(word);
  const size_t tail = name + kHeadAtLeast <= keep ? std::max(keep - keep / 2, name) : keep - keep / 2;
  const size_t head = keep - tail;
  return word.substr(0, starts[head]) + kEllipsis + word.substr(starts[count - tail]);
}

// The word shortened from the middle to at most `room` wide, or as short as it gets.
std::string ElideMiddle(const std::string& word, int room, const StatusTextMeasure& m) {
  const std::vector<size_t> starts = CodePointStarts(word);
  const size_t count = starts.size() - 1;
  if (count < 3) return word;
  // The most code points (fewer than now) that still fit in room.
  size_t lo = 0, hi = count - 2;
  while (lo < hi) {
    const size_t mid = (lo + hi + 1) / 2;
    if (m.width(KeepEnds(word, starts, mid)) <= room) lo = mid; else hi = mid - 1;
  }
  return KeepEnds(word, starts, lo);
}

}  // namespace

std::string FitStatusText(const std::string& text, const StatusTextMeasure& m) {
  if (m.fits(text)) return text;
  std::vector<std::string> words = SplitWords(text);
  for (int round = 0; round < kMaxRounds; ++round) {
    size_t longest = words.size();
    int longestWidth = 0;
    for (size_t i = 0; i < words.size(); ++i) {
      if (!IsPathLike(words[i])) continue;
      const int w = m.width(words[i]);
      if (longest == words.size() || w > longestWidth) longest = i, longestWidth = w;
    }
    if (longest == words.size()) break;
    const std::string shorter =
        ElideMiddle(words[longest], std::min(longestWidth * 3 / 4, m.lineWidth), m);
    if (CodePoints(shorter) >= CodePoints(words[longest])) break;
    words[longest] = shorter;
    const std::string candidate = JoinWords(words);
    if (m.fits(candidate)) return candidate;
  }
  std::string kept = JoinWords(words);
  // Then the longest remark in parentheses gives way from its end, so that
  // what happened (before it) and what to do next (after it) stay whole.
  const size_t open = kept.find('(');
  const size_t close = kept.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open + 1) {
    const std::string head = kept.substr(0, open + 1), tail = kept.substr(close);
    const std::string inner = kept.substr(open + 1, close - open - 1);
    const std::vector<size_t> starts = CodePointStarts(inner);
    auto with = [&](size_t n) { return head + inner.substr(0, starts[n]) + kEllipsis + tail; };
    // The longest beginning of the remark that still fits.
    size_t lo = 0, hi = starts.size() - 2;
    if (m.fits(with(lo))) {
      while (lo < hi) {
        const size_t mid = (lo + hi + 1) / 2;
        if (m.fits(with(mid))) lo = mid; else hi = mid - 1;
      }
      return with(lo);
    }
  }
  // Still too long: keep the beginning, which says what happened.
  std::vector<size_t> starts = CodePointStarts(kept);
  size_t n = starts.size() - 1;
  while (n > 0 && !m.fits(kept.substr(0, starts[n]) + kEllipsis)) --n;
  return kept.substr(0, starts[n]) + kEllipsis;
}

}  // namespace t42rm::app
