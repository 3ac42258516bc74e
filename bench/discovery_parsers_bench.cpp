// Throughput of the three discovery reply readers on replies shaped like real cameras'
// (full envelope, full SADP field set, framed DHIP with line feed and zero byte).
// Aim: over 50,000 replies per second each; "aim_ratio" above 1 meets it.
#include <benchmark/benchmark.h>

#include <string>

#include "discovery/dhip.h"
#include "discovery/sadp.h"
#include "discovery/wsdiscovery.h"

namespace {

// The replies per second each reader should reach; aim_ratio divides the measured rate by it.
constexpr double kAimRepliesPerSecond = 50000;

// Built once at program start, so the timed loops measure only parsing, not building the reply
// text.
const std::string kProbeMatches = R"(<?xml version="1.0" encoding="UTF-8"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" xmlns:SOAP-ENC="http://www.w3.org/2003/05/soap-encoding" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:wsdd="http://schemas.xmlsoap.org/ws/2005/04/discovery" xmlns:tds="http://www.onvif.org/ver10/device/wsdl" xmlns:dn="http://www.onvif.org/ver10/network/wsdl">
    <SOAP-ENV:Header>
        <wsa:MessageID>urn:uuid:01234567-dead-beef-baad-abcdeffedcba</wsa:MessageID>
        <wsa:RelatesTo>urn:uuid:01234567-dead-beef-baad-abcdeffedcba</wsa:RelatesTo>
        <wsa:To SOAP-ENV:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</wsa:To>
        <wsa:Action SOAP-ENV:mustUnderstand="true">http://schemas.xmlsoap.org/ws/2005/04/discovery/ProbeMatches</wsa:Action>
        <wsdd:AppSequence MessageNumber="161" InstanceId="0"></wsdd:AppSequence>
    </SOAP-ENV:Header>
    <SOAP-ENV:Body>
        <wsdd:ProbeMatches>
            <wsdd:ProbeMatch>
                <wsa:EndpointReference>
                    <wsa:Address>urn:uuid:aa85c000-6324-11b3-819e-5850ed1fe385</wsa:Address>
                </wsa:EndpointReference>
                <wsdd:Types>dn:NetworkVideoTransmitter tds:Device</wsdd:Types>
                <wsdd:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/Profile/Streaming onvif://www.onvif.org/Profile/G onvif://www.onvif.org/Profile/T onvif://www.onvif.org/MAC/58:50:ed:1f:e3:85 onvif://www.onvif.org/hardware/DS-2CD2385G1-I onvif://www.onvif.org/name/HIKVISION%20DS-2CD2385G1-I onvif://www.onvif.org/location/city/hangzhou</wsdd:Scopes>
                <wsdd:XAddrs>http://192.168.124.40/onvif/device_service http://[fe80::5a50:edff:fe1f:e385]/onvif/device_service</wsdd:XAddrs>
                <wsdd:MetadataVersion>10</wsdd:MetadataVersion>
            </wsdd:ProbeMatch>
        </wsdd:ProbeMatches>
    </SOAP-ENV:Body>
</SOAP-ENV:Envelope>)";

// A single flat ProbeMatch with the whole SADP field set, handed unchanged to parseSadp on every
// iteration.
const std::string kSadpReply = R"(<?xml version="1.0" encoding="UTF-8"?>
<ProbeMatch><Uuid>F93CF8DC-DF53-424B-98A7-9FC0536E1083</Uuid>
<Types>inquiry</Types>
<DeviceType>142378</DeviceType>
<DeviceDescription>DS-2CD2320D-I</DeviceDescription>
<DeviceSN>DS-2CD2320D-I20180919AACHC52932642</DeviceSN>
<CommandPort>8000</CommandPort>
<HttpPort>80</HttpPort>
<MAC>44-47-cc-37-ce-81</MAC>
<IPv4Address>192.168.1.112</IPv4Address>
<IPv4SubnetMask>255.255.255.0</IPv4SubnetMask>
<IPv4Gateway>192.168.1.1</IPv4Gateway>
<IPv6Address>240e:361:c0a:2a00:4647:ccff:fe37:ce81</IPv6Address>
<IPv6Gateway>::</IPv6Gateway>
<IPv6MaskLen>64</IPv6MaskLen>
<DHCP>true</DHCP>
<AnalogChannelNum>0</AnalogChannelNum>
<DigitalChannelNum>1</DigitalChannelNum>
<SoftwareVersion>V5.5.6build 180326</SoftwareVersion>
<DSPVersion>V7.3 build 180326</DSPVersion>
<BootTime>2024-09-18 09:21:28</BootTime>
<Encrypt>true</Encrypt>
<ResetAbility>false</ResetAbility>
<DiskNumber>0</DiskNumber>
<Activated>true</Activated>
<PasswordResetAbility>true</PasswordResetAbility>
<PasswordResetModeSecond>true</PasswordResetModeSecond>
<SupportSecurityQuestion>true</SupportSecurityQuestion>
<SupportHCPlatform>true</SupportHCPlatform>
<HCPlatformEnable>flase</HCPlatformEnable>
<IsModifyVerificationCode>true</IsModifyVerificationCode>
<Salt>fc5237457341362c0d8810a4bfba0b85ed13421d1d553c62544a7df15948947a</Salt>
<DeviceLock>true</DeviceLock>
</ProbeMatch>
)";

// Builds the framed DHIP datagram from a notifyDevInfo body. It is called once per run, outside
// the timed loop, so framing cost never enters the measurement.
std::string dhipReply() {
  nlohmann::json reply = nlohmann::json::parse(R"({"mac":"08:ed:ed:87:42:7a","method":"client.notifyDevInfo","params":{"deviceInfo":{"AlarmInputChannels":0,"AlarmOutputChannels":0,"DeviceClass":"IPC","DeviceID":"","DeviceType":"IPC-HDW1431T1-S4","Find":"BC","FindVersion":1,"HttpPort":80,"IPv4Address":{"DefaultGateway":"192.168.124.1","DhcpEnable":true,"IPAddress":"192.168.124.17","SubnetMask":"255.255.255.0"},"IPv6Address":{"DefaultGateway":null,"DhcpEnable":false,"IPAddress":"\/0","LinkLocalAddress":"fe80::0aed:edff:fe87:427a\/64"},"Init":2714,"MachineName":"6C01E93PAG69A7D","Manufacturer":"Private","Port":37777,"RemoteVideoInputChannels":0,"SerialNo":"6C01E93PAG69A7D","UnLoginFuncMask":1,"Vendor":"Private","Version":"2.800.0000000.13.R","VideoInputChannels":1,"VideoOutputChannels":0}}})");
  // The explicit length of 2 is needed: a std::string built from the literal alone would stop at
  // the zero byte and lose it.
  return dhipFrame(reply) + std::string("\n\0", 2);
}

// Called after the loop. Counting one item per iteration lets the report show replies per second
// beside the time per reply.
void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  // kIsRate divides the value by elapsed seconds, so the counter is iterations / 50,000 per
  // second. For example, 200,000 replies in 2 s give 2, meeting the aim twice over.
  state.counters["aim_ratio"] = benchmark::Counter(
      static_cast<double>(state.iterations()) / kAimRepliesPerSecond, benchmark::Counter::kIsRate);
}

void BM_ParseProbeMatches(benchmark::State& state) {
  for (auto _ : state) {
    auto found = parseProbeMatches(kProbeMatches);
    // A reply that does not yield exactly one device marks the run as failed instead of timing a
    // parser that rejected its input.
    if (found.size() != 1) state.SkipWithError("reply not read");
    // Keeps the compiler from discarding the result, and with it the parse.
    benchmark::DoNotOptimize(found);
  }
  report(state);
}
BENCHMARK(BM_ParseProbeMatches);

void BM_ParseSadp(benchmark::State& state) {
  for (auto _ : state) {
    auto dev = parseSadp(kSadpReply);
    // An empty result means parseSadp rejected the reply, which also fails the run.
    if (!dev) state.SkipWithError("reply not read");
    benchmark::DoNotOptimize(dev);
  }
  report(state);
}
BENCHMARK(BM_ParseSadp);

void BM_DecodeAndParseDhip(benchmark::State& state) {
  // Framing happens once here; the loop times only decoding and reading the device.
  const std::string datagram = dhipReply();
  for (auto _ : state) {
    auto obj = dhipDecode(datagram);
    // When decoding fails, parsing is skipped and the empty result is reported like a parse
    // failure.
    auto dev = obj ? parseDhipDevice(*obj, "192.168.124.17") : std::nullopt;
    if (!dev) state.SkipWithError("reply not read");
    benchmark::DoNotOptimize(dev);
  }
  report(state);
}
BENCHMARK(BM_DecodeAndParseDhip);

}  // namespace

// Expands to main, which reads the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
