// Outside text made visible: what a forged name would do to a terminal is
// shown as text instead, and nothing printable is changed.
#include <gtest/gtest.h>

#include "common/visible_text.h"

namespace t42rm {
namespace {

TEST(VisibleText, ControlBytesAndBrokenUtf8AreShownNotObeyed) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"image v2.qlu", "image v2.qlu"},
      {"Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\x8C", "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x94\x8C"},
      // A name that clears the line and prints a verdict of its own.
      {"a\x1b[2K\rverdict: accepted\x07.qlu", "a\\x1b[2K\\x0dverdict: accepted\\x07.qlu"},
      {std::string("nul\0tab\tnl\n", 11), "nul\\x00tab\\x09nl\\x0a"},
      {"del\x7f", "del\\x7f"},
      // C1 controls (CSI is ESC [ to some terminals), as UTF-8 and as raw bytes.
      {"csi\xC2\x9B" "31m", "csi\\x9b31m"},
      {"raw\x9B" "31m", "raw\xEF\xBF\xBD" "31m"},
      {"rtl\xE2\x80\xAE" "gpj.qlu", "rtl\\u202egpj.qlu"},
      // Invalid UTF-8: each byte that is not part of a valid sequence.
      {"\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong\xC0\xAF", "overlong\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate\xED\xA0\x80", "surrogate\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"big\xF4\x90\x80\x80", "big\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(VisibleText(c.in), c.out);
  }
}

}  // namespace
}  // namespace t42rm
