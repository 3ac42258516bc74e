/*
 * Fills n bytes from RAND_bytes, or returns empty on failure.
 */
#include "util/random.h"

#include <openssl/rand.h>

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return {};
  }
  return out;
}
