// Shell-style patterns for port paths: `*` any run of characters, `?` one
// character, `[abc]`, `[a-z]`, `[!a-z]` one of (or none of) a set, `\x` the
// character x itself. Wildcards never match a '/', so a pattern names ports
// of one folder, as a shell would: /dev/serial/by-id/*FTDI*.
#pragma once

#include <string_view>

namespace t42rm::cli {

bool GlobMatch(std::string_view pattern, std::string_view text);

// The part of a pattern before its first wildcard's folder: the folder to look
// in ("/dev/serial/by-id" for "/dev/serial/by-id/*FTDI*"); empty when the
// pattern has no folder or a wildcard in its folder part.
std::string_view GlobFolder(std::string_view pattern);

}  // namespace t42rm::cli
