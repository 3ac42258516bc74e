/*
 * Builds Error values and reads them. Each factory sets the kind and a user-facing message. wrap
 * chains a cause behind a prefixed message, and find walks that chain.
 */
#include "util/error.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

bool SoapFaultInfo::notAuthorized() const {
  // A 401 decides alone. Otherwise the fault code and reason are lower-cased together and searched
  // for any known marker, e.g. code "ter:NotAuthorized" contains "notauthorized".
  if (http == 401) return true;
  std::string text = code + " " + reason;
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::array<std::string_view, 5> kMarks = {
      "notauthorized", "not authorized", "sender not authorized", "authority failure",
      "failedauthentication"};
  return std::any_of(kMarks.begin(), kMarks.end(),
                     [&](std::string_view m) { return text.find(m) != std::string::npos; });
}

Error Error::plain(std::string msg) {
  Error e;
  e.message = std::move(msg);
  return e;
}

Error Error::http(int status, std::string body) {
  Error e;
  e.kind = Kind::kHTTP;
  e.httpStatus = status;
  e.httpBody = std::move(body);
  switch (status) {
    case 401: e.message = "wrong username or password"; break;
    case 403: e.message = "not allowed (account locked or no permission)"; break;
    case 404: e.message = "not supported by this camera"; break;
    // Other statuses keep the number, e.g. 500 gives "camera answered HTTP 500".
    default: e.message = "camera answered HTTP " + std::to_string(status);
  }
  return e;
}

Error Error::soapFault(std::string code, std::string reason, int http) {
  Error e;
  e.kind = Kind::kSoap;
  e.soap = {std::move(code), std::move(reason), http};
  if (!e.soap.reason.empty()) {
    e.message = e.soap.reason;
  } else if (!e.soap.code.empty()) {
    e.message = e.soap.code;
  } else {
    e.message = "HTTP " + std::to_string(http);
  }
  return e;
}

Error Error::partial(std::string msg) {
  Error e;
  e.kind = Kind::kPartial;
  e.message = std::move(msg);
  return e;
}

// The wrapper itself is kPlain, so isPartial() is false on it, but isHTTP() still finds an HTTP
// cause through find().
Error Error::wrap(std::string prefix, Error cause) {
  Error e;
  e.message = std::move(prefix) + cause.message;
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

const Error* Error::find(Kind k) const {
  // Starts at this error itself, so an unwrapped error matches its own kind.
  for (const Error* e = this; e != nullptr; e = e->cause.get()) {
    if (e->kind == k) return e;
  }
  return nullptr;
}
