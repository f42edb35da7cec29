// A JSON line of the tool's output read as a script would read it: fields by
// name, a fallback when one is absent or of another type. For the end-to-end
// tests, which check what the user's scripts get, not the tool's own schema.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace t42rm::clitest {

class JsonFields {
 public:
  // None when text is not one JSON object.
  static std::optional<JsonFields> Parse(std::string_view text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;
    return JsonFields(std::move(j));
  }

  bool Has(const std::string& key) const { return j_.contains(key); }
  // The string, or a number as written.
  std::string Str(const std::string& key, const std::string& fallback = {}) const {
    const auto it = j_.find(key);
    if (it == j_.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    return it->is_number() ? it->dump() : fallback;
  }
  int64_t Int(const std::string& key, int64_t fallback = 0) const {
    const auto it = j_.find(key);
    return it != j_.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
  }
  double Real(const std::string& key, double fallback = 0) const {
    const auto it = j_.find(key);
    return it != j_.end() && it->is_number() ? it->get<double>() : fallback;
  }
  bool Bool(const std::string& key, bool fallback = false) const {
    const auto it = j_.find(key);
    return it != j_.end() && it->is_boolean() ? it->get<bool>() : fallback;
  }
  std::vector<std::string> List(const std::string& key) const {
    const auto it = j_.find(key);
    return it != j_.end() && it->is_array() ? it->get<std::vector<std::string>>()
                                            : std::vector<std::string>{};
  }

 private:
  explicit JsonFields(nlohmann::json j) : j_(std::move(j)) {}
  nlohmann::json j_;
};

}  // namespace t42rm::clitest
