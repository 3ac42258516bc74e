// The cameras' web side: one HTTP server per port in use, bound to the wildcard address,
// that hands each request to the camera owning the address and port it was sent to
// (the first camera in fleet order that is up there, as on a LAN where several cameras
// share a factory address). It speaks ONVIF, ISAPI or Dahua CGI by the camera's family
// and counts simultaneous requests per camera and overall.
#pragma once

#include "fleet.h"
#include "http_auth.h"

#include <map>
#include <memory>
#include <string>
#include <thread>


namespace camsim {

class HttpService {
 public:
  explicit HttpService(Fleet& fleet);
  ~HttpService();
  // Binds every HTTP port of the fleet; returns "" or the first error.
  std::string start();
  void stop();

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  Fleet& fleet_;
  HttpAuth auth_;  // guarded by fleet_.mu
  std::map<int, std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
};

}  // namespace camsim
