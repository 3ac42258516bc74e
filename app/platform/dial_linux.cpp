/*
 * Tests a TCP connection by resolving the host and trying each resolved address in order. Each try
 * makes a non-blocking connect bounded by poll. The first success returns "". Otherwise the text
 * of the last failure is returned, in lower case. The time-out applies to each address separately.
 */
#include "platform/dial.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace {

// One connect attempt to `ai`; "" on success.
std::string connectOnce(const addrinfo& ai, std::chrono::milliseconds timeout) {
  // Non-blocking so connect cannot wait past the time-out. Close-on-exec so started children never
  // inherit the socket.
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return lowerASCII(std::strerror(errno));
  std::string reason;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      reason = lowerASCII(std::strerror(errno));
    } else {
      pollfd p{fd, POLLOUT, 0};
      int n;
      do {
        // A negative timeout count makes poll wait without limit.
        n = ::poll(&p, 1, static_cast<int>(timeout.count()));
      } while (n < 0 && errno == EINTR);
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (n == 0) {
        reason = "i/o timeout";
      } else if (n < 0) {
        reason = lowerASCII(std::strerror(errno));
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len) != 0 || soErr != 0) {
        reason = lowerASCII(std::strerror(soErr != 0 ? soErr : errno));
      }
    }
  }
  ::close(fd);
  return reason;
}

}  // namespace

std::string tcpDial(const std::string& host, int port, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list); rc != 0) {
    return lowerASCII(::gai_strerror(rc));
  }
  // Kept only when the address list is empty.
  std::string reason = "no address";
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    // Each failure replaces the previous one, so the reason returned belongs to the last address
    // tried.
    reason = connectOnce(*ai, timeout);
    if (reason.empty()) break;
  }
  ::freeaddrinfo(list);
  return reason;
}
