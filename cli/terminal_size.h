// The height of the terminal behind an output, asked before each redraw of
// the batch screen so that a resized window is followed (its width:
// TerminalColumns, cli/os_console.h). One implementation per OS, chosen in CMake.
#pragma once

#include <cstdio>

namespace t42rm::cli {

// Rows; 0 when stream is not a terminal or the system cannot say.
int TerminalRows(std::FILE* stream);

}  // namespace t42rm::cli
