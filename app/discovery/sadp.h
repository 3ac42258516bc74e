// Hikvision SADP over UDP 37020: discovery of every Hikvision device on the local
// segments (whatever their IP settings or activation state) and three commands addressed
// to one device by its MAC. Requests are fixed XML text; replies are read with element
// patterns. Discovery never fails; commands fail with short messages for the user.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/exchange.h"
#include "util/error.h"

struct sadpDevice {
  std::string MAC;        // lower case, pairs joined by "-"
  std::string IP;
  std::string Mask;
  std::string Gateway;
  std::string Model;      // DeviceDescription, else DeviceType
  std::string Serial;
  std::string Firmware;
  std::string Activated;  // lower case; "true" / "false" matter
  std::string OEM;
  int HTTPPort = 0;
  int CmdPort = 0;

  bool operator==(const sadpDevice&) const = default;
};

// The multicast group and limited broadcast on port 37020 over every local network.
Transport sadpTransport();

// Every device that answered within `window`, one record per MAC (a record with a model
// wins over one without), in no defined order. MAC and IP are never empty.
std::vector<sadpDevice> SadpDiscover(std::chrono::milliseconds window,
                                     const Transport& via = sadpTransport());

// MAC texts may use ":" or "-" and either letter case.
Status SadpActivate(std::string_view mac, std::string_view password,
                    const Transport& via = sadpTransport());
// Uses only dev.MAC and dev.CmdPort (8000 when 0).
Status SadpSetNetwork(const sadpDevice& dev, std::string_view password, std::string_view ip,
                      std::string_view mask, std::string_view gateway,
                      const Transport& via = sadpTransport());
Status SadpReboot(std::string_view mac, std::string_view password,
                  const Transport& via = sadpTransport());

// Sends one command (elements: ready XML placed after </Types>) and judges the first
// reply from that MAC for this transaction and command.
Status sadpCommand(std::string_view mac, std::string_view command, std::string_view elements,
                   std::chrono::milliseconds window, const Transport& via = sadpTransport());

using SadpMatch = std::function<Verdict(std::string_view datagram)>;
// One exchange on the SADP sockets; the kept datagrams in the order they were kept.
std::vector<std::string> sadpExchange(std::string_view message, std::chrono::milliseconds window,
                                      const SadpMatch& match,
                                      const Transport& via = sadpTransport());

// The device in the first ProbeMatch element; nullopt unless MAC and IP are both present.
std::optional<sadpDevice> parseSadp(std::string_view datagram);

// Message texts. `uuid` is the upper-case transaction UUID.
std::string sadpProbe(std::string_view uuid, std::string_view type);
std::string sadpRequest(std::string_view uuid, std::string_view mac, std::string_view command,
                        std::string_view elements);
std::string sadpUpdateElements(std::string_view password, int cmdPort, std::string_view ip,
                               std::string_view mask, std::string_view gateway);
// Whether a datagram is the reply to this command for this device and transaction.
bool sadpAccepts(std::string_view datagram, std::string_view mac, std::string_view uuid,
                 std::string_view command);
// Success or the user-facing error for an accepted reply.
Status sadpJudge(std::string_view reply);
