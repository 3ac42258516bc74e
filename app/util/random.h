// Bytes from the operating system's cryptographic random source (OpenSSL RAND_bytes,
// seeded by the OS). An empty result means the source failed.
#pragma once

#include <string>

std::string randomBytes(size_t n);
