// dhip_tool drives the application's DHIP initialisation and network setting from lab
// tests, inside a lab namespace:
//   dhip_tool init MAC PASSWORD
//   dhip_tool setnet MAC USER PASSWORD IP MASK GATEWAY
// Prints "ok" (exit 0) or "error: <message>" (exit 1); 2 for a wrong command line.
#include <cstdio>
#include <string>

#include "discovery/dhip_init.h"

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  Status st;
  if (cmd == "init" && argc == 4) {
    st = DhipInitialize(argv[2], argv[3]);
  } else if (cmd == "setnet" && argc == 8) {
    dhipDevice d;
    d.MAC = argv[2];
    st = DhipSetNetwork(d, argv[3], argv[4], argv[5], argv[6], argv[7]);
  } else {
    std::fprintf(stderr, "usage: dhip_tool init MAC PASSWORD | setnet MAC USER PASSWORD IP MASK GATEWAY\n");
    return 2;
  }
  if (st) {
    std::printf("ok\n");
    return 0;
  }
  std::printf("error: %s\n", st.error().message.c_str());
  return 1;
}
