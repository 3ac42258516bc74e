// JSON text as the API writes it: compact, HTML-safe (<, > and & inside strings become
// \u003c, \u003e and \u0026), invalid UTF-8 replaced by U+FFFD, never throwing.
// Object member order is the order of the json value: nlohmann::json sorts keys,
// nlohmann::ordered_json keeps insertion (field) order.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

std::string toJSONText(const nlohmann::ordered_json& value);

// Parses `text`; a malformed or empty text gives a discarded value (is_discarded()).
nlohmann::json parseJSONLenient(const std::string& text);

// The member of `obj` whose key equals `key` ignoring ASCII letter case, or nullptr.
const nlohmann::json* memberNoCase(const nlohmann::json& obj, std::string_view key);
