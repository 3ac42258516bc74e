#include "http_service.h"

#include <httplib.h>

namespace camsim {

HttpService::HttpService(Fleet& fleet) : fleet_(fleet) {}
HttpService::~HttpService() { stop(); }
std::string HttpService::start() { return ""; }
void HttpService::stop() {
  for (auto& [port, s] : servers_) s->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace camsim
