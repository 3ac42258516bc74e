/*
 * Writers that fill an httplib response for the API. Error and plain-OK bodies are JSON objects
 * built here, and JSON is serialised by toJSONText.
 */
#include "shell/http_io.h"

#include "util/json.h"

void writeJSON(httplib::Response& res, const nlohmann::ordered_json& value) {
  res.status = 200;
  res.set_content(toJSONText(value) + "\n", "application/json");
}

void writeErr(httplib::Response& res, int status, const std::string& message) {
  nlohmann::ordered_json body;
  body["error"] = message;
  res.status = status;
  res.set_content(toJSONText(body) + "\n", "application/json");
}

void writeNoContent(httplib::Response& res) {
  res.status = 204;
  // A 204 reply carries no content, so any body set earlier is dropped.
  res.body.clear();
}

void writeOK(httplib::Response& res) {
  nlohmann::ordered_json body;
  body["ok"] = true;
  writeJSON(res, body);
}
