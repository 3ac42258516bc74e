/*
 * A function-local static runs WSAStartup once, even under concurrent first calls.
 */
#include "platform/winsock_windows.h"

#include <winsock2.h>

bool winsockReady() {
  static const bool ready = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}
