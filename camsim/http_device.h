// The per-protocol web services of a simulated camera. Each handler runs with Fleet::mu
// held, reads and changes the camera, and fills the response.
#pragma once

#include "fleet.h"
#include "http_auth.h"

#include <httplib.h>

#include <string>

namespace camsim {

struct HttpContext {
  Fleet& fleet;
  HttpAuth& auth;
  Camera& cam;
  const httplib::Request& req;
  httplib::Response& res;
};

void onvifService(HttpContext& x);  // /onvif/device_service
void isapiService(HttpContext& x);  // /ISAPI/..., /SDK/... (Hikvision family)
void dahuaService(HttpContext& x);  // /cgi-bin/... (Dahua family)

// Camera time helpers shared by the services.
std::string utcText(double epoch, const char* format);  // strftime in UTC
// Seconds east of UTC of a POSIX zone text such as CST-8 or IST-5:30 (0 when unknown).
int zoneOffsetSeconds(const std::string& tz);
// Seconds since the epoch of "YYYY-MM-DD?HH:MM:SS" read as UTC; nullopt when malformed.
std::optional<double> parseDateTime(const std::string& text);
std::string maskFromPrefix(int prefix);

}  // namespace camsim
