/*
 * Tests the three helpers exported by the apply job: which errors isNetErr counts as a silent
 * camera, how shortError shortens messages and recognises login faults, and the suffix that
 * prefixNotes builds.
 */
#include "bulk/apply.h"

#include <gtest/gtest.h>

namespace {

// Each case names an error chain and whether it should count as a camera that did not answer.
TEST(Apply, IsNetErrOnlyForSilentCameras) {
  struct Case {
    const char* name;
    Error err;
    bool want;
  } cases[] = {
      {"no reply", Error::plain("no reply (camera not reachable)"), true},
      {"sadp no reply", Error::plain("no reply from the camera (SADP)"), true},
      {"reset", Error::plain("connection reset by peer"), true},
      {"eof", Error::plain("unexpected EOF"), true},
      {"refused", Error::plain("connection refused"), true},
      {"unreachable", Error::plain("network unreachable"), true},
      {"windows reset", Error::plain("an existing connection was forcibly closed"), true},
      {"wrapped", Error::wrap("set ip: ", Error::plain("no reply (camera not reachable)")), true},
      {"case matters", Error::plain("Connection Refused"), false},
      {"wrong password", Error::plain("wrong password"), false},
      {"soap fault", Error::soapFault("ter:InvalidArgVal", "no reply expected", 500), true},
      // A camera that answered with an HTTP status did reply, whatever the text says.
      {"http reply", Error::http(503, ""), false},
      {"http wrapped in refused",
       Error::wrap("connection refused after ", Error::http(500, "unreachable")), false},
      {"partial", Error::partial("gateway not set"), false},
  };
  // The case name is streamed into the failure message, so a failing row can be found.
  for (const Case& c : cases) {
    EXPECT_EQ(isNetErr(c.err), c.want) << c.name;
  }
}

TEST(Apply, ShortErrorCutsAt80BytesAndNamesLoginFaults) {
  // 100 bytes are cut to 80 plus the ellipsis, while exactly 80 bytes stay whole because the cut
  // applies only above 80.
  EXPECT_EQ(shortError(Error::plain(std::string(100, 'x'))), std::string(80, 'x') + "…");
  EXPECT_EQ(shortError(Error::plain(std::string(80, 'y'))), std::string(80, 'y'));
  EXPECT_EQ(shortError(Error::plain("Camera said no")), "Camera said no");  // case kept
  EXPECT_EQ(shortError(Error::soapFault("ter:NotAuthorized", "Sender not Authorized", 400)),
            "not authorized");
  // A 401 SOAP fault wrapped in another error is still found and reported as not authorized.
  EXPECT_EQ(shortError(Error::wrap("set time: ", Error::soapFault("", "", 401))),
            "not authorized");
  EXPECT_EQ(shortError(Error::soapFault("ter:InvalidArgVal", "bad zone", 500)), "bad zone");
  // A cut inside a multi-byte character is still a cut at byte 80.
  std::string mixed = std::string(79, 'a') + "→" + std::string(20, 'b');
  // 79 'a' and the 3-byte arrow make the cut at byte 80 keep only the arrow's first byte.
  EXPECT_EQ(shortError(Error::plain(mixed)), mixed.substr(0, 80) + "…");
}

TEST(Apply, PrefixNotes) {
  EXPECT_EQ(prefixNotes({}), "");
  EXPECT_EQ(prefixNotes({"activated (user admin)"}), " · activated (user admin)");
  // The separator comes before the first note too, so the result can be appended to an error text.
  EXPECT_EQ(prefixNotes({"a", "b", "c"}), " · a · b · c");
}

}  // namespace
