// JSON forms of the records the API writes: cameras and the job in field order with
// their wire keys, the PC's networks as {"ip","mask"}.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "discovery/netif.h"
#include "shell/app.h"

nlohmann::ordered_json cameraJSON(const Camera& c);
nlohmann::ordered_json jobJSON(const Job& j);
// null when there is no network, as the page expects.
nlohmann::ordered_json pcNetsJSON(const std::vector<pcNet>& nets);
