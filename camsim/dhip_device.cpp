#include "dhip_device.h"

namespace camsim {

nlohmann::json dhipDeviceCall(Fleet&, Camera&, const std::string&, const nlohmann::json&) {
  return nullptr;
}

}  // namespace camsim
