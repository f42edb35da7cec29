// Splitting a child's stream into lines, as both platforms' child processes
// read it: LF and CR LF ends, a line cut between reads, a line that never
// ends, and what is left when the stream ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/child_processes.h"

namespace t42rm {
namespace {

TEST(ChildOutputLines, SplitsReadsIntoLines) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;  // the last one is followed by the end when `ends`
    bool ends;
    std::vector<std::string> lines;
    std::string left;
  };
  const std::string huge(64 * 1024, 'x');
  const std::vector<Case> cases = {
      {"LF ends", {"a\nbb\n"}, false, {"a", "bb"}, ""},
      {"CR LF ends", {"a\r\nb\r\n"}, false, {"a", "b"}, ""},
      {"empty lines kept", {"\n\r\n"}, false, {"", ""}, ""},
      {"lone CR inside a line kept", {"a\rb\n"}, false, {"a\rb"}, ""},
      {"line cut between reads", {"{\"ev", "ent\":1}\nnext"}, false, {"{\"event\":1}"}, "next"},
      {"CR LF cut between reads", {"a\r", "\nb"}, false, {"a"}, "b"},
      {"unended rest given at the end", {"a\nrest"}, true, {"a", "rest"}, ""},
      {"nothing left at the end", {"a\n"}, true, {"a"}, ""},
      {"a line at the limit goes out whole", {huge}, false, {huge}, ""},
      {"just under the limit waits", {huge.substr(1)}, false, {}, huge.substr(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string pending;
    std::vector<ChildOutput> out;
    for (size_t i = 0; i < c.reads.size(); ++i) {
      pending += c.reads[i];
      TakeChildLines(7, ChildOutput::Kind::kErrLine, pending, c.ends && i + 1 == c.reads.size(),
                     out);
    }
    std::vector<std::string> lines;
    for (const ChildOutput& o : out) {
      EXPECT_EQ(o.id, 7);
      EXPECT_EQ(o.kind, ChildOutput::Kind::kErrLine);
      lines.push_back(o.text);
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(pending, c.left);
  }
}

}  // namespace
}  // namespace t42rm
