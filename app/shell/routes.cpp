/*
 * Wires the HTTP server. Each API path is wrapped in a token guard and registered for six methods.
 * Every other path falls through to servePage, which serves the embedded page files or a 404. The
 * guard compares the token given in a header or query parameter with App::token before any handler
 * runs. It also marks API replies no-store, and the body size cap is set last.
 */
#include "shell/routes.h"

#include <openssl/crypto.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/handlers.h"
#include "shell/http_io.h"
#include "util/embedded.h"

namespace {

// The length check runs first, so only equal-length inputs reach CRYPTO_memcmp, which reads
// token.size() bytes from both.
bool sameToken(const std::string& given, const std::string& token) {
  // Constant-time comparison, so the reply time says nothing about the token.
  return given.size() == token.size() &&
         CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

void servePage(const httplib::Request& req, httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
  std::string_view name;
  std::string_view type;
  // Only "/", "/index.html" and "/favicon.png" map to a file. Any other path keeps name empty and
  // falls to the 404 below.
  if (req.path == "/" || req.path == "/index.html") {
    name = "index.html";
    type = "text/html; charset=utf-8";
  } else if (req.path == "/favicon.png") {
    name = "favicon.png";
    type = "image/png";
  }
  // The !name.empty() test keeps an unmapped path from matching an embedded file with an empty
  // name.
  for (const EmbeddedFile& f : uiFiles()) {
    if (!name.empty() && f.name == name) {
      res.status = 200;
      res.set_content(std::string(f.data), std::string(type));
      return;
    }
  }
  res.status = 404;
  res.set_content("404 page not found\n", "text/plain; charset=utf-8");
}

}  // namespace

bool tokenAccepted(const App& app, const httplib::Request& req) {
  // The header is tried first. A wrong header does not block a correct "t" parameter.
  if (req.has_header("X-Token") && sameToken(req.get_header_value("X-Token"), app.token)) {
    return true;
  }
  return req.has_param("t") && sameToken(req.get_param_value("t"), app.token);
}

void routes(App& app, httplib::Server& server) {
  const std::vector<std::pair<const char*, Handler>> api = {
      {"/api/state", hState},   {"/api/ping", hPing},   {"/api/bye", hBye},
      {"/api/scan", hScan},     {"/api/add", hAdd},     {"/api/remove", hRemove},
      {"/api/check", hCheck},   {"/api/apply", hApply}, {"/api/export.csv", hExport},
      {"/api/open", hOpen},
  };
  for (const auto& [path, handler] : api) {
    // app is captured by reference, so it must outlive the server. handler is copied into each
    // lambda.
    auto guarded = [&app, handler](const httplib::Request& req, httplib::Response& res) {
      // A rejected request gets a plain-text 403, and the handler never runs.
      if (!tokenAccepted(app, req)) {
        res.status = 403;
        res.set_content("forbidden\n", "text/plain; charset=utf-8");
        return;
      }
      res.set_header("Cache-Control", "no-store");
      handler(app, req, res);
    };
    // No route restricts the method.
    server.Get(path, guarded);
    server.Post(path, guarded);
    server.Put(path, guarded);
    server.Patch(path, guarded);
    server.Delete(path, guarded);
    server.Options(path, guarded);
  }
  // The catch-all pattern is registered after the API paths, so those match their own handlers
  // first.
  server.Get(".*", servePage);
  server.Post(".*", servePage);
  server.Put(".*", servePage);
  server.Patch(".*", servePage);
  server.Delete(".*", servePage);
  server.Options(".*", servePage);
  // Caps request bodies at kMaxRequestBody (1 MiB).
  server.set_payload_max_length(kMaxRequestBody);
}
