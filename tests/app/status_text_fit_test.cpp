// Shortening a status message to its line, measured on a monospaced grid: one
// column per code point, wrapped at spaces, a word longer than a line broken
// as an edit control breaks it.
#include "app/status_text_fit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace t42rm::app {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const std::string kEllipsis = "\xE2\x80\xA6";

std::u32string Decode(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
      const auto cont = static_cast<unsigned char>(s.at(i + static_cast<size_t>(k)));
      EXPECT_EQ(cont & 0xC0, 0x80) << "cut inside a code point: " << s;
      c = (c << 6) | (cont & 0x3F);
    }
    out.push_back(c);
    i += static_cast<size_t>(n);
  }
  return out;
}

int Columns(const std::string& s) { return static_cast<int>(Decode(s).size()); }

// Lines the text takes when wrapped at `columns`.
int LinesFor(const std::string& text, int columns) {
  const std::u32string t = Decode(text);
  int lines = 1, used = 0;
  size_t i = 0;
  while (i < t.size()) {
    size_t end = t.find(U' ', i);
    if (end == std::u32string::npos) end = t.size();
    int word = static_cast<int>(end - i);
    if (used > 0 && used + 1 + word > columns) ++lines, used = 0;
    else if (used > 0) ++used;
    while (word > columns - used) word -= columns - used, ++lines, used = 0;
    used += word;
    i = end + 1;
  }
  return lines;
}

StatusTextMeasure Grid(int columns, int lines) {
  StatusTextMeasure m;
  m.fits = [=](const std::string& s) { return LinesFor(s, columns) <= lines; };
  m.width = Columns;
  m.lineWidth = columns;
  return m;
}

std::string LongFolder(const std::string& piece, int times) {
  std::string path = "C:\\";
  for (int i = 0; i < times; ++i) path += piece + "\\";
  return path;
}

TEST(StatusTextFit, ATextThatFitsIsShownWhole) {
  const std::string text = "Cannot open COM97: no such device (Windows error 2)";
  EXPECT_EQ(FitStatusText(text, Grid(40, 3)), text);
}

// A long path loses its middle; the reason before it, the file name at its
// end and the advice after it stay whole, and the result fits.
TEST(StatusTextFit, ALongPathKeepsItsBeginningItsFileNameAndTheWordsAround) {
  struct Case {
    const char* what;
    std::string folder;
    std::string name;
    std::string after;
  } cases[] = {
      {"247 characters", LongFolder("images-of-the-line", 12), "fw-2024.qlb", ""},
      {"non-ASCII names", LongFolder("Łódź-Gerät-画像", 14), "Prüf-日本.qlu", ""},
      {"advice after", LongFolder("firmware", 20), "channel.qlu", " Check the name and Load again"},
      {"forward slashes", "/home/tech/" + std::string(200, 'x') + "/", "mod.exx", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.folder + c.name;
    const std::string text = "File not found: " + path + c.after;
    const StatusTextMeasure grid = Grid(30, 4);
    ASSERT_FALSE(grid.fits(text));
    const std::string shown = FitStatusText(text, grid);
    EXPECT_TRUE(grid.fits(shown)) << shown;
    EXPECT_THAT(shown, StartsWith("File not found: " + path.substr(0, 3)));
    EXPECT_THAT(shown, EndsWith(c.name + c.after));
    EXPECT_THAT(shown, HasSubstr(kEllipsis));
    Decode(shown);  // whole code points only
  }
}

// Without a path, a remark in parentheses gives way from its end; without
// either, the end of the text.
TEST(StatusTextFit, ThenTheRemarkInParenthesesThenTheEnd) {
  const StatusTextMeasure grid = Grid(20, 2);
  const std::string remark =
      "Device lost (the adapter did not answer the status request) - reconnect";
  const std::string shown = FitStatusText(remark, grid);
  EXPECT_TRUE(grid.fits(shown)) << shown;
  EXPECT_THAT(shown, StartsWith("Device lost (the"));
  EXPECT_THAT(shown, EndsWith(kEllipsis + ") - reconnect"));

  const std::string plain = "one two three four five six seven eight nine ten eleven twelve";
  const std::string cut = FitStatusText(plain, grid);
  EXPECT_TRUE(grid.fits(cut)) << cut;
  EXPECT_THAT(cut, StartsWith("one two three"));
  EXPECT_THAT(cut, EndsWith(kEllipsis));
  EXPECT_GT(Columns(cut), 30);  // the longest beginning that fits, not less
}

}  // namespace
}  // namespace t42rm::app
