// Test support: a small in-process camera on 127.0.0.1 (an httplib::Server on a free
// port, served from a background thread) and an independent check of digest
// credentials. Used only by the clients' unit tests.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "util/crypto.h"

class FakeCamera {
 public:
  FakeCamera() { port = srv.bind_to_any_port("127.0.0.1"); }
  ~FakeCamera() { stop(); }

  void start() {
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::yield();
  }
  void stop() {
    stopping = true;
    srv.stop();
    if (thread_.joinable()) thread_.join();
  }

  httplib::Server srv;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::atomic<int> hits{0};

 private:
  std::thread thread_;
};

// The parameters of an Authorization: Digest header, quotes removed.
inline std::map<std::string, std::string> authParams(const std::string& header) {
  std::map<std::string, std::string> out;
  std::string s = header.substr(header.find(' ') + 1);
  size_t i = 0;
  while (i < s.size()) {
    size_t eq = s.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = s.substr(i, eq - i);
    std::string value;
    size_t next;
    if (eq + 1 < s.size() && s[eq + 1] == '"') {
      size_t close = s.find('"', eq + 2);
      value = s.substr(eq + 2, close - eq - 2);
      next = s.find(", ", close);
    } else {
      next = s.find(", ", eq);
      value = s.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
    }
    out[name] = value;
    if (next == std::string::npos) break;
    i = next + 2;
  }
  return out;
}

// Checks a digest response the way a camera does (RFC 7616 rules, MD5 or SHA-256,
// -sess, with or without qop).
inline bool digestValid(const std::map<std::string, std::string>& p, const std::string& pass,
                        const std::string& method, const std::string& hashName = "MD5") {
  auto get = [&](const char* k) {
    auto it = p.find(k);
    return it == p.end() ? std::string() : it->second;
  };
  Hash h = hashName.rfind("SHA-256", 0) == 0 ? Hash::kSHA256 : Hash::kMD5;
  auto H = [h](const std::string& s) { return hashHex(h, s); };
  std::string ha1 = H(get("username") + ":" + get("realm") + ":" + pass);
  if (hashName.find("-sess") != std::string::npos) {
    ha1 = H(ha1 + ":" + get("nonce") + ":" + get("cnonce"));
  }
  std::string ha2 = H(method + ":" + get("uri"));
  std::string want = get("qop").empty()
                         ? H(ha1 + ":" + get("nonce") + ":" + ha2)
                         : H(ha1 + ":" + get("nonce") + ":" + get("nc") + ":" + get("cnonce") +
                             ":" + get("qop") + ":" + ha2);
  return want == get("response");
}

// A camera that answers every request with one fixed reply and records the requests.
class ReplayCamera : public FakeCamera {
 public:
  ReplayCamera() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      requests.push_back(req.method + " " + req.target);
      bodies.push_back(req.body);
      res.status = status;
      res.set_content(reply, contentType);
    };
    srv.Get(".*", handler);
    srv.Post(".*", handler);
    srv.Put(".*", handler);
    start();
  }
  std::mutex mu;
  std::string reply;
  std::string contentType = "application/xml";
  int status = 200;
  std::vector<std::string> requests;
  std::vector<std::string> bodies;
};

// The text of a file below $ORL_SAMPLES (the real replies captured from cameras).
inline std::string sampleFile(const std::string& rel) {
  const char* root = std::getenv("ORL_SAMPLES");
  std::string path = std::string(root != nullptr ? root : "/work/shared/real-samples") + "/" + rel;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}
