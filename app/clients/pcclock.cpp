#include "clients/pcclock.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

std::string pcLocalTime(char sep) {
  // std::localtime shares one buffer per process; the lock makes the copy safe.
  static std::mutex mu;
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  {
    std::lock_guard lock(mu);
    if (const std::tm* local = std::localtime(&now)) tm = *local;
  }
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d%c%02d:%02d:%02d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, sep, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}
