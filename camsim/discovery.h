// The cameras' answers on the three discovery ports: WS-Discovery (3702), Hikvision
// SADP (37020, with its activate/update/reboot commands) and Dahua DHIP (37810, with
// the device-side methods of dhip_device.h). One socket per port serves the whole fleet.
//
// Who answers: a group or broadcast request reaches every camera that is up and answers
// that protocol; a request sent to one address reaches only the camera that owns it
// (WS-Discovery, DHIP), and SADP ignores such unicast requests, as real devices do.
// Cameras answer group requests after their own small delay (reply_delay_ms), so a large
// fleet does not answer in one burst.
#pragma once

#include "fleet.h"
#include "udp.h"

#include <map>
#include <memory>
#include <string>

namespace camsim {

class DiscoveryService {
 public:
  explicit DiscoveryService(Fleet& fleet);
  // Opens the three ports; returns "" or the first error.
  std::string start();

 private:
  void onWsd(const Datagram& d);
  void onSadp(const Datagram& d);
  void onDhip(const Datagram& d);
  // True when `d` was sent to one camera's own address (not a group or broadcast).
  bool unicastTo(const Datagram& d);
  // True when camera `mac` already handled this request text in the last seconds (the
  // PC sends every command to the group and to the broadcast address).
  bool duplicate(const std::string& mac, const std::string& key);
  void sendFrom(const UdpPort& port, const std::string& srcIP, const std::string& data,
                const Datagram& req, bool group, int delayMs);

  Fleet& fleet_;
  Outbox outbox_;
  std::unique_ptr<UdpPort> wsd_, sadp_, dhip_;
  std::mutex dupMu_;
  std::map<std::string, Clock::time_point> seen_;
};

// DHIP framing as devices write it: the 32-byte header (when `header`) and the JSON
// text followed by a line feed and a zero byte, both counted in the length.
std::string dhipFrame(const std::string& json, bool header);
// The JSON text of a DHIP datagram with or without header ("" when it is neither).
std::string dhipBody(const std::string& datagram);

}  // namespace camsim
