// Every real reply captured from cameras parses to the record it describes, through the
// same conversion the combined scan applies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "discovery/dhip.h"
#include "discovery/discover_all.h"
#include "discovery/sadp.h"
#include "discovery/wsdiscovery.h"

namespace {

// Reads one captured sample from the directory named by ORL_SAMPLES, or from a fixed default when
// that variable is unset. A missing file is a non-fatal failure, so the remaining cases still run
// and report their own mismatches.
std::string readSample(const std::string& rel) {
  const char* dir = std::getenv("ORL_SAMPLES");
  std::string base = dir != nullptr ? dir : "/work/shared/real-samples";
  std::ifstream in(base + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing sample " << rel;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces every occurrence of `from`, resuming the search just after the inserted text, so a `to`
// that itself contains `from` is not rewritten again.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
  return s;
}

// One WS-Discovery sample: the text edits applied in order before parsing, and the exact records
// expected, where an empty list means the datagram must yield none.
struct WsCase {
  const char* file;
  std::vector<std::pair<std::string_view, std::string_view>> edits;
  std::vector<Found> want;
};

TEST(RealSamples, WsDiscoveryReplies) {
  Found hik;
  hik.IP = "192.168.124.40";
  hik.XAddr = "http://192.168.124.40/onvif/device_service";
  hik.EPR = "urn:uuid:aa85c000-6324-11b3-819e-5850ed1fe385";
  hik.Name = "HIKVISION DS-2CD2385G1-I";
  hik.Model = "DS-2CD2385G1-I";
  hik.MAC = "58:50:ED:1F:E3:85";
  hik.Maker = "Hikvision";

  Found predator;
  predator.IP = "192.168.0.90";
  predator.XAddr = "http://192.168.0.90:8080/onvif/device_service";
  predator.EPR = "uuid:c9790c3a-701b-464d-a189-0060351c8ada";
  predator.Name = "PREDATOR";
  predator.Model = "HD_PREDATOR";

  const WsCase cases[] = {
      {"wsdiscovery/hikvision_ds-2cd2385g1-i_ProbeMatches_BODY-ONLY.xml", {}, {hik}},
      // The source replaced XAddrs by a placeholder, which is no URL with an IPv4 host.
      {"wsdiscovery/predator_ProbeMatches_agsh-onvif-mockup.xml", {}, {}},
      {"wsdiscovery/predator_ProbeMatches_agsh-onvif-mockup.xml",
       {{"SERVICE_URI", "http://192.168.0.90:8080/onvif/device_service"}},
       {predator}},
      // A Probe (ours looped back, or another client's) is not a reply.
      {"wsdiscovery/probe_request_as_sent_by_agsh-onvif.xml", {}, {}},
  };
  // Each case reads its file afresh, so the placeholder edit in one case does not leak into the
  // unedited case of the same file.
  for (const WsCase& c : cases) {
    std::string text = readSample(c.file);
    for (auto [from, to] : c.edits) text = replaceAll(text, from, to);
    EXPECT_EQ(parseProbeMatches(text), c.want) << c.file;
  }
}

TEST(RealSamples, SadpReplies) {
  sadpDevice d2320;
  d2320.MAC = "44-47-cc-37-ce-81";
  d2320.IP = "192.168.1.112";
  d2320.Mask = "255.255.255.0";
  d2320.Gateway = "192.168.1.1";
  d2320.Model = "DS-2CD2320D-I";
  d2320.Serial = "DS-2CD2320D-I20180919AACHC52932642";
  d2320.Firmware = "V5.5.6build 180326";
  d2320.Activated = "true";
  d2320.HTTPPort = 80;
  d2320.CmdPort = 8000;

  // Starts from a copy so that Mask, Activated and both ports are shared with the first camera;
  // only the fields that differ are overwritten.
  sadpDevice d2385 = d2320;
  d2385.MAC = "58-50-ed-1f-e3-85";
  d2385.IP = "192.168.124.40";
  d2385.Gateway = "192.168.124.1";
  d2385.Model = "DS-2CD2385G1-I";
  d2385.Serial = "DS-2CD2385G1-I20200414AAWRE33842150";
  d2385.Firmware = "V5.6.2build 190701";

  const std::pair<const char*, sadpDevice> cases[] = {
      {"sadp/hikvision_ds-2cd2320d-i_ProbeMatch_inquiry.xml", d2320},
      {"sadp/hikvision_ds-2cd2385g1-i_ProbeMatch_inquiry.xml", d2385},
  };
  // Each sample must parse to the exact device and then convert through foundFromSadp with the
  // fixed maker and protocol, with the reply's Activated text "true" becoming "yes".
  for (const auto& [file, want] : cases) {
    auto got = parseSadp(readSample(file));
    ASSERT_TRUE(got.has_value()) << file;
    EXPECT_EQ(*got, want) << file;
    Found f = foundFromSadp(*got);
    EXPECT_EQ(f.Maker, "Hikvision");
    EXPECT_EQ(f.Proto, "hik");
    EXPECT_EQ(f.Activated, "yes");
  }
  // Conversion rewrites the MAC from lower-case dash form to upper-case colon form:
  // 58-50-ed-1f-e3-85 becomes 58:50:ED:1F:E3:85.
  EXPECT_EQ(foundFromSadp(d2385).MAC, "58:50:ED:1F:E3:85");

  // Request formats, as another client or our own multicast loopback sends them: no
  // ProbeMatch, so no device.
  std::istringstream templates(readSample("sadp/sadp_request_templates_from_hikvision-tooling.txt"));
  // Each line of the templates file is one request and is checked on its own.
  for (std::string line; std::getline(templates, line);) {
    EXPECT_FALSE(parseSadp(line).has_value()) << line;
  }
}

// The DHIP header of a real reply; its length fields say 0x2ef.
std::string realHeader() {
  const unsigned char h[32] = {0x20, 0, 0, 0, 'D', 'H', 'I', 'P', 0, 0, 0, 0, 0, 0, 0, 0,
                               0xef, 0x02, 0, 0, 0, 0, 0, 0, 0xef, 0x02, 0, 0, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(h), sizeof h);
}

TEST(RealSamples, DhipReplies) {
  dhipDevice b54;
  b54.MAC = "98:f9:cc:af:59:0d";
  b54.IP = "192.168.1.108";
  b54.Mask = "255.255.255.0";
  b54.Gateway = "192.168.1.1";
  b54.Model = "IPC-B54IR-Z4E-S3";
  b54.Serial = "CC10BD8PAGCF779";
  b54.Firmware = "3.142.0000000.8.R";
  b54.Name = "CC10BD8PAGCF779";
  b54.HTTPPort = 80;
  b54.Init = 1;

  dhipDevice hdw;
  hdw.MAC = "08:ed:ed:87:42:7a";
  hdw.IP = "192.168.124.17";
  hdw.Mask = "255.255.255.0";
  hdw.Gateway = "192.168.124.1";
  hdw.Model = "IPC-HDW1431T1-S4";
  hdw.Serial = "6C01E93PAG69A7D";
  hdw.Firmware = "2.800.0000000.13.R";
  hdw.Vendor = "Private";
  hdw.Name = "6C01E93PAG69A7D";
  hdw.HTTPPort = 80;
  hdw.Init = 0;

  dhipDevice lorex;
  lorex.MAC = "00:1f:54:a9:2e:58";
  lorex.IP = "192.168.86.81";
  lorex.Mask = "255.255.255.0";
  lorex.Gateway = "192.168.86.1";
  lorex.Model = "W461ASC";
  lorex.Serial = "**************";
  lorex.Firmware = "2.800.030000000.3.R";
  lorex.Vendor = "Lorex";
  lorex.Name = "**************";
  lorex.HTTPPort = 80;
  lorex.Init = 0;

  // The newlines at the end of the file are stripped so that the framed case below controls
  // exactly which bytes follow the JSON.
  std::string hdwText = readSample("dhip/dahua_ipc-hdw1431t1-s4_notifyDevInfo.json");
  while (!hdwText.empty() && hdwText.back() == '\n') hdwText.pop_back();
  struct Case {
    std::string name;
    std::string datagram;
    dhipDevice want;
    std::string maker, activated;
  };
  // The three inputs are a bare JSON datagram and the same kind framed with the binary header and
  // a trailing line feed and zero byte, built with an explicit length since a plain literal would
  // stop at the zero byte. The third is a sample whose "=>" separators are turned into ":".
  const Case cases[] = {
      {"b54 bare", readSample("dhip/dahua_ipc-b54ir-z4e-s3_notifyDevInfo_uninitialized.json"), b54,
       "Dahua", "no"},
      // Framed as the camera sent it: real header, JSON, line feed and zero byte.
      {"hdw framed", realHeader() + hdwText + std::string("\n\0", 2), hdw, "Dahua", "yes"},
      {"lorex", replaceAll(readSample("dhip/lorex_w461asc_notifyDevInfo_ruby-pp.txt"), "=>", ":"),
       lorex, "Lorex", "yes"},
  };
  for (const Case& c : cases) {
    auto obj = dhipDecode(c.datagram);
    ASSERT_TRUE(obj.has_value()) << c.name;
    // The expected IPs come from each payload, so the sender address passed here must not replace
    // them.
    auto dev = parseDhipDevice(*obj, "10.9.9.9");
    ASSERT_TRUE(dev.has_value()) << c.name;
    EXPECT_EQ(*dev, c.want) << c.name;
    Found f = foundFromDhip(*dev);
    EXPECT_EQ(f.Maker, c.maker) << c.name;
    EXPECT_EQ(f.Activated, c.activated) << c.name;
    EXPECT_EQ(f.Proto, "dahua");
  }
  // As with SADP, the converted MAC is upper case: 98:f9:cc:af:59:0d becomes 98:F9:CC:AF:59:0D.
  EXPECT_EQ(foundFromDhip(b54).MAC, "98:F9:CC:AF:59:0D");

  // Requests an NVR sends, and an encryption-info reply: decodable, but no device.
  for (const char* file : {"dhip/dahua_nvr-ltn6416_DHDiscover.setConfig_request_authenticated.json",
                           "dhip/dahua_nvr-ltn6416_DHDiscover.setConfig_request_unauthenticated.json",
                           "dhip/intelbras-dahua-oem_getEncryptInfo_params_factory-new_TRUNCATED.json"}) {
    // Decoding must succeed, so a rejection here comes from parseDhipDevice finding no device in
    // the message, not from a framing error.
    auto obj = dhipDecode(readSample(file));
    ASSERT_TRUE(obj.has_value()) << file;
    EXPECT_FALSE(parseDhipDevice(*obj, "10.9.9.9").has_value()) << file;
  }
}

}  // namespace
