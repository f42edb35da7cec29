// The command printed at the end of a batch that failed somewhere: the same
// run again on only the ports that were not upgraded, ready to paste into a
// POSIX shell.
#pragma once

#include <string>
#include <vector>

namespace t42rm::cli {

// words: the run's own command line (program, "flash", options, image) with
// its --port and --ports options already left out. The ports go in after the
// command's name: one --ports A,B for them all, and a --port of its own for a
// name that has a comma. Every word is quoted where the shell would read it
// otherwise.
std::string RerunCommand(const std::vector<std::string>& words, const std::vector<std::string>& ports);

// The words of args without any --port/--ports option and its value
// ("--port X", "--port=X", "--ports A,B"), nor --summary and its file.
std::vector<std::string> WithoutPortOptions(const std::vector<std::string>& args);

// A word as a POSIX shell reads it back: unchanged when it is plain,
// else in single quotes.
std::string ShellQuote(const std::string& word);

}  // namespace t42rm::cli
