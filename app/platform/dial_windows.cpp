/*
 * The Windows tcpDial has the same shape as the Linux one. It resolves the host, then tries each
 * address with a non-blocking connect bounded by select. Winsock codes are mapped to the Linux
 * wording for refused, unreachable and timed out. Any other code gives a generic text with its
 * number. Any resolution failure becomes "no such host". Without Winsock the result is always
 * "network unavailable".
 */
#include "platform/dial.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/winsock_windows.h"

namespace {

// Only the four listed codes get words. Any other code keeps its number, for example "connect
// failed (error N)".
std::string reasonFor(int code) {
  switch (code) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSAETIMEDOUT: return "i/o timeout";
    default: return "connect failed (error " + std::to_string(code) + ")";
  }
}

std::string connectOnce(const addrinfo& ai, std::chrono::milliseconds timeout) {
  SOCKET s = ::socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (s == INVALID_SOCKET) return reasonFor(::WSAGetLastError());
  u_long nonBlocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonBlocking);
  std::string reason;
  if (::connect(s, ai.ai_addr, static_cast<int>(ai.ai_addrlen)) != 0) {
    int code = ::WSAGetLastError();
    // WSAEWOULDBLOCK is Winsock's sign that the connect is still in progress.
    if (code != WSAEWOULDBLOCK) {
      reason = reasonFor(code);
    } else {
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(s, &writable);
      FD_SET(s, &failed);
      // Splits milliseconds into seconds and microseconds. For example, 2500 ms becomes 2 s and
      // 500000 µs.
      timeval tv{static_cast<long>(timeout.count() / 1000),
                 static_cast<long>(timeout.count() % 1000 * 1000)};
      // Winsock ignores the first argument. A connect that fails is reported in the exception set.
      int n = ::select(0, nullptr, &writable, &failed, &tv);
      int soErr = 0;
      int len = sizeof soErr;
      if (n == 0) {
        reason = "i/o timeout";
      } else if (n < 0) {
        reason = reasonFor(::WSAGetLastError());
      } else if (FD_ISSET(s, &failed) || !FD_ISSET(s, &writable)) {
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
        reason = reasonFor(soErr != 0 ? soErr : WSAECONNREFUSED);
      }
    }
  }
  ::closesocket(s);
  return reason;
}

}  // namespace

std::string tcpDial(const std::string& host, int port, std::chrono::milliseconds timeout) {
  if (!winsockReady()) return "network unavailable";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Restricts the results to TCP entries.
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) {
    return "no such host";
  }
  std::string reason = "no address";
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    reason = connectOnce(*ai, timeout);
    if (reason.empty()) break;
  }
  ::freeaddrinfo(list);
  return reason;
}
