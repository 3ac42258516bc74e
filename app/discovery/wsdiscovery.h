// ONVIF WS-Discovery (April 2005, SOAP 1.2 over UDP 3702): probes every local network and
// the given extra targets, and turns ProbeMatch replies into Found records. The reply
// readers are pure functions over one datagram; they never fail, they only yield fewer
// records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/found.h"

inline constexpr uint16_t kWsDiscoveryPort = 3702;

// Probes for `window` after two send passes; extraTargets are IPv4 address texts probed
// by unicast from a wildcard socket. Records are unique per IP, sorted by address, with
// Proto left empty. Never fails.
std::vector<Found> Discover(std::chrono::milliseconds window,
                            const std::vector<std::string>& extraTargets);

// One Probe message with a fresh message ID; `types` empty means no Types element.
std::string probeMessage(std::string_view types);

// Every ProbeMatch in one datagram that offers an IPv4 service address.
std::vector<Found> parseProbeMatches(std::string_view datagram);

// Fills Name, Model, MAC and Maker of `f` from a whitespace-separated scopes text.
void parseScopes(Found& f, std::string_view scopes);

// The maker whose key occurs first in the maker table for `text`, or "".
std::string guessMaker(std::string_view text);

// `stored` with its empty Maker, Model, Name, MAC and EPR filled from `later`.
Found mergeFound(Found stored, const Found& later);
