#include "clients/httpc.h"

#include <httplib.h>
#include <re2/re2.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "clients/timings.h"
#include "platform/dial.h"
#include "util/crypto.h"
#include "util/random.h"
#include "util/text.h"

namespace {

using Clock = std::chrono::steady_clock;

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "host:port" for messages and the Host header; IPv6 hosts in brackets.
std::string hostPort(const std::string& host, int port, bool omitPort80) {
  // A host with a colon is taken as IPv6 and bracketed, e.g. ::1 and 8080 give [::1]:8080.
  std::string h = contains(host, ":") ? "[" + host + "]" : host;
  if (omitPort80 && port == 80) return h;
  return h + ":" + std::to_string(port);
}

// friendlyNetErr recognises this text by its Client.Timeout and deadline words.
std::string timeoutText() { return "request canceled: Client.Timeout exceeded (deadline)"; }

// Cuts the client's socket once the deadline has passed, repeating until the exchange
// ends (the socket may not exist yet at the first try). The HTTP library's own read
// time-out applies per read, so a camera that trickles bytes needs this.
class Watchdog {
 public:
  // The members are declared before thread_, so the mutex, condition and flag exist when the
  // thread starts.
  Watchdog(httplib::Client& cli, Clock::time_point deadline)
      : thread_([this, &cli, deadline] {
          std::unique_lock lock(mu_);
          // Returns at once when the exchange ended before the deadline; only a late exchange gets
          // stopped.
          if (cv_.wait_until(lock, deadline, [this] { return done_; })) return;
          while (!done_) {
            // The lock is released around stop so the destructor can set done_ meanwhile.
            lock.unlock();
            cli.stop();
            lock.lock();
            cv_.wait_for(lock, clientlimits::kWatchdogRepeat, [this] { return done_; });
          }
        }) {}
  // Sets done_, wakes and joins the thread, so cli is never touched after the Watchdog is gone.
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace

digestState parseDigest(std::string_view header) {
  static const RE2 kParam(R"re((\w+)=("[^"]*"|[^,\s]*))re");
  digestState d;
  // Drops the six-letter scheme name; a shorter header leaves nothing to parse.
  std::string_view rest = trimSpace(header.size() > 6 ? header.substr(6) : std::string_view());
  re2::StringPiece input(rest.data(), rest.size());
  std::string name;
  std::string value;
  // FindAndConsume skips separators to the next name=value; a quoted value may hold commas, e.g.
  // qop="auth,auth-int". Names are lower-cased and unknown ones ignored.
  while (RE2::FindAndConsume(&input, kParam, &name, &value)) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    std::string key = lowerASCII(name);
    if (key == "realm") d.realm = value;
    else if (key == "nonce") d.nonce = value;
    else if (key == "opaque") d.opaque = value;
    else if (key == "qop") d.qop = value;
    else if (key == "algorithm") d.algorithm = value;
    if (input.empty()) break;
  }
  return d;
}

std::string newCnonce() { return hexLower(randomBytes(8)); }

std::string md5hex(std::string_view s) { return hashHex(Hash::kMD5, s); }

std::string buildDigestHeader(digestState& d, std::string_view user, std::string_view pass,
                              std::string_view method, std::string_view uri, DigestHash hash,
                              std::string_view cnonceText) {
  // Counts up before each use, so each header built from one challenge carries a new nc.
  d.nc++;
  std::string cnonce(cnonceText);
  std::string alg = upperASCII(d.algorithm);
  bool sess = endsWith(alg, "-SESS");
  std::string base = sess ? alg.substr(0, alg.size() - 5) : alg;
  Hash h = Hash::kMD5;
  // SHA-256 and the -sess step are used only with kAsChallenged; otherwise MD5 without -sess.
  if (hash == DigestHash::kAsChallenged && base == "SHA-256") h = Hash::kSHA256;
  auto H = [h](std::string_view s) { return hashHex(h, s); };

  std::string u(user);
  std::string ha1 = H(u + ":" + d.realm + ":" + std::string(pass));
  if (sess && hash == DigestHash::kAsChallenged) ha1 = H(ha1 + ":" + d.nonce + ":" + cnonce);
  std::string ha2 = H(std::string(method) + ":" + std::string(uri));
  char ncText[9];
  // Eight lower-case hex digits, e.g. nc 10 gives 0000000a.
  std::snprintf(ncText, sizeof ncText, "%08x", static_cast<unsigned>(d.nc));
  // Any qop containing auth, such as "auth,auth-int", is answered with qop=auth.
  bool qop = contains(d.qop, "auth");
  std::string response = qop ? H(ha1 + ":" + d.nonce + ":" + ncText + ":" + cnonce + ":auth:" + ha2)
                             : H(ha1 + ":" + d.nonce + ":" + ha2);

  std::string out = "Digest username=\"" + u + "\", realm=\"" + d.realm + "\", nonce=\"" +
                    d.nonce + "\", uri=\"" + std::string(uri) + "\", response=\"" + response +
                    "\"";
  if (!d.opaque.empty()) out += ", opaque=\"" + d.opaque + "\"";
  if (qop) out += std::string(", qop=auth, nc=") + ncText + ", cnonce=\"" + cnonce + "\"";
  if (!d.algorithm.empty()) out += ", algorithm=" + d.algorithm;
  return out;
}

Error friendlyNetErr(const Error& err) {
  const std::string& m = err.message;
  // These match the texts httpExchange produces for an expired deadline and a connect time-out;
  // unmatched errors pass through unchanged.
  if (contains(m, "Client.Timeout") || contains(m, "i/o timeout") || contains(m, "deadline")) {
    return Error::plain("no reply (camera not reachable)");
  }
  if (contains(m, "refused")) return Error::plain("connection refused");
  if (contains(m, "unreachable") || contains(m, "no route")) {
    return Error::plain("network unreachable");
  }
  return err;
}

bool tcpOpen(const std::string& host, int port, std::chrono::milliseconds timeout) {
  // tcpDial yields an empty text on success; a port of 0 or less means 80.
  return tcpDial(host, port > 0 ? port : 80, timeout).empty();
}

std::optional<HttpURL> parseHttpURL(std::string_view url) {
  if (!startsWithNoCase(url, "http://")) return std::nullopt;
  std::string_view rest = url.substr(7);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
    authority = authority.substr(at + 1);
  }
  HttpURL out;
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else {
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      // A second colon outside brackets is rejected.
      if (authority.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
      portText = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
    }
    out.host = std::string(authority);
  }
  if (out.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    int port = 0;
    for (char c : portText) {
      // Checking before the multiply keeps the value at most 655359, so int cannot overflow.
      if (c < '0' || c > '9' || port > 65535) return std::nullopt;
      port = port * 10 + (c - '0');
    }
    if (port <= 0 || port > 65535) return std::nullopt;
    out.port = port;
  }
  tail = tail.substr(0, tail.find('#'));
  if (tail.empty() || tail.front() != '/') {
    out.pathQuery = "/" + std::string(tail);
  } else {
    out.pathQuery = std::string(tail);
  }
  return out;
}

Result<HttpReply> httpExchange(const std::string& host, int port, const HttpRequest& rq,
                               size_t bodyCap, Clock::time_point deadline) {
  auto remaining = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  // A deadline already passed fails before any connection.
  if (remaining.count() <= 0) return fail(timeoutText());

  httplib::Client cli(host, port);
  // One connection per request, redirects not followed (Location is handed back), and the path
  // sent as given, as callers escape it.
  cli.set_keep_alive(false);
  cli.set_follow_location(false);
  cli.set_url_encode(false);
  // Each phase may use all remaining time; the Watchdog enforces the total.
  cli.set_connection_timeout(remaining);
  cli.set_read_timeout(remaining);
  cli.set_write_timeout(remaining);

  httplib::Request req;
  req.method = rq.method;
  req.path = rq.pathQuery;
  req.headers.emplace("Host", hostPort(host, port, true));
  if (!rq.contentType.empty()) req.headers.emplace("Content-Type", rq.contentType);
  for (const auto& [name, value] : rq.headers) req.headers.emplace(name, value);
  if (rq.body) req.body = *rq.body;

  HttpReply out;
  bool capped = false;
  bool late = false;
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    if (Clock::now() >= deadline) {
      late = true;
      return false;
    }
    // room never underflows since the body stays at most bodyCap; e.g. cap 10, 8 held, a 5-byte
    // chunk appends 2 and stops the transfer as capped.
    size_t room = bodyCap - out.body.size();
    out.body.append(data, std::min(n, room));
    if (n > room) {
      capped = true;
      return false;
    }
    return true;
  };

  httplib::Response res;
  httplib::Error err = httplib::Error::Success;
  bool ok;
  {
    // Scoped so the watchdog thread is joined right after send, before cli is used again.
    Watchdog dog(cli, deadline);
    ok = cli.send(req, res, err);
  }
  // A failure after the deadline counts as a time-out unless it came from the cap; a capped reply
  // with a status goes on and returns a truncated body.
  if (late || (!ok && !capped && Clock::now() >= deadline)) return fail(timeoutText());
  if (!ok && res.status <= 0) {
    std::string where = hostPort(host, port, false);
    switch (err) {
      case httplib::Error::ConnectionTimeout:
        return fail("dial tcp " + where + ": i/o timeout");
      case httplib::Error::Connection: {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The camera is dialled again for the rest of the time only to learn the system's reason;
        // an empty reason means that dial now succeeded.
        std::string reason = left.count() > 0 ? tcpDial(host, port, left) : "i/o timeout";
        if (reason.empty()) return fail("could not connect to " + where);
        return fail("dial tcp " + where + ": connect: " + reason);
      }
      case httplib::Error::Read: return fail("connection to " + where + " closed without a reply");
      case httplib::Error::Write: return fail("could not send the request to " + where);
      default: return fail("request to " + where + " failed: " + httplib::to_string(err));
    }
  }
  // The body was gathered by the receiver, not into res.body.
  out.status = res.status;
  // Every WWW-Authenticate header is kept, as a camera may offer several schemes.
  size_t n = res.get_header_value_count("WWW-Authenticate");
  for (size_t i = 0; i < n; ++i) {
    out.wwwAuthenticate.push_back(res.get_header_value("WWW-Authenticate", i));
  }
  out.location = res.get_header_value("Location");
  return out;
}

webClient::webClient(std::string host, int port, std::string user, std::string pass,
                     std::chrono::milliseconds timeout)
    : host_(std::move(host)),
      port_(port > 0 ? port : 80),
      user_(std::move(user)),
      pass_(std::move(pass)),
      timeout_(timeout) {
  // The base names the port unless it is 80; only then is an IPv6 host bracketed.
  base_ = "http://" + (port_ == 80 ? host_ : hostPort(host_, port_, false));
}

webClient newWebClient(std::string host, int port, std::string user, std::string pass,
                       std::chrono::milliseconds timeout) {
  return webClient(std::move(host), port, std::move(user), std::move(pass), timeout);
}

std::string webClient::digestAuth(std::string_view method, std::string_view uri) {
  // No stored challenge gives no header; each header gets a fresh cnonce.
  if (!digest_) return {};
  return buildDigestHeader(*digest_, user_, pass_, method, uri, DigestHash::kAsChallenged,
                           newCnonce());
}

void webClient::setPassword(std::string pass) {
  pass_ = std::move(pass);
  // The digest state was built for the old password, so it is dropped; the next request carries no
  // digest header.
  digest_.reset();
}

Result<HttpReply> webClient::sendOnce(std::string_view method, std::string_view path,
                                      std::string_view contentType,
                                      std::optional<std::string_view> body) {
  HttpRequest req;
  req.method = std::string(method);
  req.pathQuery = std::string(path);
  req.contentType = std::string(contentType);
  if (body) req.body = std::string(*body);
  // With no username no Authorization is sent; a stored digest challenge wins over Basic, and a
  // first request carries neither.
  if (!user_.empty()) {
    if (digest_) {
      req.headers.emplace_back("Authorization", digestAuth(method, path));
    } else if (basic_) {
      req.headers.emplace_back("Authorization", "Basic " + base64Encode(user_ + ":" + pass_));
    }
  }
  // Each attempt gets a full timeout_ of its own.
  return httpExchange(host_, port_, req, clientlimits::kWebBodyCap, Clock::now() + timeout_);
}

Result<webClient::Reply> webClient::Do(std::string_view method, std::string_view path,
                                       std::string_view contentType,
                                       std::optional<std::string_view> body) {
  auto reply = sendOnce(method, path, contentType, body);
  if (!reply) return fail(friendlyNetErr(reply.error()));
  // One retry only: a digest challenge, preferred even when listed after Basic, is stored and
  // answered; otherwise Basic is tried once per client. A 401 after the retry is returned as an
  // error.
  if (reply->status == 401 && !user_.empty()) {
    const auto& challenges = reply->wwwAuthenticate;
    auto digest = std::find_if(challenges.begin(), challenges.end(), [](const std::string& v) {
      return startsWithNoCase(v, "digest");
    });
    bool again = false;
    if (digest != challenges.end()) {
      digest_ = parseDigest(*digest);
      again = true;
    } else if (!challenges.empty() && !basic_) {
      basic_ = true;
      again = true;
    }
    if (again) {
      reply = sendOnce(method, path, contentType, body);
      if (!reply) return fail(friendlyNetErr(reply.error()));
    }
  }
  // Any status of 300 or above becomes an HTTP error with status and body, redirects included.
  if (reply->status >= 300) return fail(Error::http(reply->status, reply->body));
  return Reply{reply->status, std::move(reply->body)};
}
