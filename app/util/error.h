// Error is the one error value of the application: a short lower-case message plus the
// facts callers decide on (an HTTP status and body, a SOAP fault, a partial success)
// and, for wrapped errors, the cause. Operations return Result<T> / Status instead of
// throwing. Callers may rely on `message` being the complete text shown to users
// (a wrapped error's message already contains its cause's text).
#pragma once

#include <expected>
#include <memory>
#include <string>

struct SoapFaultInfo {
  std::string code;    // most specific subcode, trimmed
  std::string reason;  // first Text element of the fault
  int http = 0;        // HTTP status of the reply
  // True when the fault is a login failure (HTTP 401 or an authorisation fault text).
  bool notAuthorized() const;
};

struct Error {
  enum class Kind { kPlain, kHTTP, kSoap, kPartial };

  Kind kind = Kind::kPlain;
  std::string message;
  int httpStatus = 0;     // kHTTP
  std::string httpBody;   // kHTTP, at most the client's body cap
  SoapFaultInfo soap;     // kSoap
  std::shared_ptr<const Error> cause;

  static Error plain(std::string msg);
  // HTTPError: reply status of 300 or above; the message depends on the status only.
  static Error http(int status, std::string body);
  // SoapFault: message is the reason, else the code, else "HTTP <status>".
  static Error soapFault(std::string code, std::string reason, int http);
  // partialErr: the operation partly succeeded; shown as a warning note.
  static Error partial(std::string msg);
  // "prefix" + cause.message, keeping cause reachable through find().
  static Error wrap(std::string prefix, Error cause);

  // The first error of `kind` in the chain this -> cause -> ..., or nullptr.
  const Error* find(Kind k) const;
  bool isHTTP() const { return find(Kind::kHTTP) != nullptr; }
  bool isPartial() const { return kind == Kind::kPartial; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string msg) {
  return std::unexpected(Error::plain(std::move(msg)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

// The outcome of `r` without its value.
template <class T>
Status asStatus(const Result<T>& r) {
  if (!r) return fail(r.error());
  return {};
}
