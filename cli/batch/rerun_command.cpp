/*
 * WithoutPortOptions strips the port and summary options from the run's arguments. RerunCommand
 * puts the remaining ports back after the program and command word, and ShellQuote quotes each
 * word so the joined line pastes into a POSIX shell as the same arguments.
 */
#include "cli/batch/rerun_command.h"

#include <algorithm>

namespace t42rm::cli {

std::string ShellQuote(const std::string& word) {
  static const std::string kPlain =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_@%+=:,./-";
  // An empty word is quoted as '' so that it stays an argument.
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string quoted = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Inside single quotes only the quote itself is special, so it becomes close, escaped quote,
      // reopen: it's gives 'it'\''s'.
      quoted.append("'\\''");
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::vector<std::string> WithoutPortOptions(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  bool afterDashes = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The summary too: the run again would replace this run's summary with
    // its own.
    if (!afterDashes && (a == "--port" || a == "--ports" || a == "--summary")) {
      ++i;  // and its value
      continue;
    }
    if (!afterDashes && (a.rfind("--port=", 0) == 0 || a.rfind("--ports=", 0) == 0 ||
                         a.rfind("--summary=", 0) == 0))
      continue;
    // After "--" every word is an operand, so a file named --port is kept.
    if (a == "--") afterDashes = true;
    kept.push_back(a);
  }
  return kept;
}

std::string RerunCommand(const std::vector<std::string>& words, const std::vector<std::string>& ports) {
  std::vector<std::string> portWords;
  std::string list;
  for (const auto& p : ports) {
    // --ports would split this name at its comma. For ports {A, "x,y", B} the words are --ports
    // A,B --port x,y.
    if (p.find(',') != std::string::npos) {
      portWords.insert(portWords.end(), {"--port", p});
    } else {
      if (!list.empty()) list.push_back(',');
      list.append(p);
    }
  }
  if (!list.empty()) portWords.insert(portWords.begin(), {"--ports", list});
  std::vector<std::string> all = words;
  // After the program and its command word.
  const size_t at = std::min<size_t>(all.size(), 2);
  all.insert(all.begin() + static_cast<std::ptrdiff_t>(at), portWords.begin(), portWords.end());
  std::string text;
  for (const auto& w : all) {
    if (!text.empty()) text.push_back(' ');
    text.append(ShellQuote(w));
  }
  return text;
}

}  // namespace t42rm::cli
