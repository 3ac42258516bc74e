/*
 * Returns the tool name unchanged, so PATH lookup decides.
 */
#include "system_tools.h"

std::string systemToolPath(const std::string& name) { return name; }
