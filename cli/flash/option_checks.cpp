/*
 * Checks option values and writes the plain-words errors for them. Timeouts and repeat limits are
 * parsed from text and bounded by the limits in the header. Unknown command and option errors
 * suggest the nearest name through a case-insensitive edit distance.
 */
#include "cli/flash/option_checks.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace t42rm::cli {
namespace {

// tolower gets an unsigned char because passing a negative char is undefined.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Levenshtein distance kept in a single row: row[j] is the distance from a's first i letters to
// b's first j. For example, "flsh" against "flash" gives 1.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal holds the previous row's value at j-1, which the substitution step needs before
    // row[j-1] is overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three terms are deletion, insertion and substitution (free when the letters match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// Every comparison with nan is false, so nan fails; inf fails the upper bound.
bool IsValidTimeoutSeconds(double seconds) {
  // Written so that nan fails too.
  return seconds >= kMinTimeoutSeconds && seconds <= kMaxTimeoutSeconds;
}

std::optional<double> ParseTimeoutSeconds(std::string_view text) {
  // Plain decimal notation only: strtod would also take "nan", "inf" and hex.
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) {
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' ||
               c == '+' || c == '-';
      }))
    return std::nullopt;
  // strtod needs a terminated string, and a string_view gives no such promise.
  const std::string copy(text);
  char* end = nullptr;
  // Cleared so that any ERANGE comes from this call.
  errno = 0;
  const double value = std::strtod(copy.c_str(), &end);
  // Refuses partly read text ("1.2.3" or a lone "-"), underflow or overflow ("1e-400", "1e999")
  // and anything outside the limits.
  if (end != copy.c_str() + copy.size() || errno == ERANGE || !IsValidTimeoutSeconds(value))
    return std::nullopt;
  return value;
}

std::string TimeoutError(std::string_view text) {
  return "--timeout: '" + std::string(text) + "' is not a number of seconds between " +
         TimeoutText(kMinTimeoutSeconds) + " and " + TimeoutText(kMaxTimeoutSeconds);
}

std::string TimeoutText(double seconds) {
  char text[32];
  // to_chars without a precision writes the shortest text that reads back to the same double: 0.1
  // gives "0.1" and 30 gives "30".
  const auto r = std::to_chars(text, text + sizeof text, seconds);
  return std::string(text, r.ptr);
}

std::optional<int> ParseRepeatLimit(std::string_view text) {
  // At most four digits, so atoi cannot overflow. Leading zeros pass ("0005" is 5), and "0" fails
  // the range check below.
  if (text.empty() || text.size() > 4 ||
      !std::all_of(text.begin(), text.end(),
                   [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }))
    return std::nullopt;
  const int value = std::atoi(std::string(text).c_str());
  if (value < 1 || value > kMaxRepeatLimit) return std::nullopt;
  return value;
}

std::string RepeatLimitError(std::string_view text) {
  return "--repeat-limit: '" + std::string(text) + "' is not a whole number between 1 and " +
         std::to_string(kMaxRepeatLimit);
}

std::optional<UpgradeMode> ParseModeName(std::string_view text) {
  const std::string name = Lower(text);
  for (const ModeWords& w : kModeWords)
    if (w.name == name) return w.mode;
  return std::nullopt;
}

std::string ModeError(std::string_view text) {
  return "--mode: '" + std::string(text) + "' is not a mode; use one of " + ModeNameList(", ");
}

std::string ModeNameList(std::string_view separator) {
  std::string list;
  for (const ModeWords& w : kModeWords)
    list += (list.empty() ? "" : std::string(separator)) + std::string(w.name);
  return list;
}

std::optional<std::string> NearestName(std::string_view typed,
                                       std::span<const std::string> candidates) {
  std::optional<std::string> best;
  size_t bestDistance = 0;
  for (const std::string& c : candidates) {
    const size_t d = EditDistance(Lower(typed), Lower(c));
    // Strict less-than: on a tie the earlier candidate is kept.
    if (!best || d < bestDistance) {
      best = c;
      bestDistance = d;
    }
  }
  // Accepts at most 2 edits and needs twice the distance to be shorter than the longer name.
  // "flsh" and "flash" give 1, and 2 < 5 is accepted; "ab" and "xy" give 2, and 4 ≥ 2 is refused.
  // No candidates also gives none.
  if (!best || bestDistance > 2 || bestDistance * 2 >= std::max(typed.size(), best->size()))
    return std::nullopt;
  return best;
}

std::string UnknownCommandError(std::string_view typed, std::span<const std::string> commands) {
  std::string s = "unknown command '" + std::string(typed) + "'";
  if (const auto near = NearestName(typed, commands)) return s + "; did you mean '" + *near + "'?";
  s += "; the commands are";
  // With no near name, every command is listed instead.
  for (size_t i = 0; i < commands.size(); ++i) s += (i ? ", " : " ") + commands[i];
  return s;
}

std::string UnknownOptionError(std::string_view command, std::string_view typed,
                               std::span<const std::string> options) {
  std::string s = (command.empty() ? "" : std::string(command) + ": ") + "unknown option '" +
                  std::string(typed) + "'";
  if (const auto near = NearestName(typed, options)) s += "; did you mean '" + *near + "'?";
  return s;
}

}  // namespace t42rm::cli
