// Reads back one flat JSON object, as JsonLine writes them: string, number,
// true/false/null values; an array of strings is kept as its items. Nested
// objects are refused. Used to read the event lines of child processes and
// the record file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace t42rm::cli {

class JsonObject {
 public:
  // None when text is not one flat JSON object (trailing blanks allowed).
  static std::optional<JsonObject> Parse(std::string_view text);

  bool Has(const std::string& key) const { return values_.count(key) != 0; }
  // The string value, or the number as written; fallback if absent.
  std::string Str(const std::string& key, const std::string& fallback = {}) const;
  // A number (or a numeric string) as an integer; fallback if absent or not one.
  int64_t Int(const std::string& key, int64_t fallback = 0) const;
  double Real(const std::string& key, double fallback = 0) const;
  bool Bool(const std::string& key, bool fallback = false) const;
  std::vector<std::string> List(const std::string& key) const;

 private:
  struct Value {
    enum class Kind { kString, kNumber, kBool, kNull, kList } kind = Kind::kNull;
    std::string text;
    std::vector<std::string> items;
  };
  std::map<std::string, Value> values_;
};

}  // namespace t42rm::cli
