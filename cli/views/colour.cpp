/*
 * Decides whether a stream gets colour, and wraps text in the red or green escape sequence
 * followed by the reset.
 */
#include "cli/views/colour.h"

#include <string_view>

namespace t42rm::cli {

bool ColourWanted(bool isTerminal, const char* noColor, const char* term) {
  if (!isTerminal) return false;
  if (noColor && *noColor) return false;
  return term && *term && std::string_view(term) != "dumb";
}

std::string Paint(const std::string& text, Colour colour) {
  return (colour == Colour::kRed ? "\x1b[31m" : "\x1b[32m") + text + "\x1b[0m";
}

}  // namespace t42rm::cli
