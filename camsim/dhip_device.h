// The device side of DHIP's addressed methods (everything but DHDiscover.search): the
// reply object a camera sends, or null when the camera stays silent.
#pragma once

#include "fleet.h"

#include <nlohmann/json.hpp>

#include <string>

namespace camsim {

// Call with fleet.mu held; may change `cam`.
nlohmann::json dhipDeviceCall(Fleet& fleet, Camera& cam, const std::string& method,
                              const nlohmann::json& params);

}  // namespace camsim
