/*
 * Runs one httplib server per distinct HTTP port in the fleet and sends each request to the camera
 * that owns the local address and port it arrived on. handle() finds the owner under Fleet::mu and
 * releases the lock for the delay and any hostile reply. It then locks again and dispatches by
 * path and family. ActiveRequest keeps per-camera and fleet-wide concurrency counts across the
 * unlocked wait.
 */
#include "http_service.h"

#include "http_device.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>

#include <cstdio>
#include <ctime>
#include <set>
#include <thread>

namespace camsim {

namespace {

constexpr size_t kHugeBytes = 12u << 20;  // far over every client cap
// Trickle sends one byte every 200 ms, about 300 bytes before the body ends.
constexpr int kTrickleSeconds = 60;

// Counts a request as active on its camera and overall while it is handled.
class ActiveRequest {
 public:
  ActiveRequest(Fleet& f, int camera) : f_(f), camera_(camera) {
    std::lock_guard lk(f_.mu);
    Camera& c = f_.cams[static_cast<size_t>(camera_)];
    ++c.httpRequests;
    // The peak only rises: with two requests in flight, a third makes httpActive 3 and lifts
    // httpMaxActive to 3 if it was lower.
    c.httpMaxActive = std::max(c.httpMaxActive, ++c.httpActive);
    f_.maxHttpActive = std::max(f_.maxHttpActive, ++f_.httpActive);
    f_.changed();
  }
  ~ActiveRequest() {
    std::lock_guard lk(f_.mu);
    --f_.cams[static_cast<size_t>(camera_)].httpActive;
    --f_.httpActive;
    f_.changed();
  }

 private:
  Fleet& f_;
  int camera_;
};

bool hostileReply(Hostile h, const httplib::Request& req, httplib::Response& res) {
  switch (h) {
    case Hostile::none:
      return false;
    case Hostile::huge:
      res.set_content_provider(
          kHugeBytes, "application/xml",
          [](size_t offset, size_t length, httplib::DataSink& sink) {
            std::string chunk(std::min<size_t>(length, 64 * 1024), 'A');
            if (offset == 0) chunk.replace(0, 6, "<?xml ");
            return sink.write(chunk.data(), chunk.size());
          });
      return true;
    case Hostile::trickle: {
      // The start time sits in a shared_ptr so every call of the copied provider measures from the
      // same moment.
      auto start = std::make_shared<Clock::time_point>(Clock::now());
      res.set_chunked_content_provider("application/xml", [start](size_t, httplib::DataSink& sink) {
        if (Clock::now() - *start > std::chrono::seconds(kTrickleSeconds)) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return sink.write("<", 1);
      });
      return true;
    }
    case Hostile::malformed:
      res.set_content("<?xml version=\"1.0\"?><ResponseStatus><statusCode>1<statusString>OK</status"
                      "<Fault><Value>&#xZZ;<<<>>&&</Envelope",
                      "application/xml");
      return true;
    case Hostile::redirect:
      res.status = 302;
      // The number is how many redirected parameters arrived plus one. The first hop gives
      // ?redirected=1 and every later hop ?redirected=2, so a client that follows redirects never
      // stops.
      res.set_header("Location", req.path + "?redirected=" + std::to_string(req.get_param_value_count("redirected") + 1));
      return true;
  }
  return false;
}

}  // namespace

std::string utcText(double epoch, const char* format) {
  std::time_t t = static_cast<std::time_t>(epoch);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

int zoneOffsetSeconds(const std::string& tz) {
  size_t i = tz.find_first_of("+-");
  if (i == std::string::npos) return 0;
  int sign = tz[i] == '-' ? 1 : -1;  // POSIX: a minus sign means east of Greenwich
  int h = 0, m = 0, s = 0;
  // Missing fields stay 0: IST-5:30 gives 19800 and EST+5 gives -18000.
  std::sscanf(tz.c_str() + i + 1, "%d:%d:%d", &h, &m, &s);
  return sign * (h * 3600 + m * 60 + s);
}

std::optional<double> parseDateTime(const std::string& text) {
  std::tm tm{};
  int y, mo, d, h, mi, s;
  char sep;
  // Any one character may separate date and time, and text after the seconds is ignored.
  if (std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d", &y, &mo, &d, &sep, &h, &mi, &s) != 7) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<double>(timegm(&tm));
}

std::string maskFromPrefix(int prefix) {
  if (prefix < 0 || prefix > 32) return "";
  // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. 24 gives
  // 0xffffff00, printed as 255.255.255.0.
  uint32_t m = prefix == 0 ? 0 : 0xffffffffu << (32 - prefix);
  in_addr a{htonl(m)};
  char buf[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

HttpService::HttpService(Fleet& fleet) : fleet_(fleet) {}
HttpService::~HttpService() { stop(); }

std::string HttpService::start() {
  std::set<int> ports;
  {
    std::lock_guard lk(fleet_.mu);
    for (auto& c : fleet_.cams) ports.insert(c.httpPort);
  }
  for (int port : ports) {
    auto server = std::make_unique<httplib::Server>();
    // Each port's 24 workers bound how many requests to its cameras run at once, including ones
    // sleeping in httpDelayMs or trickling.
    server->new_task_queue = [] { return new httplib::ThreadPool(24); };
    server->set_keep_alive_max_count(1);
    server->set_payload_max_length(1 << 20);
    auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Put(".*", handler);
    server->Delete(".*", handler);
    // One listening socket stands for every camera on this port, where real devices each
    // have their own queue: the library's backlog of 5 would drop the SYNs of a PC that
    // connects to many cameras at once (a second lost to the retransmission each).
    int listenFd = -1;
    server->set_socket_options([&listenFd](int fd) {
      httplib::default_socket_options(fd);
      listenFd = fd;
    });
    if (!server->bind_to_port("0.0.0.0", port)) return "cannot listen on HTTP port " + std::to_string(port);
    ::listen(listenFd, SOMAXCONN);
    httplib::Server* s = server.get();
    // listen_after_bind blocks, so each server runs on its own thread. servers_ owns the object
    // the raw pointer refers to.
    threads_.emplace_back([s] { s->listen_after_bind(); });
    servers_[port] = std::move(server);
  }
  return "";
}

void HttpService::stop() {
  for (auto& [port, s] : servers_) s->stop();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void HttpService::handle(const httplib::Request& req, httplib::Response& res) {
  int camera = -1, delayMs = 0;
  Hostile hostile = Hostile::none;
  {
    std::lock_guard lk(fleet_.mu);
    if (Camera* c = fleet_.owner(req.local_addr, req.local_port, Clock::now())) {
      camera = c->index;
      delayMs = c->httpDelayMs;
      hostile = c->hostile;
    }
  }
  if (camera < 0) {  // only without --iface: nobody is up at this address
    res.status = 503;
    return;
  }
  ActiveRequest active(fleet_, camera);
  if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
  if (hostileReply(hostile, req, res)) return;

  // The request stays with the camera found above, by index, even if that camera moved while
  // unlocked.
  std::lock_guard lk(fleet_.mu);
  Camera& c = fleet_.cams[static_cast<size_t>(camera)];
  HttpContext x{fleet_, auth_, c, req, res};
  const std::string& p = req.path;
  // /onvif/ works for every family. Other Dahua paths get Dahua's plain-text 400; everything else
  // gets a 404 page.
  if (p.rfind("/onvif/", 0) == 0) onvifService(x);
  else if (c.family == Family::hik && (p.rfind("/ISAPI/", 0) == 0 || p.rfind("/SDK/", 0) == 0)) isapiService(x);
  else if (c.family == Family::dahua && p.rfind("/cgi-bin/", 0) == 0) dahuaService(x);
  else if (c.family == Family::dahua) {
    res.status = 400;
    res.set_content("Error\r\nBad Request!\r\n", "text/plain");
  } else {
    res.status = 404;
    res.set_content("<html><body>404 Not Found</body></html>", "text/html");
  }
}

}  // namespace camsim
