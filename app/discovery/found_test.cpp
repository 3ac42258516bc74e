/*
 * Table tests for normMAC, covering separators, case and length, and for withHost, covering host
 * swaps between IPv4 and IPv6, and the fallback URL.
 */
#include "discovery/found.h"

#include <gtest/gtest.h>

namespace {

TEST(Found, NormMAC) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"AA-BB-CC-00-11-22", "aa:bb:cc:00:11:22"},
      {"aa:bb:cc:00:11:22", "aa:bb:cc:00:11:22"},
      {"aabb.cc00.1122", "aa:bb:cc:00:11:22"},
      {"AABBCC001122", "aa:bb:cc:00:11:22"},
      {"AABBCC00112", ""},
      {"AABBCC0011223", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(normMAC(c.in), c.want) << c.in;
}

TEST(Found, WithHost) {
  struct Case {
    const char* url;
    const char* ip;
    const char* want;
  } cases[] = {
      {"http://192.168.1.64/onvif/device_service", "10.0.0.5",
       "http://10.0.0.5/onvif/device_service"},
      {"http://192.168.1.64:8080/onvif/device_service?x=1#f", "10.0.0.5",
       "http://10.0.0.5:8080/onvif/device_service?x=1#f"},
      {"http://[fe80::1]:80/onvif", "10.0.0.5", "http://10.0.0.5:80/onvif"},
      {"http://cam:8000/onvif", "fe80::2", "http://[fe80::2]:8000/onvif"},
      {"not a url", "10.0.0.5", "http://10.0.0.5/onvif/device_service"},
      {"http://host:abc/x", "10.0.0.5", "http://10.0.0.5/onvif/device_service"},
  };
  for (const Case& c : cases) EXPECT_EQ(withHost(c.url, c.ip), c.want) << c.url;
}

}  // namespace
