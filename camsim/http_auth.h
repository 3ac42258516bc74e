// HTTP login checking as camera firmware does it: digest (MD5, MD5-sess, SHA-256, with
// or without qop) with per-camera nonces that go stale, an opaque value on Dahua
// firmware and nonce-count checking; basic on basic-only cameras. Wrong logins count
// towards the camera's lockout. Call everything with Fleet::mu held.
#pragma once

#include "fleet.h"

#include <httplib.h>

#include <map>
#include <string>

namespace camsim {

enum class Login {
  ok,
  challenge,  // no or stale credentials: answer 401 with the challenge
  wrong,      // wrong credentials (counted): answer 401 with a fresh challenge
  locked,     // the account is locked
  stale,      // right credentials on a used-up nonce: answer 401 with stale=TRUE
};

class HttpAuth {
 public:
  // Checks the Authorization header of `req` against the camera's user and password
  // with the camera's scheme (ONVIF's HTTP digest is always plain MD5: onvifMD5).
  Login check(Fleet& fleet, Camera& c, const httplib::Request& req, bool onvifMD5 = false);
  // Adds the WWW-Authenticate header of a 401 for the camera.
  void challenge(Camera& c, httplib::Response& res, bool stale = false, bool onvifMD5 = false);

 private:
  struct Nonce {
    int camera;
    Clock::time_point issued;
    unsigned long lastNc = 0;
  };
  std::map<std::string, Nonce> nonces_;
};

std::string realmOf(const Camera& c);
// The camera's own opaque value (Dahua firmware sends one).
std::string opaqueOf(const Camera& c);

}  // namespace camsim
