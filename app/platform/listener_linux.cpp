#include <sys/socket.h>

#include "platform/listener.h"

httplib::SocketOptions exclusiveListenerOptions() {
  // SO_REUSEADDR only lets a new listener past old connections in TIME_WAIT;
  // SO_REUSEPORT (the library's default) would let a second listener share the port.
  return [](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  };
}
