// Text that came from outside the program (file and port names, an adapter's
// descriptor strings, a device's words) made safe to show: nothing in it can
// move the cursor, recolour, retitle or rewrite a terminal, and nothing can
// make a line look like another. Control bytes become "\x1b" (C0 and DEL) or
// "\x9b" (C1), the bidirectional overrides "\u202e", and every byte that is
// not part of valid UTF-8 U+FFFD. Printable UTF-8 passes unchanged.
//
// Used for every such string before it reaches a terminal, a trace or a
// plain-text summary, and by the dialogs for the names they show. JSON output
// escapes on its own. Pure function, any thread.
#pragma once

#include <string>
#include <string_view>

namespace t42rm {

std::string VisibleText(std::string_view text);

// The text as valid UTF-8: every byte that is not part of a valid sequence
// becomes U+FFFD, the rest passes unchanged (control bytes too). For JSON
// lines, which must be UTF-8 to parse.
std::string ValidUtf8(std::string_view text);

}  // namespace t42rm
