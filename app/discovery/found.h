// Found is one discovery result of any protocol (WS-Discovery, SADP, DHIP). It is a
// plain value; the camera list merges it with App::upsert. normMAC and withHost are the
// pure helpers the merge and the protocols share.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct Found {
  std::string IP;
  std::string XAddr;
  std::string EPR;
  std::string Maker;
  std::string Model;
  std::string Name;
  std::string MAC;
  std::string ViaLocal;
  std::string Proto;      // "hik", "dahua" or "onvif"
  std::string Activated;  // "yes", "no" or ""
  std::string Serial;
  std::string Firmware;
  std::string Mask;
  std::string Gateway;
  int HTTPPort = 0;
  int CmdPort = 0;

  bool operator==(const Found&) const = default;
};

// "aa:bb:cc:00:11:22" from any usual notation; "" unless exactly 12 characters remain
// after removing "-", ":" and ".".
std::string normMAC(std::string_view mac);

// The device-service URL with its host replaced by ip (port, path, query kept).
std::string withHost(const std::string& url, const std::string& ip);
