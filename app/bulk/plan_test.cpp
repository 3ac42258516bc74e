/*
 * Unit tests for the bulk Plan: the message Validate gives first, the fields it derives,
 * strongPassword, validIP and the JSON decoding. Each validation case starts from one plan and
 * changes one field, so the expected sentence shows which check caught it.
 */
#include "bulk/plan.h"

#include <gtest/gtest.h>

namespace {

// Every case starts here: two cameras with different new addresses, a login, and SetIP with mask
// and gateway as the only action.
Plan basePlan() {
  Plan p;
  p.Items = {{1, "192.168.1.101"}, {2, "192.168.1.102"}};
  p.creds = {"admin", "Passw0rd1"};
  p.SetIP = true;
  p.Mask = "255.255.255.0";
  p.Gateway = "192.168.1.1";
  return p;
}

TEST(Plan, ValidationMessagesInOrder) {
  struct Case {
    const char* name;
    void (*edit)(Plan&);
    const char* want;
  } cases[] = {
      {"no items", [](Plan& p) { p.Items.clear(); }, "Select at least one camera."},
      {"blank user", [](Plan& p) { p.creds.User = "  \t"; },
       "Enter the camera username (usually admin)."},
      {"empty pass", [](Plan& p) { p.creds.Pass = ""; }, "Enter the camera password."},
      {"weak new pass",
       [](Plan& p) {
         // ChangePass alone brings in the new-password rule; eight lower-case letters meet the
         // length but give only one kind of character.
         p.ChangePass = true;
         p.NewPass = "abcdefgh";
       },
       "New password needs at least two of: letters, numbers, symbols (most cameras require "
       "this)."},
      {"weak first pass",
       [](Plan& p) {
         // With InitUser the login password itself must be strong; six characters fail on length,
         // and the message starts with the sentence about new cameras.
         p.InitUser = true;
         p.creds.Pass = "short1";
       },
       "New cameras get the password typed under Camera login. New password must be 8 to 16 "
       "characters."},
      {"no action", [](Plan& p) { p.SetIP = false; }, "Choose at least one action to apply."},
      {"bad mask", [](Plan& p) { p.Mask = "255.0.255.0"; },
       "Enter a valid subnet mask, e.g. 255.255.255.0"},
      {"no gateway", [](Plan& p) { p.Gateway = ""; },
       "Enter the gateway (router) IP for the new addresses, e.g. 192.168.1.1"},
      {"bad gateway", [](Plan& p) { p.Gateway = "router"; }, "Gateway is not a valid IP address."},
      {"bad dns", [](Plan& p) { p.DNS = "8.8.8"; }, "DNS is not a valid IP address."},
      {"empty new ip", [](Plan& p) { p.Items[1].NewIP = ""; }, "New IP \"\" is not valid."},
      {"quoted new ip", [](Plan& p) { p.Items[0].NewIP = "a\"b\\"; },
       "New IP \"a\\\"b\\\\\" is not valid."},
      {"twice", [](Plan& p) { p.Items[1].NewIP = "192.168.1.101"; },
       "New IP 192.168.1.101 is used twice."},
      {"gateway", [](Plan& p) { p.Items[0].NewIP = "192.168.1.1"; },
       "New IP 192.168.1.1 is the same as the gateway."},
  };
  for (const Case& c : cases) {
    Plan p = basePlan();
    c.edit(p);
    auto s = p.Validate();
    // ASSERT ends the whole test at the first case that unexpectedly passes; the streamed name
    // tells which one.
    ASSERT_FALSE(s) << c.name;
    // Messages compare exactly: a bad new IP is quoted with its quotes and backslashes escaped,
    // and an empty one shows as "".
    EXPECT_EQ(s.error().message, c.want) << c.name;
  }
}

TEST(Plan, ValidPlansAndDerivedFields) {
  Plan p = basePlan();
  // A mask written as /24 is accepted and becomes prefix 24; SyncTime without a TZ gets
  // kDefaultTZ.
  p.Mask = "/24";
  p.SyncTime = true;
  ASSERT_TRUE(p.Validate());
  EXPECT_EQ(p.prefix, 24);
  EXPECT_EQ(p.TZ, "IST-5:30");

  // A reboot-only plan needs no new address, and a password of spaces is not empty, so it passes;
  // with no mask, prefix stays 0.
  Plan rebootOnly;
  rebootOnly.Items = {{1, ""}};
  rebootOnly.creds = {"admin", "   "};
  rebootOnly.Reboot = true;
  ASSERT_TRUE(rebootOnly.Validate());
  EXPECT_EQ(rebootOnly.prefix, 0);

  Plan failing = basePlan();
  failing.SyncTime = true;
  failing.Gateway = "";
  // A plan failing on the gateway keeps TZ empty, so the default is not filled in before that
  // check passes.
  ASSERT_FALSE(failing.Validate());
  EXPECT_EQ(failing.TZ, "");
}

TEST(Plan, StrongPasswordAndValidIP) {
  // Length counts bytes, 8 to 16: upper and lower case pass as two kinds, 17 bytes fail, and the
  // two non-ASCII bytes count toward both length and kind.
  EXPECT_TRUE(strongPassword("abcdEFGH"));
  EXPECT_FALSE(strongPassword("abcdefgh"));
  EXPECT_FALSE(strongPassword("abcdefgh1234567XY"));  // 17 bytes
  EXPECT_TRUE(strongPassword("abcdef\xC3\xA9"));       // 8 bytes, two kinds
  EXPECT_FALSE(strongPassword("abcd\xC3\xA9"));        // 6 bytes
  for (const char* ok : {"0.0.0.0", "192.168.1.64", "255.255.255.255"}) EXPECT_TRUE(validIP(ok));
  for (const char* bad : {"", " 1.2.3.4", "1.2.3", "01.2.3.4", "256.1.1.1", "::ffff:1.2.3.4",
                          "cam.local"}) {
    EXPECT_FALSE(validIP(bad)) << bad;
  }
}

// Key names match regardless of case (SET_IP sets SetIP) and unknown keys are ignored, but types
// are strict: items an array, id a number, set_ip a boolean; empty, non-object and cut-off bodies
// fail.
TEST(Plan, DecodesStrictly) {
  auto p = Plan::fromJSON(
      R"({"items":[{"id":4,"new_ip":"10.0.0.9"}],"creds":{"user":"admin","pass":"x"},)"
      R"("SET_IP":true,"mask":"24","unknown":1})");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Items.size(), 1u);
  EXPECT_EQ(p->Items[0].ID, 4);
  EXPECT_TRUE(p->SetIP);
  EXPECT_EQ(p->creds.User, "admin");
  for (const char* bad : {"", "[]", "{", R"({"items":{}})", R"({"set_ip":"yes"})",
                          R"({"items":[{"id":"1"}]})"}) {
    EXPECT_FALSE(Plan::fromJSON(bad)) << bad;
  }
}

}  // namespace
