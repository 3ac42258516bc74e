/*
 * Turns SADP and DHIP device records into the shared Found record and joins them with the
 * WS-Discovery results. DiscoverAll runs the three discoveries at once on their own threads for
 * the same window. Each thread writes only its own result vector. All three are joined before
 * combineDiscoveries reads them. combineDiscoveries converts the vendor records, orders them by
 * address and appends the ONVIF records after them in the order they arrived.
 */
#include "discovery/discover_all.h"

#include <algorithm>
#include <thread>

#include "discovery/netif.h"
#include "discovery/wsdiscovery.h"
#include "util/text.h"

Found foundFromSadp(const sadpDevice& d) {
  Found f;
  f.IP = d.IP;
  f.Model = d.Model;
  f.Serial = d.Serial;
  f.Firmware = d.Firmware;
  f.Mask = d.Mask;
  f.Gateway = d.Gateway;
  f.HTTPPort = d.HTTPPort;
  f.CmdPort = d.CmdPort;
  f.MAC = d.MAC;
  // Dashes become colons before uppercasing, so "aa-bb-cc-00-11-22" becomes "AA:BB:CC:00:11:22".
  // Colon-separated input passes through unchanged.
  std::replace(f.MAC.begin(), f.MAC.end(), '-', ':');
  f.MAC = upperASCII(f.MAC);
  std::string_view oem = trimSpace(d.OEM);
  // The trimmed OEM text is used only if it is non-empty, not the default maker name in any letter
  // case, and shorter than 30 characters. Otherwise the default name is used, so a 29-character
  // OEM is kept and a 30-character one is not.
  f.Maker = !oem.empty() && !equalsNoCase(oem, "hikvision") && oem.size() < 30
                ? std::string(oem)
                : "Hikvision";
  f.Proto = "hik";
  // The comparison is exact, so "TRUE" or "flase" leave Activated empty.
  if (d.Activated == "true") f.Activated = "yes";
  if (d.Activated == "false") f.Activated = "no";
  return f;
}

Found foundFromDhip(const dhipDevice& d) {
  Found f;
  f.IP = d.IP;
  f.Model = d.Model;
  f.Serial = d.Serial;
  f.Firmware = d.Firmware;
  f.Mask = d.Mask;
  f.Gateway = d.Gateway;
  f.Name = d.Name;
  f.HTTPPort = d.HTTPPort;
  f.MAC = upperASCII(d.MAC);
  std::string_view vendor = trimSpace(d.Vendor);
  // Unlike SADP there is no length limit here. Only an empty vendor or one of the three listed
  // words, compared after trimming and ignoring case, falls back to the default maker.
  bool generic = vendor.empty() || equalsNoCase(vendor, "general") ||
                 equalsNoCase(vendor, "private") || equalsNoCase(vendor, "dahua");
  f.Maker = generic ? "Dahua" : std::string(vendor);
  f.Proto = "dahua";
  // Init 0 means activated and 1 means not; any other value leaves Activated empty.
  if (d.Init == 0) f.Activated = "yes";
  if (d.Init == 1) f.Activated = "no";
  return f;
}

std::vector<Found> combineDiscoveries(const std::vector<sadpDevice>& sadp,
                                      const std::vector<dhipDevice>& dhip,
                                      std::vector<Found> onvif) {
  std::vector<Found> out;
  out.reserve(sadp.size() + dhip.size() + onvif.size());
  for (const sadpDevice& d : sadp) out.push_back(foundFromSadp(d));
  for (const dhipDevice& d : dhip) out.push_back(foundFromDhip(d));
  // stable_sort keeps SADP records ahead of DHIP records that share an address. In the test,
  // "cam.local" sorts before every numeric address.
  std::stable_sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
    return ipToUint(a.IP) < ipToUint(b.IP);
  });
  // ONVIF records are appended after the sort, so they stay unsorted. Proto is overwritten, but
  // every other field is kept as WS-Discovery set it.
  for (Found& f : onvif) {
    f.Proto = "onvif";
    out.push_back(std::move(f));
  }
  return out;
}

std::vector<Found> DiscoverAll(std::chrono::milliseconds window,
                               const std::vector<std::string>& extraAddresses) {
  std::vector<sadpDevice> sadp;
  std::vector<dhipDevice> dhip;
  std::vector<Found> onvif;
  // The lambdas capture by reference. This needs no lock because every thread writes a different
  // vector and all are joined before combineDiscoveries reads them.
  std::thread sadpTask([&] { sadp = SadpDiscover(window); });
  std::thread dhipTask([&] { dhip = DhipDiscover(window); });
  std::thread onvifTask([&] { onvif = Discover(window, extraAddresses); });
  sadpTask.join();
  dhipTask.join();
  onvifTask.join();
  return combineDiscoveries(sadp, dhip, std::move(onvif));
}
