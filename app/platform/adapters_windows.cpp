// Adapter listing over GetAdaptersAddresses, in the order Windows gives. "Up" is the
// operational status; the mask of each address comes from its on-link prefix length.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include "platform/adapters.h"
#include "platform/wide_windows.h"

namespace {

std::vector<uint8_t> addressBytes(const SOCKADDR* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* p = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    return {p, p + 4};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const auto* p = reinterpret_cast<const uint8_t*>(&in6->sin6_addr);
    return {p, p + 16};
  }
  return {};
}

// Builds a mask of `bytes` bytes whose first `prefix` bits are set and whose other bits are clear.
// For example, 4 bytes with prefix 20 gives FF FF F0 00. A prefix of 0 gives all zeros.
std::vector<uint8_t> maskOfLength(size_t bytes, unsigned prefix) {
  std::vector<uint8_t> mask(bytes, 0);
  for (size_t i = 0; i < bytes && prefix > 0; ++i) {
    unsigned bits = prefix >= 8 ? 8 : prefix;
    // Shifting 0xFF00 right by `bits` puts `bits` set bits at the top of the low byte, and the
    // cast keeps only that byte. For example, bits 4 gives 0x0FF0, which becomes 0xF0.
    mask[i] = static_cast<uint8_t>(0xFF00u >> bits);
    prefix -= bits;
  }
  return mask;
}

}  // namespace

std::optional<std::vector<Adapter>> listAdapters() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // GetAdaptersAddresses writes the size it needs into `size` when the buffer is too small, so
  // each retry uses that size. The loop stops after four tries in case the list keeps growing
  // between calls.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buf.assign(size, 0);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  // Windows reporting no adapters gives an empty list, not a failure.
  if (rc == ERROR_NO_DATA) return std::vector<Adapter>{};
  // Every other error fails the listing, including a buffer still too small after the last try.
  if (rc != NO_ERROR) return std::nullopt;

  std::vector<Adapter> list;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a != nullptr;
       a = a->Next) {
    Adapter adapter;
    // Prefers the friendly name, converted by fromWide. It falls back to the narrow adapter name,
    // and gives an empty name when both are null.
    adapter.name = a->FriendlyName != nullptr ? fromWide(a->FriendlyName)
                                              : std::string(a->AdapterName ? a->AdapterName : "");
    adapter.up = a->OperStatus == IfOperStatusUp;
    adapter.loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      std::vector<uint8_t> ip = addressBytes(u->Address.lpSockaddr);
      // Addresses that are neither IPv4 nor IPv6 are dropped.
      if (ip.empty()) continue;
      unsigned prefix = u->OnLinkPrefixLength;
      std::vector<uint8_t> mask;
      // A prefix longer than the address leaves the mask empty, the header's "no mask" case.
      if (prefix <= ip.size() * 8) mask = maskOfLength(ip.size(), prefix);
      adapter.addresses.push_back(AdapterAddress{std::move(ip), std::move(mask)});
    }
    list.push_back(std::move(adapter));
  }
  return list;
}
