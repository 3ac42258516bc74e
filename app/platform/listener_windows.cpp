#include <winsock2.h>

#include "platform/listener.h"

httplib::SocketOptions exclusiveListenerOptions() {
  // Windows refuses SO_EXCLUSIVEADDRUSE after SO_REUSEADDR, so only the former is set:
  // no other socket may bind the port while we listen on it.
  return [](socket_t sock) {
    BOOL yes = TRUE;
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
  };
}
