/*
 * Serialises JSON for the API and reads request bodies without throwing.
 */
#include "util/json.h"

#include "util/text.h"

std::string toJSONText(const nlohmann::ordered_json& value) {
  // -1 means no indentation, ensure_ascii is false, and the replace handler turns invalid UTF-8
  // into U+FFFD.
  std::string raw = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(raw.size() + 16);
  // <, > and & can only occur inside strings in dumped JSON, so escaping them
  // everywhere is exact.
  for (char c : raw) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

nlohmann::json parseJSONLenient(const std::string& text) {
  // Without exceptions, a parse error returns a discarded value.
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

const nlohmann::json* memberNoCase(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  // An exact key wins first; otherwise the first case-insensitive match in the object's sorted key
  // order is returned.
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalsNoCase(it.key(), key)) {
      return &*it;
    }
  }
  return nullptr;
}
