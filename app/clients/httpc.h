// The small HTTP client that talks to cameras: one fresh TCP connection per request, no
// proxy, the caller's time-out as the limit of the whole exchange, capped reply bodies,
// and HTTP digest (MD5, MD5-sess, SHA-256) or basic authentication learned from the
// camera's first 401. Also the pieces the SOAP client shares: the challenge parser, the
// digest header builder, the translation of network errors and the port test.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

// A parsed digest challenge and how many Authorization headers were built from it.
struct digestState {
  std::string realm;
  std::string nonce;
  std::string opaque;
  std::string qop;        // as sent, e.g. "auth" or "auth,auth-int"
  std::string algorithm;  // as sent, in the camera's letter case
  int nc = 0;
};

// Parses one "WWW-Authenticate" value that begins with the word Digest (any case).
digestState parseDigest(std::string_view header);

// 32 lower-case hexadecimal digits of the MD5 digest of `s`.
std::string md5hex(std::string_view s);

enum class DigestHash {
  kAsChallenged,  // SHA-256 when the challenge names it, MD5 otherwise; -sess honoured
  kMD5Only,       // always MD5 and the plain HA1 (the SOAP client's form)
};

// The Authorization value for one request built from `d`; increments d.nc and uses the
// client nonce `cnonce` (callers make a new one per request).
std::string buildDigestHeader(digestState& d, std::string_view user, std::string_view pass,
                              std::string_view method, std::string_view uri, DigestHash hash,
                              std::string_view cnonce);

// A new client nonce: 8 random bytes as 16 lower-case hexadecimal digits.
std::string newCnonce();

// The error to show for a network failure: "no reply (camera not reachable)",
// "connection refused", "network unreachable", or the error unchanged.
Error friendlyNetErr(const Error& err);

// True when a TCP connection to host:port (port <= 0 means 80) opens within `timeout`.
bool tcpOpen(const std::string& host, int port, std::chrono::milliseconds timeout);

// An http:// URL split into its parts; nullopt for any other scheme or a malformed URL.
struct HttpURL {
  std::string host;       // without brackets
  int port = 80;
  std::string pathQuery;  // begins with "/"
};
std::optional<HttpURL> parseHttpURL(std::string_view url);

// One HTTP exchange on a fresh connection. The error, if any, is a raw network error
// (pass it through friendlyNetErr); statuses of 300 and above are not errors here.
struct HttpRequest {
  std::string method;
  std::string pathQuery;
  std::string contentType;                    // empty: no Content-Type header
  std::optional<std::string> body;            // absent: no body
  std::vector<std::pair<std::string, std::string>> headers;
};
struct HttpReply {
  int status = 0;
  std::vector<std::string> wwwAuthenticate;  // every "WWW-Authenticate" value, in order
  std::string location;
  std::string body;  // at most the cap; a body cut short by the camera is kept as read
};
Result<HttpReply> httpExchange(const std::string& host, int port, const HttpRequest& req,
                               size_t bodyCap, std::chrono::steady_clock::time_point deadline);

// webClient: one camera's HTTP client with its login. Not thread-safe: every request
// changes the nonce count and a 401 may replace the stored challenge.
class webClient {
 public:
  struct Reply {
    int status = 0;
    std::string body;
  };

  webClient(std::string host, int port, std::string user, std::string pass,
            std::chrono::milliseconds timeout);

  // Sends the request, answering one 401 with digest (preferred) or basic credentials.
  // A reply of 300 or above gives Error::http(status, body); network failures give
  // friendlyNetErr texts.
  Result<Reply> Do(std::string_view method, std::string_view path,
                   std::string_view contentType, std::optional<std::string_view> body);

  // The Authorization value for the stored challenge ("" without one).
  std::string digestAuth(std::string_view method, std::string_view uri);

  // A changed password: later requests log in with it, after a fresh challenge.
  void setPassword(std::string pass);

  const std::string& base() const { return base_; }
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& pass() const { return pass_; }
  const std::optional<digestState>& digest() const { return digest_; }
  bool basic() const { return basic_; }

 private:
  Result<HttpReply> sendOnce(std::string_view method, std::string_view path,
                             std::string_view contentType,
                             std::optional<std::string_view> body);

  std::string host_;
  int port_;  // the port connected to (80 when none was given)
  std::string base_;
  std::string user_;
  std::string pass_;
  std::chrono::milliseconds timeout_;
  std::optional<digestState> digest_;
  bool basic_ = false;
};

webClient newWebClient(std::string host, int port, std::string user, std::string pass,
                       std::chrono::milliseconds timeout);
