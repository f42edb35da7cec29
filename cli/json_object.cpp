/*
 * Parses one line of flat JSON into a key-to-value map and reads the values back with a fallback
 * for each missing or unsuitable entry. A private Reader holds a cursor over the text, and each of
 * its steps skips whitespace before looking. Parse drives the Reader through one object; each
 * value keeps its kind, its text as written and, for arrays, its string items. The getters then
 * convert that text on demand, so a number is only checked for syntax when parsed and only turned
 * into an int64_t or double when read.
 */
#include "cli/json_object.h"

#include <cctype>
#include <cstdlib>

namespace t42rm::cli {
namespace {

// Every read method moves i_ forward past what it accepts; after a failed read the cursor is left
// wherever the check stopped.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  void Blanks() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool Eat(char c) {
    Blanks();
    if (i_ < s_.size() && s_[i_] == c) {
      ++i_;
      return true;
    }
    return false;
  }
  bool Peek(char c) {
    Blanks();
    return i_ < s_.size() && s_[i_] == c;
  }
  bool AtEnd() {
    Blanks();
    return i_ == s_.size();
  }
  bool Word(std::string_view w) {
    Blanks();
    if (s_.substr(i_, w.size()) != w) return false;
    i_ += w.size();
    return true;
  }

  // A string after its opening quote; \uXXXX is written as UTF-8.
  std::optional<std::string> String() {
    if (!Eat('"')) return std::nullopt;
    std::string out;
    while (i_ < s_.size()) {
      const char c = s_[i_++];
      if (c == '"') return out;
      // A raw control character inside a string is refused; only its escaped form is accepted.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) return std::nullopt;
      const char e = s_[i_++];
      switch (e) {
        case '"': case '\\': case '/': out += e; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (i_ + 4 > s_.size()) return std::nullopt;
          unsigned code = 0;
          for (int k = 0; k < 4; ++k) {
            const char h = s_[i_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return std::nullopt;
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                         ? h - '0'
                                                         : (std::tolower(h) - 'a' + 10));
          }
          if (code < 0x80) {
            out += static_cast<char>(code);
          } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
          } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default: return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> Number() {
    Blanks();
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    // digits marks the first position after an optional sign, so a later '-' (as in 1e-3) is taken
    // but a second leading one is not.
    const size_t digits = i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) ||
                              s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E' || s_[i_] == '+' ||
                              (s_[i_] == '-' && i_ > digits)))
      ++i_;
    // Nothing number-like after the sign, as with a misspelled word such as nul, means no value.
    if (i_ == digits) return std::nullopt;
    const std::string text(s_.substr(start, i_ - start));
    char* end = nullptr;
    // strtod must consume the whole scanned text, so "1e" or "1.2.3" is refused even though its
    // characters were accepted above.
    std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return text;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

std::optional<JsonObject> JsonObject::Parse(std::string_view text) {
  Reader r(text);
  JsonObject obj;
  if (!r.Eat('{')) return std::nullopt;
  if (!r.Eat('}')) {
    do {
      auto key = r.String();
      if (!key || !r.Eat(':')) return std::nullopt;
      Value v;
      // Peek leaves the quote in place for String to eat.
      if (r.Peek('"')) {
        auto s = r.String();
        if (!s) return std::nullopt;
        v = {Value::Kind::kString, *s, {}};
      } else if (r.Eat('[')) {
        v.kind = Value::Kind::kList;
        if (!r.Eat(']')) {
          do {
            // Array items must be strings; a number or boolean inside an array makes the whole
            // line fail.
            auto item = r.String();
            if (!item) return std::nullopt;
            v.items.push_back(*item);
          } while (r.Eat(','));
          if (!r.Eat(']')) return std::nullopt;
        }
      } else if (r.Word("true")) {
        v = {Value::Kind::kBool, "true", {}};
      } else if (r.Word("false")) {
        v = {Value::Kind::kBool, "false", {}};
      } else if (r.Word("null")) {
        v.kind = Value::Kind::kNull;
      } else {
        auto n = r.Number();
        if (!n) return std::nullopt;
        v = {Value::Kind::kNumber, *n, {}};
      }
      // A repeated key keeps the value written last.
      obj.values_[*key] = std::move(v);
    } while (r.Eat(','));
    if (!r.Eat('}')) return std::nullopt;
  }
  // Only whitespace may follow the closing brace.
  if (!r.AtEnd()) return std::nullopt;
  return obj;
}

std::string JsonObject::Str(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  if (it == values_.end()) return fallback;
  const Value& v = it->second;
  // A boolean, null or array gives the fallback.
  return v.kind == Value::Kind::kString || v.kind == Value::Kind::kNumber ? v.text : fallback;
}

int64_t JsonObject::Int(const std::string& key, int64_t fallback) const {
  auto it = values_.find(key);
  // Null and array values have empty text, so they fall back here too.
  if (it == values_.end() || it->second.kind == Value::Kind::kBool || it->second.text.empty())
    return fallback;
  const std::string& t = it->second.text;
  char* end = nullptr;
  const long long v = std::strtoll(t.c_str(), &end, 10);
  // The whole text must be a base-10 integer: the number 2.5 gives the fallback, while the string
  // "42" gives 42.
  return end == t.c_str() + t.size() ? v : fallback;
}

double JsonObject::Real(const std::string& key, double fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || it->second.kind == Value::Kind::kBool || it->second.text.empty())
    return fallback;
  const std::string& t = it->second.text;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() ? v : fallback;
}

bool JsonObject::Bool(const std::string& key, bool fallback) const {
  auto it = values_.find(key);
  // Only a true boolean counts; the string "true" gives the fallback.
  if (it == values_.end() || it->second.kind != Value::Kind::kBool) return fallback;
  return it->second.text == "true";
}

std::vector<std::string> JsonObject::List(const std::string& key) const {
  auto it = values_.find(key);
  // A key that holds no array gives its empty items list.
  return it == values_.end() ? std::vector<std::string>{} : it->second.items;
}

}  // namespace t42rm::cli
