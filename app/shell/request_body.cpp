/*
 * Reads values from a request body parsed once at construction. Each getter looks its key up with
 * memberNoCase, then checks the JSON type and falls back to the zero value on a mismatch. Nested
 * objects come back as another RequestBody, so the same rules apply at every depth.
 */
#include "shell/request_body.h"

#include <cmath>
#include <limits>

#include "util/json.h"

namespace {

// An integral JSON number as an integer; nullopt for anything else.
std::optional<long long> asInteger(const nlohmann::json& v) {
  // JSON floats with no fractional part are accepted: 3.0 gives 3, while 3.5, NaN and infinity
  // give nullopt.
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The 9e18 bound keeps the cast below the long long maximum of about 9.22e18.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18) {
      return static_cast<long long>(d);
    }
  }
  return std::nullopt;
}

}  // namespace

RequestBody::RequestBody(const std::string& body) : value_(parseJSONLenient(body)) {}

const nlohmann::json* RequestBody::member(std::string_view key) const {
  return memberNoCase(value_, key);
}

std::string RequestBody::text(std::string_view key) const {
  const nlohmann::json* v = member(key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

long long RequestBody::integer(std::string_view key) const {
  const nlohmann::json* v = member(key);
  // A missing key and a non-integral value both read as 0, so a caller cannot tell them apart from
  // a real 0.
  return v ? asInteger(*v).value_or(0) : 0;
}

bool RequestBody::boolean(std::string_view key) const {
  const nlohmann::json* v = member(key);
  // Only a JSON true gives true. "true", 1 and a missing key all read as false.
  return v && v->is_boolean() && v->get<bool>();
}

std::vector<int> RequestBody::integers(std::string_view key) const {
  std::vector<int> out;
  const nlohmann::json* v = member(key);
  if (!v || !v->is_array()) return out;
  for (const nlohmann::json& item : *v) {
    auto n = asInteger(item);
    // One bad item voids the list: [1, "x", 3] reads as empty, and so does [1, 3e10], which is out
    // of int range.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) {
      return {};  // a list that does not decode as a whole reads as empty
    }
    out.push_back(static_cast<int>(*n));
  }
  return out;
}

RequestBody RequestBody::object(std::string_view key) const {
  const nlohmann::json* v = member(key);
  // A missing or non-object member becomes a body holding JSON null, whose valid() is false.
  return RequestBody(FromValue{}, v && v->is_object() ? *v : nlohmann::json());
}
