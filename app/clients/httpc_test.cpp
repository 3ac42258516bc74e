/*
 * Tests the camera HTTP client in two layers: the digest helpers are checked against fixed vectors
 * and against hashes rebuilt by hand with hashHex, and then webClient is run against in-process
 * fake cameras built on httplib servers. The fake cameras count hits and record the nonce counts
 * and client nonces they receive. Each camera is started before its client is made, because the
 * client is pointed at cam.port. The hit counts fix the order of the exchange: one bare request,
 * one 401 challenge, then credentials sent up front on every later request.
 */
#include "clients/httpc.h"

#include <gtest/gtest.h>

#include <set>

#include "clients/fakecam.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Digest, KnownVectorsFromTheStandards) {
  struct Case {
    const char* name;
    const char* challenge;
    const char* user;
    const char* pass;
    DigestHash hash;
    const char* cnonce;
    const char* response;
  };
  const Case cases[] = {
      // RFC 2617 section 3.5.
      {"rfc2617", R"(Digest realm="testrealm@host.com", qop="auth,auth-int", nonce="dcd98b7102dd2f0e8b11d0f600bfb0c093", opaque="5ccc069c403ebaf9f0171e9517f40e41")",
       "Mufasa", "Circle Of Life", DigestHash::kAsChallenged, "0a4f113b",
       "6629fae49393a05397450978507c4ef1"},
      // RFC 7616 section 3.9.1, MD5 and SHA-256.
      {"rfc7616-md5", R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=MD5, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
       "Mufasa", "Circle of Life", DigestHash::kAsChallenged,
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
      {"rfc7616-sha256", R"(Digest realm="http-auth@example.org", qop="auth, auth-int", algorithm=SHA-256, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
       "Mufasa", "Circle of Life", DigestHash::kAsChallenged,
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ",
       "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      // The SOAP form hashes with MD5 whatever the challenge names.
      {"md5-only", R"(Digest realm="http-auth@example.org", qop="auth", algorithm=SHA-256, nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")",
       "Mufasa", "Circle of Life", DigestHash::kMD5Only,
       "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "8ca523f5e9506fed4657c9700eebdbec"},
  };
  // Each case parses its challenge afresh, so nc starts at 0 and the header carries nc=00000001.
  // Only the response value is searched for, so field order does not matter in this loop.
  for (const Case& c : cases) {
    digestState d = parseDigest(c.challenge);
    std::string h = buildDigestHeader(d, c.user, c.pass, "GET", "/dir/index.html", c.hash, c.cnonce);
    EXPECT_NE(h.find(std::string("response=\"") + c.response + "\""), std::string::npos)
        << c.name << ": " << h;
  }
  // The exact string fixes the field order and format. qop is unquoted, and auth is chosen from
  // "auth,auth-int". nc is eight hexadecimal digits. No algorithm field appears because the
  // challenge sent none.
  digestState d = parseDigest(cases[0].challenge);
  EXPECT_EQ(buildDigestHeader(d, "Mufasa", "Circle Of Life", "GET", "/dir/index.html",
                              DigestHash::kAsChallenged, "0a4f113b"),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", "
            "response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", qop=auth, nc=00000001, "
            "cnonce=\"0a4f113b\"");
}

TEST(Digest, SessNoQopAndUnknownAlgorithms) {
  // A reference MD5 that is independent of md5hex, used to rebuild each expected response by hand.
  auto md5 = [](const std::string& s) { return hashHex(Hash::kMD5, s); };
  // MD5-sess: HA1 = H(H(user:realm:pass):nonce:cnonce); algorithm echoed as sent.
  digestState sess = parseDigest(R"(Digest realm="r", nonce="n", qop=auth, algorithm=MD5-sess)");
  std::string h = buildDigestHeader(sess, "u", "p", "GET", "/x", DigestHash::kAsChallenged, "cc");
  // Worked example with realm r, nonce n and cnonce cc: HA1 is md5 of md5("u:r:p") + ":n:cc". The
  // response is md5 of HA1, nonce, nc 00000001, cnonce, qop and md5("GET:/x"), joined by colons.
  std::string ha1 = md5(md5("u:r:p") + ":n:cc");
  EXPECT_NE(h.find(md5(ha1 + ":n:00000001:cc:auth:" + md5("GET:/x"))), std::string::npos) << h;
  EXPECT_TRUE(h.ends_with(", algorithm=MD5-sess")) << h;
  // The SOAP form ignores -sess.
  sess.nc = 0;
  // nc was reset above because the previous build incremented it, so this header again carries
  // 00000001. kMD5Only uses the plain HA1 even though the challenge says MD5-sess.
  h = buildDigestHeader(sess, "u", "p", "GET", "/x", DigestHash::kMD5Only, "cc");
  EXPECT_NE(h.find(md5(md5("u:r:p") + ":n:00000001:cc:auth:" + md5("GET:/x"))), std::string::npos);

  // No qop: short response form, no qop/nc/cnonce, no algorithm when none was sent.
  digestState plain = parseDigest(R"(Digest realm="r", nonce="n")");
  // Without qop the response is md5(HA1:nonce:HA2), and the header ends right after response.
  h = buildDigestHeader(plain, "u", "p", "PUT", "/y", DigestHash::kAsChallenged, "cc");
  EXPECT_EQ(h, "Digest username=\"u\", realm=\"r\", nonce=\"n\", uri=\"/y\", response=\"" +
                   md5(md5("u:r:p") + ":n:" + md5("PUT:/y")) + "\"");

  // An unknown algorithm falls back to MD5 and is still echoed.
  digestState odd = parseDigest(R"(Digest realm="r", nonce="n", algorithm=sha-512-256)");
  h = buildDigestHeader(odd, "u", "p", "GET", "/", DigestHash::kAsChallenged, "cc");
  EXPECT_NE(h.find(md5(md5("u:r:p") + ":n:" + md5("GET:/"))), std::string::npos);
  EXPECT_TRUE(h.ends_with(", algorithm=sha-512-256"));
}

// The parser ignores the letter case of the scheme word. A comma inside quotes does not split a
// value, and unquoted values are accepted. Unknown parameters such as stale and domain are
// ignored, and a trailing comma is tolerated.
TEST(Digest, ParseChallenge) {
  digestState d = parseDigest(
      R"(DIGEST realm="a, b=c", nonce=abc123, stale=TRUE, qop="auth,auth-int", opaque="", )"
      R"(algorithm=SHA-256-sess, domain="/x /y", realm="second")");
  EXPECT_EQ(d.realm, "second");  // a later parameter overrides
  EXPECT_EQ(d.nonce, "abc123");
  EXPECT_EQ(d.qop, "auth,auth-int");
  EXPECT_EQ(d.opaque, "");
  EXPECT_EQ(d.algorithm, "SHA-256-sess");
  EXPECT_EQ(d.nc, 0);
  // A bare scheme word gives an empty state, not a failure.
  digestState empty = parseDigest("Digest");
  EXPECT_TRUE(empty.realm.empty() && empty.nonce.empty());
}

TEST(Httpc, Md5hexAndFriendlyNetErr) {
  EXPECT_EQ(md5hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  const std::pair<const char*, const char*> cases[] = {
      {"request canceled: Client.Timeout exceeded", "no reply (camera not reachable)"},
      {"dial tcp 10.0.0.9:80: i/o timeout", "no reply (camera not reachable)"},
      {"context deadline exceeded", "no reply (camera not reachable)"},
      {"dial tcp 10.0.0.9:80: connect: connection refused", "connection refused"},
      {"connect: network is unreachable", "network unreachable"},
      {"connect: no route to host", "network unreachable"},
      {"something else", "something else"},
  };
  // The matching is on substrings of the message, so the prefixes such as "dial tcp …" do not
  // matter. Text that matches nothing comes back unchanged.
  for (auto [in, out] : cases) EXPECT_EQ(friendlyNetErr(Error::plain(in)).message, out) << in;
  Error http = Error::http(404, "x");
  // An HTTP error is passed through and keeps its kind.
  EXPECT_TRUE(friendlyNetErr(http).isHTTP());
}

TEST(Httpc, BaseAndURLs) {
  EXPECT_EQ(newWebClient("10.0.0.5", 80, "", "", 1s).base(), "http://10.0.0.5");
  // Port 0 and port 80 both leave the port out of base.
  EXPECT_EQ(newWebClient("10.0.0.5", 0, "", "", 1s).base(), "http://10.0.0.5");
  EXPECT_EQ(newWebClient("10.0.0.5", 8000, "", "", 1s).base(), "http://10.0.0.5:8000");
  // An IPv6 host is wrapped in brackets whenever a port is added.
  EXPECT_EQ(newWebClient("fe80::1", 8000, "", "", 1s).base(), "http://[fe80::1]:8000");

  auto u = parseHttpURL("http://192.168.1.64:8080/onvif/device_service?x=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "192.168.1.64");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->pathQuery, "/onvif/device_service?x=1");
  // The scheme is matched regardless of case, and the brackets are stripped. The zone suffix is
  // kept exactly as written, still percent-encoded.
  u = parseHttpURL("HTTP://[fe80::1%25eth0]/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->host, "fe80::1%25eth0");
  EXPECT_EQ(u->port, 80);
  u = parseHttpURL("http://cam");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->pathQuery, "/");
  // Rejected inputs: a non-http scheme, an empty host, a port above the 16-bit range, a
  // non-numeric port and an unclosed bracket.
  for (const char* bad : {"https://cam/", "http://", "http://cam:99999/", "http://cam:x/",
                          "http://[::1/", "ftp://cam"}) {
    EXPECT_FALSE(parseHttpURL(bad)) << bad;
  }
}

// A camera that demands digest with the given algorithm/qop and counts what it sees.
struct DigestCamera : FakeCamera {
  std::string algorithm, qop, nonce = "n0";
  // Set high so that the nonce never goes stale unless a test lowers it.
  int usesPerNonce = 1000;
  int used = 0;
  std::vector<std::string> ncs, cnonces;

  DigestCamera(std::string alg, std::string q) : algorithm(std::move(alg)), qop(std::move(q)) {
    srv.Get("/ISAPI/x", [this](const httplib::Request& req, httplib::Response& res) {
      ++hits;
      std::string auth = req.get_header_value("Authorization");
      if (!auth.empty()) {
        auto p = authParams(auth);
        // Success requires all of the following: the current nonce, unused capacity, a response
        // valid for password "secret", the exact uri including its query, and the echoed opaque.
        // An empty algorithm is verified as MD5.
        if (p["nonce"] == nonce && used < usesPerNonce &&
            digestValid(p, "secret", "GET", algorithm.empty() ? "MD5" : algorithm) &&
            p["uri"] == "/ISAPI/x?a=b&c=d" && p["opaque"] == "op") {
          ++used;
          ncs.push_back(p["nc"]);
          cnonces.push_back(p["cnonce"]);
          res.set_content("ok", "text/plain");
          return;
        }
        // Once the nonce is used up, an "x" is appended, so the 401 that follows carries a new
        // nonce.
        if (used >= usesPerNonce) {  // stale nonce: a fresh challenge
          nonce += "x";
          used = 0;
        }
      }
      std::string ch = "Digest realm=\"cam\", nonce=\"" + nonce + "\", opaque=\"op\"";
      // A challenge without qop makes the client use the short response form, which has no nc or
      // cnonce.
      if (!qop.empty()) ch += ", qop=\"" + qop + "\"";
      if (!algorithm.empty()) ch += ", algorithm=" + algorithm;
      res.status = 401;
      res.set_header("WWW-Authenticate", ch);
    });
    start();
  }
};

TEST(WebClient, DigestVariantsCountNonces) {
  const std::pair<const char*, const char*> variants[] = {
      {"", "auth"}, {"MD5", "auth"}, {"MD5-sess", "auth"}, {"SHA-256", "auth,auth-int"},
      {"MD5", ""}};
  for (auto [alg, qop] : variants) {
    DigestCamera cam(alg, qop);
    auto c = newWebClient("127.0.0.1", cam.port, "admin", "secret", 2s);
    for (int i = 0; i < 3; ++i) {
      auto r = c.Do("GET", "/ISAPI/x?a=b&c=d", "", std::nullopt);
      ASSERT_TRUE(r) << alg << "/" << qop << ": " << r.error().message;
      EXPECT_EQ(r->body, "ok");
    }
    // Three requests plus one 401 make 4 hits. After the first challenge the client sends
    // credentials without waiting to be asked.
    EXPECT_EQ(cam.hits, 4) << "one challenge, then credentials from the start";
    // qop is a C string here, so this tests that it is non-empty.
    if (*qop) {
      EXPECT_EQ(cam.ncs, (std::vector<std::string>{"00000001", "00000002", "00000003"}));
      std::set<std::string> distinct(cam.cnonces.begin(), cam.cnonces.end());
      EXPECT_EQ(distinct.size(), 3u);
      // Each cnonce is 16 hex digits, and they all differ because newCnonce runs once per request.
      for (const auto& cn : cam.cnonces) EXPECT_EQ(cn.size(), 16u);
    } else {
      EXPECT_EQ(cam.ncs, (std::vector<std::string>{"", "", ""}));
    }
  }
}

TEST(WebClient, StaleNonceIsAdoptedAndRepeatedOnce) {
  DigestCamera cam("MD5", "auth");
  cam.usesPerNonce = 2;
  auto c = newWebClient("127.0.0.1", cam.port, "admin", "secret", 2s);
  // With usesPerNonce 2: request 1 gets a 401 and then succeeds (used 1), and request 2 succeeds
  // (used 2). Request 3 is refused, the nonce becomes n0x, and a fresh 401 follows. The retry then
  // succeeds with nc counted again from 1.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(c.Do("GET", "/ISAPI/x?a=b&c=d", "", std::nullopt));
  // challenge, ok, ok, stale re-challenge, ok with the new nonce counted from 1.
  EXPECT_EQ(cam.hits, 5);
  EXPECT_EQ(cam.ncs, (std::vector<std::string>{"00000001", "00000002", "00000001"}));
  EXPECT_EQ(c.digest()->nonce, "n0x");
}

TEST(WebClient, WrongPasswordAndNoUserEndIn401) {
  DigestCamera cam("MD5", "auth");
  auto wrong = newWebClient("127.0.0.1", cam.port, "admin", "nope", 2s);
  auto r = wrong.Do("GET", "/ISAPI/x?a=b&c=d", "", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "wrong username or password");
  EXPECT_EQ(r.error().httpStatus, 401);
  // A wrong password costs exactly two hits. The client answers only one 401 and does not loop.
  EXPECT_EQ(cam.hits, 2);
  auto anon = newWebClient("127.0.0.1", cam.port, "", "", 2s);
  r = anon.Do("GET", "/ISAPI/x?a=b&c=d", "", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().httpStatus, 401);
  // With no user name the client does not retry the 401, so this adds only one hit.
  EXPECT_EQ(cam.hits, 3);
}

TEST(WebClient, ChallengeChoice) {
  // Digest wins over basic in either order; basic alone is used once asked and kept.
  struct Case {
    std::vector<std::string> challenges;
    std::string expectScheme;
  };
  const Case cases[] = {
      {{"Basic realm=\"c\"", "Digest realm=\"c\", nonce=\"n\""}, "Digest "},
      {{"Digest realm=\"c\", nonce=\"n\"", "Basic realm=\"c\""}, "Digest "},
      {{"Basic realm=\"c\""}, "Basic "},
  };
  for (const Case& tc : cases) {
    FakeCamera cam;
    std::vector<std::string> seen;
    // seen[0] is always the bare request. seen[1] answers the challenge, and seen[2] must reuse
    // the same scheme without any new 401.
    cam.srv.Post("/p", [&](const httplib::Request& req, httplib::Response& res) {
      ++cam.hits;
      std::string auth = req.get_header_value("Authorization");
      seen.push_back(auth);
      EXPECT_EQ(req.body, "<x/>");
      EXPECT_EQ(req.get_header_value("Content-Type"), "application/xml");
      // Every request asks the camera to close the connection, because the client uses one fresh
      // connection per exchange.
      EXPECT_EQ(req.get_header_value("Connection"), "close");
      if (auth.empty()) {
        res.status = 401;
        for (const auto& ch : tc.challenges) res.headers.emplace("WWW-Authenticate", ch);
        return;
      }
      res.set_content("fine", "text/plain");
    });
    cam.start();
    auto c = newWebClient("127.0.0.1", cam.port, "admin", "pw", 2s);
    ASSERT_TRUE(c.Do("POST", "/p", "application/xml", "<x/>"));
    ASSERT_TRUE(c.Do("POST", "/p", "application/xml", "<x/>"));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_TRUE(seen[1].starts_with(tc.expectScheme)) << seen[1];
    EXPECT_TRUE(seen[2].starts_with(tc.expectScheme)) << seen[2];
    if (tc.expectScheme == "Basic ") {
      // Basic is the base64 of "user:pass" and is sent unchanged on every request.
      EXPECT_EQ(seen[2], "Basic " + base64Encode("admin:pw"));
    }
  }
}

TEST(WebClient, RedirectNotFollowedAndBodyCapped) {
  FakeCamera cam;
  cam.srv.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/elsewhere");
  });
  cam.srv.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(3 * 1024 * 1024, 'a'), "text/plain");
  });
  cam.start();
  auto c = newWebClient("127.0.0.1", cam.port, "", "", 5s);
  auto r = c.Do("GET", "/moved", "", std::nullopt);
  ASSERT_FALSE(r);
  // The redirect is not followed. The 302 becomes an HTTP error that keeps its status.
  EXPECT_EQ(r.error().message, "camera answered HTTP 302");
  EXPECT_EQ(r.error().httpStatus, 302);
  auto big = c.Do("GET", "/big", "", std::nullopt);
  ASSERT_TRUE(big);
  // A 3 MiB body is cut to the 2 MiB cap, and the cut reply still counts as success.
  EXPECT_EQ(big->body.size(), 2u * 1024 * 1024);
}

TEST(WebClient, SilentAndTricklingCamerasAreCutOffAtTheTimeout) {
  FakeCamera cam;
  cam.srv.Get("/silent", [&](const httplib::Request&, httplib::Response& res) {
    // The handler sleeps in 30 ms steps and checks stopping, so server shutdown is not held up for
    // the full 3 s.
    for (int i = 0; i < 100 && !cam.stopping; ++i) std::this_thread::sleep_for(30ms);
    res.set_content("late", "text/plain");
  });
  cam.srv.Get("/trickle", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      std::this_thread::sleep_for(50ms);
      // One byte every 50 ms keeps each read busy. The whole exchange must still end at the 700 ms
      // deadline, not at a per-read time-out.
      return !cam.stopping && sink.write("x", 1);
    });
  });
  cam.start();
  for (const char* path : {"/silent", "/trickle"}) {
    auto c = newWebClient("127.0.0.1", cam.port, "", "", 700ms);
    auto t0 = Clock::now();
    auto r = c.Do("GET", path, "", std::nullopt);
    auto took = Clock::now() - t0;
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().message, "no reply (camera not reachable)") << path;
    // The bounds around the 700 ms time-out allow for scheduling slack.
    EXPECT_GE(took, 650ms) << path;
    EXPECT_LT(took, 1200ms) << path;
  }
}

TEST(WebClient, ClosedPortAndTcpOpen) {
  int closedPort;
  {
    FakeCamera gone;
    gone.start();
    // The server is destroyed at the end of this scope, leaving a port that was just in use and is
    // now closed.
    closedPort = gone.port;
  }
  auto c = newWebClient("127.0.0.1", closedPort, "", "", 2s);
  auto r = c.Do("GET", "/", "", std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "connection refused");
  EXPECT_FALSE(tcpOpen("127.0.0.1", closedPort, 1s));

  FakeCamera cam;
  cam.start();
  EXPECT_TRUE(tcpOpen("127.0.0.1", cam.port, 1s));
  // Port 0 means 80.
  httplib::Server on80;
  // Binding to port 80 may fail, for example without privileges. The expectation follows whether
  // this test managed to listen there.
  if (on80.bind_to_port("127.0.0.1", 80)) {
    EXPECT_TRUE(tcpOpen("127.0.0.1", 0, 1s));
  } else {
    EXPECT_FALSE(tcpOpen("127.0.0.1", 0, 1s));
  }
}

}  // namespace
