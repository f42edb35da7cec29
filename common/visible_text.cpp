#include "common/visible_text.h"

#include <cstdint>
#include <cstdio>

namespace t42rm {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

void AppendEscape(std::string& out, const char* format, uint32_t value) {
  char text[12];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
  out += text;
}

// Length of the valid UTF-8 sequence at text[i] and its code point; 0 when
// the bytes there are not one (overlong forms, surrogates and values past
// U+10FFFF included).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b0 = byte(i);
  size_t n;
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Marks that reorder what follows them on screen: a name holding one can
// show its characters in another order than they are.
bool IsBidiControl(uint32_t cp) {
  return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
         cp == 0x200F || cp == 0x061C;
}

// text with every byte that is not part of valid UTF-8 as U+FFFD, and each
// valid sequence as append(out, code point, its bytes) writes it.
template <class Append>
std::string Rewrite(std::string_view text, Append append) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t cp = 0;
    const size_t n = DecodeUtf8(text, i, cp);
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    append(out, cp, text.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

std::string ValidUtf8(std::string_view text) {
  return Rewrite(text, [](std::string& out, uint32_t, std::string_view bytes) { out += bytes; });
}

std::string VisibleText(std::string_view text) {
  return Rewrite(text, [](std::string& out, uint32_t cp, std::string_view bytes) {
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) {
      AppendEscape(out, "\\x%02x", cp);
    } else if (IsBidiControl(cp)) {
      AppendEscape(out, "\\u%04x", cp);
    } else {
      out += bytes;
    }
  });
}

}  // namespace t42rm
