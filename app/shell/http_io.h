// Reply writers shared by every API handler, and the handler signature.
#pragma once

#include <httplib.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

class App;

using Handler = std::function<void(App&, const httplib::Request&, httplib::Response&)>;

// 200, application/json, the value as HTML-safe JSON and a line feed.
void writeJSON(httplib::Response& res, const nlohmann::ordered_json& value);
// `status`, application/json, {"error": message} and a line feed.
void writeErr(httplib::Response& res, int status, const std::string& message);
// 204 without a body.
void writeNoContent(httplib::Response& res);
// The action replies' {"ok": true}.
void writeOK(httplib::Response& res);
