// Keeps the cameras' IPv4 addresses configured on the camera-LAN interface, when camsim
// is started with --iface. A camera that is up has its address on the interface; an
// address that no camera uses any more (all moved away, or rebooting) is removed, so the
// PC finds nothing there, as on a real LAN. Addresses are added through rtnetlink with
// the camera's own prefix; the interface is set to promote secondary addresses so that
// removing one address of a subnet keeps the others.
#pragma once

#include <map>
#include <string>

namespace camsim {

class AddressKeeper {
 public:
  // `iface` empty: keeps nothing (the lab configured the addresses itself).
  explicit AddressKeeper(const std::string& iface);
  ~AddressKeeper();  // removes every address it added

  bool ok() const { return iface_.empty() || ifindex_ > 0; }
  bool active() const { return ifindex_ > 0; }
  const std::string& error() const { return error_; }

  // Brings the interface to exactly these camsim addresses (address -> prefix length).
  void reconcile(const std::map<std::string, int>& wanted);

 private:
  bool change(bool add, const std::string& ip, int prefix);

  std::string iface_;
  int ifindex_ = 0;
  int nl_ = -1;
  unsigned seq_ = 1;
  std::string error_;
  std::map<std::string, int> have_;
};

int prefixOf(const std::string& mask);

}  // namespace camsim
