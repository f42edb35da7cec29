// What the production-line end-to-end tests share: the tool's path, a run
// described for a failure message, and event or record lines read as JSON.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/json_fields.h"
#include "tests/cli/cli_test_support.h"

namespace t42rm::clitest {

inline const std::string kTool = T42RM_UPGRADE_BIN;
inline constexpr double kHangGuardS = 60;

inline std::string Describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exitCode) + " signal " + std::to_string(r.signal) +
         (r.timedOut ? " (killed: hung)" : "") + " after " + std::to_string(r.seconds) +
         " s\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// The lines of text that are not empty.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    if (nl > start) lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Every line of a file read as JSON; a line that does not parse fails the test.
inline std::vector<JsonFields> JsonLines(const std::string& text) {
  std::vector<JsonFields> out;
  for (const std::string& line : SplitLines(text)) {
    auto o = JsonFields::Parse(line);
    EXPECT_TRUE(o) << "not JSON: " << line;
    if (o) out.push_back(*o);
  }
  return out;
}

// Channel data: blocks 0 and 1 carry data, 2 and 3 are blank.
inline Bytes SmallImage() { return BlankWithData(4 * kBlockSize, {0, 1}); }

}  // namespace t42rm::clitest
