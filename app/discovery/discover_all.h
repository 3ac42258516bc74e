// The one entry point for finding cameras: SADP, DHIP and WS-Discovery side by side,
// every result as a Found record. Records of one camera found by several protocols are
// not joined here; the camera list's merge does that.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "discovery/dhip.h"
#include "discovery/found.h"
#include "discovery/sadp.h"

// Runs the three discoveries for `window` (extraAddresses go to WS-Discovery only) and
// returns the vendor records sorted by address, then the ONVIF records. Never fails.
std::vector<Found> DiscoverAll(std::chrono::milliseconds window,
                               const std::vector<std::string>& extraAddresses);

// The conversions and the ordering DiscoverAll applies to the three protocols' results.
Found foundFromSadp(const sadpDevice& d);
Found foundFromDhip(const dhipDevice& d);
std::vector<Found> combineDiscoveries(const std::vector<sadpDevice>& sadp,
                                      const std::vector<dhipDevice>& dhip,
                                      std::vector<Found> onvif);
