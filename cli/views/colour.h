// Colour on the batch screens: failed red, done green, and only where a
// person reads a terminal that shows it. Never in --json, the record, a pipe
// or a file.
#pragma once

#include <string>

namespace t42rm::cli {

// Whether a stream gets colour: it is a terminal, NO_COLOR is unset or empty
// (no-color.org), and TERM is set and not "dumb". The environment values are
// passed in (null: unset), so the rule is tested without touching the process.
bool ColourWanted(bool isTerminal, const char* noColor, const char* term);

enum class Colour { kRed, kGreen };
// text between the colour's escape sequence and the reset.
std::string Paint(const std::string& text, Colour colour);

}  // namespace t42rm::cli
