// The Windows resource script and the template tables every other view is
// built from must not drift apart: the script is read here as the resource
// compiler reads it (its statements, their default styles) and compared
// control by control with app/dialog_template.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/dialog_template.h"

namespace t42rm::app {
namespace {

// T42RM_SOURCE_DIR must expand to a string literal, since it is joined to the path by literal
// concatenation; SetUp stops a test when the script cannot be opened.
const std::string kScript = T42RM_SOURCE_DIR "/app/win32/t42rm-upgrade-gui.rc";
const std::string kHeader = T42RM_SOURCE_DIR "/app/win32/resource.h";

// Strips spaces, tabs and carriage returns from both ends, so a CRLF line read by getline loses
// its '\r'; a blank string becomes empty.
std::string Trim(std::string s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// Splits at commas outside quotes; quoted arguments keep their quotes.
std::vector<std::string> SplitArgs(const std::string& s) {
  // Starts with one empty argument, so an empty input yields one empty argument and a trailing
  // comma leaves an empty last one. For example `"a,b", 1,` gives {"\"a,b\"", "1", ""}; ReadScript
  // drops that empty one before joining a continuation line.
  std::vector<std::string> out(1);
  bool quoted = false;
  for (char ch : s) {
    // A doubled quote inside a string toggles twice, so the comma test still sees the text as
    // quoted.
    if (ch == '"') quoted = !quoted;
    if (ch == ',' && !quoted) {
      out.emplace_back();
    } else {
      out.back() += ch;
    }
  }
  for (std::string& a : out) a = Trim(a);
  return out;
}

// Drops the outer quotes and turns each doubled quote into one, so "Say ""hi""" in the script
// becomes Say "hi"; text without both outer quotes is returned as it is.
std::string Unquote(const std::string& s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return s;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    out += s[i];
    if (s[i] == '"' && s[i + 1] == '"') ++i;  // "" is a quote
  }
  return out;
}

// One control statement: its keyword and its raw arguments, quotes kept, gathered over
// continuation lines.
struct RcControl {
  std::string keyword;
  std::vector<std::string> args;
};

struct RcDialog {
  std::vector<std::string> header;  // x, y, width, height
  std::string style, exStyle, caption, font;
  std::vector<RcControl> controls;
};

struct RcScript {
  std::map<std::string, RcDialog> dialogs;  // by name
  std::map<std::string, std::string> strings;
  std::map<std::string, std::string> values;  // "IDR_MAINFRAME ICON" -> file, FILEVERSION -> ...
};

// Only these seven keywords start a control; inside a dialog any other line is joined to the
// previous control as a continuation.
bool IsControlKeyword(const std::string& w) {
  static const char* const kKeywords[] = {"PUSHBUTTON", "DEFPUSHBUTTON", "EDITTEXT", "COMBOBOX",
                                          "CONTROL",    "LTEXT",         "ICON"};
  for (const char* k : kKeywords)
    if (w == k) return true;
  return false;
}

std::string FirstWord(const std::string& line) { return line.substr(0, line.find_first_of(" \t")); }
std::string Rest(const std::string& line) {
  const auto space = line.find_first_of(" \t");
  return space == std::string::npos ? "" : Trim(line.substr(space));
}

// Reads line by line. depth counts BEGIN and END, which must stand on lines of their own. At depth
// 0 a line opens a block or sets a dialog option. Inside a block a line is a control or a string
// entry; dialog and block name the open top-level block.
RcScript ReadScript(const std::string& path) {
  std::ifstream in(path);
  RcScript rc;
  std::string line, block, dialog;
  int depth = 0;
  while (std::getline(in, line)) {
    line = Trim(line);
    // Comment and preprocessor lines are skipped whole; a comment after code on the same line is
    // kept as part of it.
    if (line.empty() || line.rfind("//", 0) == 0 || line[0] == '#') continue;
    const std::string word = FirstWord(line);
    if (line == "BEGIN") {
      ++depth;
      continue;
    }
    if (line == "END") {
      // Only the END that closes the outermost block clears the names, since VERSIONINFO nests
      // further BEGIN and END blocks.
      if (--depth == 0) block.clear(), dialog.clear();
      continue;
    }
    if (depth == 0) {
      std::istringstream words(line);
      std::string name, kind;
      words >> name >> kind;
      if (kind == "DIALOGEX") {
        dialog = name;
        // The header is everything after the keyword: "IDD_ABOUTBOX DIALOGEX 0, 0, 170, 62" gives
        // {"0", "0", "170", "62"}.
        rc.dialogs[name].header = SplitArgs(Trim(line.substr(line.find("DIALOGEX") + 8)));
      } else if (name == "STRINGTABLE" || kind == "VERSIONINFO") {
        block = name;
      } else if (!dialog.empty() && name == "STYLE") {
        rc.dialogs[dialog].style = Rest(line);
      } else if (!dialog.empty() && name == "EXSTYLE") {
        rc.dialogs[dialog].exStyle = Rest(line);
      } else if (!dialog.empty() && name == "CAPTION") {
        rc.dialogs[dialog].caption = Unquote(Rest(line));
      } else if (!dialog.empty() && name == "FONT") {
        rc.dialogs[dialog].font = Rest(line);
      } else if (kind == "ICON") {
        // A top-level icon resource, such as IDR_MAINFRAME ICON "x.ico", is stored under the key
        // "IDR_MAINFRAME ICON" with the file name unquoted.
        rc.values[name + " ICON"] = Unquote(Trim(line.substr(line.find("ICON") + 4)));
      } else if (block == "VS_VERSION_INFO" && (name == "FILEVERSION" || name == "PRODUCTVERSION")) {
        // These lines lie between the VERSIONINFO header and its BEGIN; the value is kept as
        // written, for example "1,2,3,4".
        rc.values[name] = Rest(line);
      }
      continue;
    }
    if (!dialog.empty()) {
      RcDialog& d = rc.dialogs[dialog];
      if (IsControlKeyword(word)) {
        d.controls.push_back({word, SplitArgs(Rest(line))});
      } else if (!d.controls.empty()) {  // continuation of the statement
        std::vector<std::string> more = SplitArgs(line);
        std::vector<std::string>& args = d.controls.back().args;
        // Keeps a trailing comma of the previous line from leaving an empty argument in the middle
        // of the joined list.
        if (!args.empty() && args.back().empty()) args.pop_back();  // the line ended in a comma
        args.insert(args.end(), more.begin(), more.end());
      }
    } else if (block == "STRINGTABLE") {
      // A string-table entry maps its ID word to its unquoted text.
      rc.strings[word] = Unquote(Rest(line));
    }
  }
  return rc;
}

std::map<std::string, int> ReadDefines(const std::string& path) {
  // These three names come from the Windows headers, not from resource.h, so they are seeded here.
  std::map<std::string, int> ids{{"IDOK", 1}, {"IDCANCEL", 2}, {"IDC_STATIC", -1}};
  std::ifstream in(path);
  std::string directive, name;
  int value;
  while (in >> directive) {
    if (directive == "#define" && in >> name >> value) ids[name] = value;
  }
  return ids;
}

struct Styles {
  uint32_t bits = 0;
  std::vector<std::string> others;  // tokens without a counterpart in the table
};

// Adds "A | B | NOT C" to the default style bits of a statement.
Styles ParseStyles(const std::string& text, uint32_t defaults) {
  // Maps the resource compiler's style names to the template's bits. Any other token goes to
  // others, so the caller can check that it expected it.
  static const std::map<std::string, uint32_t> kBits{
      {"WS_TABSTOP", kStyleTabStop},       {"WS_GROUP", kStyleGroup},
      {"WS_DISABLED", kStyleDisabled},     {"WS_BORDER", kStyleBorder},
      {"ES_READONLY", kStyleReadOnly},     {"ES_AUTOHSCROLL", kStyleAutoHScroll},
      {"CBS_DROPDOWN", kStyleDropDown},    {"WS_VSCROLL", kStyleVScroll},
      {"SS_NOPREFIX", kStyleNoPrefix},     {"BS_DEFPUSHBUTTON", kStyleDefPushButton}};
  // Starting from the defaults lets NOT clear one of them: for PUSHBUTTON the default is the tab
  // stop, and "NOT WS_TABSTOP" leaves 0.
  Styles s{defaults, {}};
  std::istringstream in(text);
  std::string token;
  bool negate = false;
  while (in >> token) {
    if (token == "|") continue;
    if (token == "NOT") {
      negate = true;
      continue;
    }
    // The table has a hidden bit, not a visible one, so plain WS_VISIBLE adds nothing and only NOT
    // WS_VISIBLE sets kStyleHidden.
    if (token == "WS_VISIBLE") {
      if (negate) s.bits |= kStyleHidden;
    } else if (const auto it = kBits.find(token); it != kBits.end()) {
      if (negate) {
        s.bits &= ~it->second;
      } else {
        s.bits |= it->second;
      }
    } else {
      s.others.push_back(token);
    }
    // NOT applies only to the token right after it.
    negate = false;
  }
  return s;
}

struct ParsedControl {
  ControlKind kind;
  std::string text;
  int id = 0;
  DluRect rect;
  Styles styles;
};

int Number(const std::string& s, const std::map<std::string, int>& ids) {
  // A symbolic ID comes from the defines; anything else goes to std::stoi, which throws on a name
  // that is not defined.
  if (const auto it = ids.find(s); it != ids.end()) return it->second;
  return std::stoi(s);
}

// One statement as the resource compiler expands it.
ParsedControl Expand(const RcControl& c, const std::map<std::string, int>& ids) {
  // Argument positions follow each statement. PUSHBUTTON, LTEXT and ICON take text or icon, then
  // id, then rect at 2, then style at 6. EDITTEXT and COMBOBOX take id, then rect at 1, then style
  // at 5. CONTROL takes text, id, class, style, then rect at 4.
  const std::vector<std::string>& a = c.args;
  auto rect = [&](size_t from) {
    return DluRect{std::stoi(a.at(from)), std::stoi(a.at(from + 1)), std::stoi(a.at(from + 2)),
                   std::stoi(a.at(from + 3))};
  };
  auto style = [&](size_t at, uint32_t defaults) {
    return ParseStyles(a.size() > at ? a[at] : "", defaults);
  };
  ParsedControl p{};
  if (c.keyword == "PUSHBUTTON" || c.keyword == "DEFPUSHBUTTON") {
    // DEFPUSHBUTTON gets the default push button bit as well as the tab stop by default.
    const uint32_t def = kStyleTabStop | (c.keyword == "DEFPUSHBUTTON" ? uint32_t{kStyleDefPushButton} : 0u);
    p = {ControlKind::kPushButton, Unquote(a.at(0)), Number(a.at(1), ids), rect(2), style(6, def)};
  } else if (c.keyword == "EDITTEXT") {
    // EDITTEXT defaults to a tab stop with a border. COMBOBOX has no defaults, and LTEXT defaults
    // to the group bit.
    p = {ControlKind::kEdit, "", Number(a.at(0), ids), rect(1), style(5, kStyleTabStop | kStyleBorder)};
  } else if (c.keyword == "COMBOBOX") {
    p = {ControlKind::kComboBox, "", Number(a.at(0), ids), rect(1), style(5, 0)};
  } else if (c.keyword == "LTEXT") {
    p = {ControlKind::kStaticText, Unquote(a.at(0)), Number(a.at(1), ids), rect(2),
         style(6, kStyleGroup)};
  } else if (c.keyword == "ICON") {
    // The text names the icon resource; the picture has no text of its own.
    EXPECT_EQ(Number(a.at(0), ids), IDR_MAINFRAME);
    p = {ControlKind::kIcon, "", Number(a.at(1), ids), rect(2), style(6, 0)};
  } else if (c.keyword == "CONTROL" && Unquote(a.at(2)) == "Static") {
    // The icon written out in full (an ICON statement loses its size in windres).
    EXPECT_EQ(Number(a.at(0), ids), IDR_MAINFRAME);
    // Parsed with no defaults. SS_ICON and WS_CHILD must be present, and they are then removed,
    // because they make the control an icon rather than being bits of the table.
    p = {ControlKind::kIcon, "", Number(a.at(1), ids), rect(4), ParseStyles(a.at(3), 0)};
    auto& o = p.styles.others;
    for (const char* own : {"SS_ICON", "WS_CHILD"}) {
      const auto it = std::find(o.begin(), o.end(), own);
      EXPECT_NE(it, o.end()) << own;
      if (it != o.end()) o.erase(it);
    }
  } else if (c.keyword == "CONTROL") {
    // Any other CONTROL must be a Button; BS_AUTORADIOBUTTON is required and removed like the
    // icon's own styles.
    EXPECT_EQ(Unquote(a.at(2)), "Button");
    p = {ControlKind::kAutoRadioButton, Unquote(a.at(0)), Number(a.at(1), ids), rect(4),
         ParseStyles(a.at(3), 0)};
    // The class style that makes it an auto radio button.
    auto& o = p.styles.others;
    const auto it = std::find(o.begin(), o.end(), "BS_AUTORADIOBUTTON");
    EXPECT_NE(it, o.end());
    if (it != o.end()) o.erase(it);
  }
  return p;
}

class ResourceScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test reads both files afresh in SetUp.
    ASSERT_TRUE(std::ifstream(kScript).good()) << kScript;
    rc_ = ReadScript(kScript);
    ids_ = ReadDefines(kHeader);
  }

  // Compares a dialog of the script with its table, control by control.
  void ExpectSameDialog(const std::string& name, const DialogTemplate& t) {
    SCOPED_TRACE(name);
    // ids_.at throws when the dialog's name is not defined in the header, which fails the test.
    ASSERT_EQ(ids_.at(name), t.id);
    ASSERT_TRUE(rc_.dialogs.count(name));
    const RcDialog& d = rc_.dialogs.at(name);
    // Only width and height are compared; the dialog's position in the header is not checked.
    ASSERT_EQ(d.header.size(), 4u);
    EXPECT_EQ(std::stoi(d.header[2]), t.width);
    EXPECT_EQ(std::stoi(d.header[3]), t.height);
    EXPECT_EQ(d.caption, t.caption);
    // The script must write the font as the size, a comma and space, then the quoted name: size 8
    // and name X must appear as 8, "X".
    EXPECT_EQ(d.font, std::to_string(t.fontPointSize) + ", \"" + std::string(t.fontName) + "\"");
    // Parsed with no defaults, so any mapped control bit in the dialog style makes the check below
    // fail. Window-level tokens land in others and are checked by substring instead.
    const Styles style = ParseStyles(d.style, 0);
    for (const char* s : {"DS_MODALFRAME", "DS_SETFONT", "WS_POPUP", "WS_CAPTION", "WS_SYSMENU"})
      EXPECT_NE(d.style.find(s), std::string::npos) << s;
    // The substring catches WS_MINIMIZEBOX and WS_MAXIMIZEBOX, as well as any other token
    // containing BOX.
    EXPECT_EQ(d.style.find("BOX"), std::string::npos) << "no minimise or maximise box";
    EXPECT_EQ(d.style.find("WS_VISIBLE") != std::string::npos, t.visibleAtCreation);
    EXPECT_EQ(d.exStyle.find("WS_EX_APPWINDOW") != std::string::npos, t.appWindow);
    EXPECT_EQ(style.bits, 0u);

    // Controls are paired by index, so the script must list them in the table's order.
    ASSERT_EQ(d.controls.size(), t.controls.size());
    for (size_t i = 0; i < t.controls.size(); ++i) {
      const ControlTemplate& want = t.controls[i];
      SCOPED_TRACE("control " + std::to_string(i) + " (" + std::to_string(want.id) + ")");
      const ParsedControl got = Expand(d.controls[i], ids_);
      EXPECT_EQ(got.id, want.id);
      EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(want.kind));
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.rect.x, want.rect.x);
      EXPECT_EQ(got.rect.y, want.rect.y);
      EXPECT_EQ(got.rect.width, want.rect.width);
      EXPECT_EQ(got.rect.height, want.rect.height);
      EXPECT_EQ(got.styles.bits, want.styles);
      // The message is built only when the expectation fails, so others[0] is read only when
      // others is not empty.
      EXPECT_TRUE(got.styles.others.empty()) << "style not in the table: " << got.styles.others[0];
    }
  }

  RcScript rc_;
  std::map<std::string, int> ids_;
};

TEST_F(ResourceScript, MainDialogMatchesTheTemplateTable) {
  ExpectSameDialog("IDD_QLBLOADER_DIALOG", MainDialogTemplate());
}

TEST_F(ResourceScript, AboutBoxMatchesTheTemplateTable) {
  ExpectSameDialog("IDD_ABOUTBOX", AboutDialogTemplate());
}

TEST_F(ResourceScript, IdsStringIconAndVersionMatch) {
  const std::pair<const char*, int> ids[] = {
      {"IDD_ABOUTBOX", IDD_ABOUTBOX}, {"IDS_ABOUTBOX", IDS_ABOUTBOX},
      {"IDD_QLBLOADER_DIALOG", IDD_QLBLOADER_DIALOG}, {"IDR_MAINFRAME", IDR_MAINFRAME},
      {"IDC_PATH", IDC_PATH}, {"IDC_LOAD", IDC_LOAD}, {"IDC_UPGRADE", IDC_UPGRADE},
      {"IDC_RADIO1", IDC_RADIO1}, {"IDC_CONNECT", IDC_CONNECT}, {"IDC_PORT", IDC_PORT},
      {"IDC_RADIO2", IDC_RADIO2}, {"IDC_RADIO3", IDC_RADIO3}, {"IDC_RADIO4", IDC_RADIO4}};
  for (const auto& [name, value] : ids) {
    ASSERT_TRUE(ids_.count(name)) << name;
    EXPECT_EQ(ids_.at(name), value) << name;
  }
  // The additions are made at run time, not by the template: their IDs must
  // not collide with the script's.
  for (const ControlTemplate& a : MainDialogAdditions())
    for (const auto& [name, value] : ids_) EXPECT_NE(a.id, value) << name;

  // operator[] inserts an empty string for a missing entry, so a missing entry shows up as a
  // mismatch.
  EXPECT_EQ(rc_.strings["IDS_ABOUTBOX"], kAboutMenuText);
  EXPECT_FALSE(rc_.values["IDR_MAINFRAME ICON"].empty());
  std::string dotted(kVersionText);
  for (char& ch : dotted)
    if (ch == '.') ch = ',';
  EXPECT_EQ(rc_.values["FILEVERSION"], dotted);
  EXPECT_EQ(rc_.values["PRODUCTVERSION"], dotted);
}

}  // namespace
}  // namespace t42rm::app
