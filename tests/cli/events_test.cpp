// The event schema: every event survives the trip writer -> reader, the port
// tag goes where a reader of the batch's lines expects it, text that is not
// UTF-8 still makes a line that parses, and the README documents exactly the
// events and fields the tool writes.
#include "cli/views/events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace t42rm::cli::events {
namespace {

// One of each event with every field set (optional ones too), so that a
// field the reader drops or renames changes the second line.
std::vector<AnyEvent> OneOfEach() {
  return {
      Begin{"/dev/ttyUSB0", "fw.qlb", "firmware", 1703936, 208, 5, 4, 1},
      StartFrameSent{"channel", 32768},
      Staged{"boot", 65536, 8192, 7, 6, 1, "5b45acd3"},
      Block{5, 40960, false, true, std::string("0badcafe"), 6, 192},
      Warning{"the device sent a frame of unknown code 0x1002"},
      Finished{0, "bf1a5c5c", 193, 1, 234.104},
      Failed{4, "no answer from the device for 30 s after block 12 of 192"},
      Note{"waiting for ports"},
      Summary{true, 12, 1, 4, 4502.25, {"/dev/ttyUSB2", "b\"c"}, {}},
      Device{kRecordSchema, "2026-12-12T21:30:05Z", "/dev/ttyUSB0",
             "/dev/serial/by-id/usb-FTDI-A1", "A1", "fw.qlb", "/srv/fw.qlb", 1703936, "6e0c5d2a",
             "firmware", "done", 0, "", 234.104, 5, 188, 1, std::string("bf1a5c5c"),
             "2026-12-12T21:26:11.000Z", "2026-12-12T21:30:05.104Z", "1.1.0.1", "bench-pc",
             "line3", "Ann", "20261212T212611Z-0badcafe", "left", "SN-0001",
             std::string(64, 'a'), 2, true},
      SimulatorVerdict{true, "image received, CRC matches"},
  };
}

std::vector<std::string> KeysOf(const std::string& line) {
  std::vector<std::string> keys;
  const Json object = Json::parse(line);
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

TEST(EventSchema, EveryEventSurvivesTheRoundTrip) {
  const auto schema = Schema();
  const auto all = OneOfEach();
  ASSERT_EQ(all.size(), schema.size()) << "a sample for every event of the schema";
  for (size_t i = 0; i < all.size(); ++i) {
    const std::string line = Line(all[i]);
    SCOPED_TRACE(line);
    const auto back = ParseLine(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(NameOf(back->event), schema[i].name);
    EXPECT_FALSE(back->portTag);
    EXPECT_EQ(Line(back->event), line);
    // "event" first, then the fields in the schema's order, each present.
    std::vector<std::string> expected{"event"};
    expected.insert(expected.end(), schema[i].fields.begin(), schema[i].fields.end());
    EXPECT_EQ(KeysOf(line), expected);
  }
}

TEST(EventSchema, FlashEventsReadBackTyped) {
  const auto e = ParseFlashEvent(Line(Block{5, 40960, false, true, std::string("0badcafe"), 6, 192}));
  ASSERT_TRUE(e);
  const auto& b = std::get<Block>(*e);
  EXPECT_EQ(b.index, 5u);
  EXPECT_EQ(b.offset, 40960u);
  EXPECT_TRUE(b.repeat);
  EXPECT_EQ(b.crc, "0badcafe");
  EXPECT_EQ(b.expected, 192u);
  // The parent's own events are not a child's.
  EXPECT_FALSE(ParseFlashEvent(Line(Note{"x"})));
  EXPECT_FALSE(ParseFlashEvent(Line(Device{})));
}

TEST(EventSchema, ExactLinesOfTheCommonEvents) {
  const std::pair<AnyEvent, std::string> cases[] = {
      {Block{0, 0, true, false, std::nullopt, 1, 3},
       R"({"event":"block","index":0,"offset":0,"blank":true,"repeat":false,"done":1,"expected":3})"},
      {Finished{0, "bf1a5c5c", 3, 0, 2.0004},
       R"({"event":"finished","exit":0,"crc":"bf1a5c5c","blocks_sent":3,"repeats":0,"seconds":2.0})"},
      {Failed{2, "C:\\a \"b\"\n\x01"},
       R"({"event":"failed","exit":2,"message":"C:\\a \"b\"\n\u0001"})"},
      {Finished{0, "", 0, 0, std::numeric_limits<double>::infinity()},
       R"({"event":"finished","exit":0,"crc":"","blocks_sent":0,"repeats":0,"seconds":null})"},
  };
  for (const auto& [event, text] : cases) EXPECT_EQ(Line(event), text);
}

TEST(EventSchema, PortTagGoesFirstUnlessTheEventNamesItsPort) {
  const std::string tagged = Line(Warning{"w"}, "/dev/ttyUSB1");
  EXPECT_EQ(tagged, R"({"port":"/dev/ttyUSB1","event":"warning","message":"w"})");
  const auto back = ParseLine(tagged);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->portTag, "/dev/ttyUSB1");
  EXPECT_EQ(Line(back->event, back->portTag), tagged);
  // begin carries the child's own port: the tag adds nothing.
  const Begin begin{"/dev/ttyUSB1", "fw.qlb", "firmware", 1, 1, 1, 1, 0};
  EXPECT_EQ(Line(begin, "/dev/ttyUSB1"), Line(begin));
  EXPECT_FALSE(ParseLine(Line(begin))->portTag);
}

TEST(EventSchema, RefusesWhatIsNotAnEvent) {
  const char* bad[] = {
      "",
      "not json",
      "{",
      R"({"event":"block","index":1)",
      R"({"event":"block",})",
      R"({"event":"block"} trailing)",
      R"([1,2])",
      R"({"index":1})",                            // no event name
      R"({"event":7})",                            // not a name
      R"({"event":"no_such_event"})",              // not of the schema
      R"({"event":"block","index":"five"})",       // a field of the wrong type
      R"({"event":"failed","message":["a"]})",
      "{\"event\":\"warning\",\"message\":\"ctrl\x01\"}",  // raw control byte
      "{\"event\":\"warning\",\"message\":\"\xff\"}",      // not UTF-8
  };
  for (const char* text : bad) {
    EXPECT_FALSE(ParseLine(text)) << text;
    EXPECT_FALSE(ParseFlashEvent(text)) << text;
  }
  // Fields left out keep their defaults; unknown ones are ignored.
  const auto e = ParseFlashEvent(R"(  {"event":"failed","exit":4,"later_field":1}  )");
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<Failed>(*e).exit, 4);
  EXPECT_EQ(std::get<Failed>(*e).message, "");
  EXPECT_EQ(std::get<Warning>(*ParseFlashEvent(R"({"event":"warning","message":"\u00e9\u0041"})"))
                .message,
            "\xc3\xa9" "A");
}

// A file name in another encoding must not make the line unreadable: each
// byte that is not part of valid UTF-8 becomes U+FFFD, valid text passes.
TEST(EventSchema, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string r = "\xef\xbf\xbd";
  const Case cases[] = {
      {"valid two-byte", "caf\xc3\xa9.qlb", "caf\xc3\xa9.qlb"},
      {"valid four-byte", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
      {"latin-1", "\xe9t\xe9.qlb", r + "t" + r + ".qlb"},
      {"overlong slash", "\xc0\xaf", r + r},
      {"surrogate", "\xed\xa0\x80", r + r + r},
      {"above U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
      {"cut at the end", "a\xe2\x82", "a" + r + r},
      {"lone continuation", "\x80x", r + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = Line(Begin{c.in, c.in, "firmware", 0, 0, 0, 0, 0}, c.in);
    const auto back = ParseFlashEvent(line);
    ASSERT_TRUE(back) << line;
    EXPECT_EQ(std::get<Begin>(*back).image, c.out);
    EXPECT_EQ(std::get<Begin>(*back).port, c.out);
    const auto summary = ParseLine(Line(Summary{false, 0, 0, 0, 0, {c.in}, {}}, c.in));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->portTag, c.out);
    EXPECT_EQ(std::get<Summary>(summary->event).failedPorts.at(0), c.out);
  }
}

// The README's table of events ("| `name` | `field`, `field` |") against the
// schema, both ways.
TEST(EventSchema, ReadmeListsExactlyTheSchema) {
  std::ifstream in(T42RM_SOURCE_DIR "/README.md");
  ASSERT_TRUE(in) << "README.md";
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const std::string begin = "<!-- events: begin -->";
  const std::string end = "<!-- events: end -->";
  const size_t from = readme.find(begin);
  const size_t to = readme.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const std::string table = readme.substr(from, to - from);

  std::map<std::string, std::set<std::string>> documented;
  const std::regex row(R"(^\| `([a-z_0-9]+)` \|([^|]*)\|)");
  const std::regex field("`([a-z_0-9]+)`");
  std::istringstream lines(table);
  for (std::string l; std::getline(lines, l);) {
    std::smatch m;
    if (!std::regex_search(l, m, row)) continue;
    auto& fields = documented[m[1]];
    const std::string cell = m[2];
    for (std::sregex_iterator it(cell.begin(), cell.end(), field), e; it != e; ++it)
      fields.insert((*it)[1]);
  }
  std::map<std::string, std::set<std::string>> schema;
  for (const auto& e : Schema()) schema[e.name] = {e.fields.begin(), e.fields.end()};
  EXPECT_EQ(documented, schema);
}

}  // namespace
}  // namespace t42rm::cli::events
