// The PC's network adapters as the operating system lists them, in its order. Callers
// apply their own rules (up, not loopback, IPv4 only); nothing is filtered here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct AdapterAddress {
  // Raw address bytes: 4 for IPv4, 16 for IPv6 (an IPv4-mapped IPv6 address is left
  // in its 16-byte form; callers reduce it).
  std::vector<uint8_t> ip;
  std::vector<uint8_t> mask;  // same length as ip; empty when the OS gave no mask
};

struct Adapter {
  std::string name;
  bool up = false;        // operationally up
  bool loopback = false;
  std::vector<AdapterAddress> addresses;  // in the OS's order
};

// The adapters, or nullopt when the OS could not list them.
std::optional<std::vector<Adapter>> listAdapters();
