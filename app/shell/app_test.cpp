/*
 * Unit tests for App's single job slot, its camera-merging upsert and its list helpers. Each test
 * builds a fresh App and checks the cameras, IDs, order and job counters that the calls leave
 * behind. The tests drive App directly and use no network or server.
 */
#include "shell/app.h"

#include <gtest/gtest.h>

namespace {

Found found(std::string ip, std::string mac = "", std::string proto = "") {
  Found f;
  f.IP = std::move(ip);
  f.MAC = std::move(mac);
  f.Proto = std::move(proto);
  return f;
}

std::vector<int> ids(const App& app) {
  std::vector<int> out;
  for (const auto& c : app.cams) out.push_back(c->ID);
  return out;
}

// tick(true) raises OK and tick(false) raises Failed. Both raise Done, so two ticks give Done 2
// while the refused second job leaves the running scan untouched.
TEST(JobSlot, RefusesSecondJobAndKeepsCountersAfterFinish) {
  App app;
  ASSERT_TRUE(app.startJob("scan", 3));
  app.tick(true);
  app.tick(false);
  auto refused = app.startJob("check", 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "please wait, another task is still running");
  EXPECT_EQ(app.job.Kind, "scan");
  EXPECT_EQ(app.job.Done, 2);
  app.finishJob("Found 3 camera(s).");
  EXPECT_FALSE(app.job.Running);
  EXPECT_EQ(app.job.OK, 1);
  EXPECT_EQ(app.job.Failed, 1);
  EXPECT_EQ(app.job.Summary, "Found 3 camera(s).");
  // Once the slot is free, a new job resets Done and Summary to their zero values.
  ASSERT_TRUE(app.startJob("check", 1));
  EXPECT_EQ(app.job.Done, 0);
  EXPECT_EQ(app.job.Summary, "");
}

// "AA-BB-CC-00-11-22" and "aa:bb:cc:00:11:22" must reach the same row, so MAC matching ignores
// letter case and the separator. The vendor protocol "hik" replaces "onvif", and the vendor fields
// are copied over.
TEST(Upsert, MergesSameCameraAcrossProtocolsByMAC) {
  App app;
  auto a = app.upsert(found("192.168.1.64", "AA-BB-CC-00-11-22", "onvif"), false);
  a->XAddr = "http://192.168.1.64/onvif/device_service";
  Found sadp = found("192.168.1.64", "aa:bb:cc:00:11:22", "hik");
  sadp.Activated = "no";
  sadp.Serial = "S1";
  sadp.HTTPPort = 80;
  auto b = app.upsert(sadp, false);
  EXPECT_EQ(a, b);
  EXPECT_EQ(app.cams.size(), 1u);
  EXPECT_EQ(b->Proto, "hik");
  EXPECT_EQ(b->Activated, "no");
  EXPECT_EQ(b->Serial, "S1");
  // A later ONVIF result keeps the vendor protocol but brings its service address.
  Found onvif = found("192.168.1.64", "AA:BB:CC:00:11:22", "onvif");
  onvif.XAddr = "http://192.168.1.64:8000/onvif/device_service";
  app.upsert(onvif, false);
  EXPECT_EQ(b->Proto, "hik");
  EXPECT_EQ(b->XAddr, "http://192.168.1.64:8000/onvif/device_service");
}

// With no MAC, the IP alone identifies the camera. The second call passes manual=true and still
// leaves Manual false.
TEST(Upsert, ResultsWithoutMACMatchByAddress) {
  App app;
  auto first = app.upsert(found("10.0.0.5"), false);
  EXPECT_EQ(app.upsert(found("10.0.0.5"), true), first);
  EXPECT_EQ(app.cams.size(), 1u);
  EXPECT_FALSE(first->Manual);  // merge never changes Manual

  // Two cameras on one address: a result without MAC returns the first unchanged.
  App shared;
  auto x = shared.upsert(found("192.168.1.64", "aa:bb:cc:00:00:01"), false);
  shared.upsert(found("192.168.1.64", "aa:bb:cc:00:00:02"), false);
  ASSERT_EQ(shared.cams.size(), 2u);
  Found nameOnly = found("192.168.1.64");
  nameOnly.Name = "gate";
  EXPECT_EQ(shared.upsert(nameOnly, false), x);
  EXPECT_EQ(x->Name, "");
  EXPECT_EQ(shared.cams.size(), 2u);
}

// A different MAC on an IP that already has a MAC is taken as a second device, and both rows then
// report a duplicate IP.
TEST(Upsert, NewMACOnKnownAddressWithOtherMACAddsSecondRow) {
  App app;
  app.upsert(found("192.168.1.64", "aa:bb:cc:00:00:01"), false);
  app.upsert(found("192.168.1.64", "aa:bb:cc:00:00:02"), false);
  EXPECT_EQ(app.cams.size(), 2u);
  EXPECT_TRUE(app.dupIP(*app.cams[0]));
}

// A known MAC on a new IP changes the IP in place without reordering. Adding a new camera sorts by
// numeric address: .20 (id 3), .40 (id 2), .99 (id 1).
TEST(Upsert, KnownMACMovesCameraWithoutResorting) {
  App app;
  app.upsert(found("192.168.1.5", "aa:bb:cc:00:00:01"), false);
  app.upsert(found("192.168.1.40", "aa:bb:cc:00:00:02"), false);
  app.upsert(found("192.168.1.99", "aa:bb:cc:00:00:01"), false);
  EXPECT_EQ(app.cams[0]->IP, "192.168.1.99");
  EXPECT_EQ(ids(app), (std::vector<int>{1, 2}));
  app.upsert(found("192.168.1.20"), false);  // a new camera sorts the list
  EXPECT_EQ(ids(app), (std::vector<int>{3, 2, 1}));
}

// The service address includes the port unless it is 80: 8080 gives "…40:8080/onvif/…", and 80
// gives "…5/onvif/…". The comparison is numeric, so .5 sorts before .40, where text order would
// put it after.
TEST(Upsert, NewCameraGetsServiceAddressAndNumericOrder) {
  App app;
  Found withPort = found("192.168.1.40");
  withPort.HTTPPort = 8080;
  auto a = app.upsert(withPort, false);
  EXPECT_EQ(a->XAddr, "http://192.168.1.40:8080/onvif/device_service");
  Found port80 = found("192.168.1.5");
  port80.HTTPPort = 80;
  auto b = app.upsert(port80, false);
  EXPECT_EQ(b->XAddr, "http://192.168.1.5/onvif/device_service");
  EXPECT_EQ(b->State, "found");
  EXPECT_EQ(b->Status, "Found");
  EXPECT_EQ(app.cams.front(), b);  // 192.168.1.5 before 192.168.1.40
}

// IDs keep counting after a removal, so the third camera gets 3, not 2. selected keeps the request
// order and duplicates but drops the unknown 99, which turns four ids into three cameras.
TEST(CameraList, SelectedFindDupIPFillInfo) {
  App app;
  app.upsert(found("10.0.0.1", "aa:bb:cc:00:00:01"), false);
  app.upsert(found("10.0.0.2", "aa:bb:cc:00:00:02"), false);
  app.cams.erase(app.cams.begin());
  app.upsert(found("10.0.0.3", "aa:bb:cc:00:00:03"), false);
  EXPECT_EQ(ids(app), (std::vector<int>{2, 3}));  // removed ids are not reused
  auto sel = app.selected({3, 99, 2, 3});
  ASSERT_EQ(sel.size(), 3u);
  EXPECT_EQ(sel[0]->ID, 3);
  EXPECT_EQ(sel[2]->ID, 3);
  EXPECT_EQ(app.find(99), nullptr);
  EXPECT_FALSE(app.dupIP(*app.find(2)));

  Camera cam;
  cam.Maker = "Old";
  cam.Model = "M1";
  // Empty fields in DeviceInfo leave the camera's values as they are. Only non-empty Model and
  // Firmware overwrite.
  App::fillInfo(cam, DeviceInfo{.Maker = "", .Model = "M2", .Firmware = "F", .Serial = ""});
  EXPECT_EQ(cam.Maker, "Old");
  EXPECT_EQ(cam.Model, "M2");
  EXPECT_EQ(cam.Firmware, "F");
}

}  // namespace
