// Lenient reading of API request bodies: keys match without regard to letter case,
// unknown keys are ignored, and a missing, malformed or mistyped value reads as the zero
// value (empty text, 0, false, empty list). Never throws.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

class RequestBody {
 public:
  explicit RequestBody(const std::string& body);

  // False when the body was not a JSON object.
  bool valid() const { return value_.is_object(); }

  std::string text(std::string_view key) const;
  long long integer(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::vector<int> integers(std::string_view key) const;
  RequestBody object(std::string_view key) const;

 private:
  struct FromValue {};
  RequestBody(FromValue, nlohmann::json value) : value_(std::move(value)) {}
  const nlohmann::json* member(std::string_view key) const;
  nlohmann::json value_;
};
