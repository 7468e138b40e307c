// Reading what the library writes as JSON Lines (the journal) the way a JSON reader does, so that a
// test never passes on a line that only looks like JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quendal_test {

// Each line of `text` parsed; a line that is no JSON object is kept as null, which no member
// lookup matches.
inline std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    nlohmann::json r = nlohmann::json::parse(text.substr(from, end - from), nullptr, false);
    out.push_back(r.is_object() ? r : nlohmann::json());
    from = end + 1;
  }
  return out;
}

// Member `name` of a record as text: a string as it is, a number in decimal, "" when absent or of
// another kind.
inline std::string json_member(const nlohmann::json& record, const std::string& name) {
  if (!record.is_object() || !record.contains(name)) return "";
  const nlohmann::json& v = record[name];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  return "";
}

// The same, of one line.
inline std::string json_member(const std::string& line, const std::string& name) {
  return json_member(nlohmann::json::parse(line, nullptr, false), name);
}

}  // namespace quendal_test
