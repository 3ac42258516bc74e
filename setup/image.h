// The application's executable image, compiled into the setup program at build time
// (the file is named by the build setting ORL_SETUP_IMAGE). The bytes are read-only and
// live for the whole run.
#pragma once

#include <span>

std::span<const unsigned char> applicationImage();
