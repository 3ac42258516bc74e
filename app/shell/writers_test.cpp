// The byte-level forms the API writes: JSON records, CSV records, lenient bodies.
#include <gtest/gtest.h>

#include "shell/csv.h"
#include "shell/records_json.h"
#include "shell/request_body.h"
#include "util/json.h"

namespace {

TEST(Writers, CameraAndJobInFieldOrderHTMLSafe) {
  Camera c;
  c.ID = 7;
  c.Model = "<b>&\xff";
  EXPECT_EQ(toJSONText(cameraJSON(c)),
            R"({"id":7,"ip":"","xaddr":"","maker":"","model":"\u003cb\u003e\u0026)"
            "\xEF\xBF\xBD"
            R"(","name":"","mac":"","serial":"","firmware":"","old_ip":"","state":"",)"
            R"("status":"","manual":false,"proto":"","activated":"","http_port":0})");
  EXPECT_EQ(toJSONText(jobJSON(Job{})),
            R"({"kind":"","running":false,"total":0,"done":0,"ok":0,"failed":0,"summary":""})");
  EXPECT_EQ(toJSONText(pcNetsJSON({})), "null");
}

// A field is quoted when it holds a comma, quote, CR/LF, a leading space or a non-ASCII space, and
// inner quotes are doubled. A trailing plain space stays unquoted.
TEST(Writers, CSVQuoting) {
  struct Case {
    std::vector<std::string> fields;
    std::string want;
  } cases[] = {
      {{"1", "10.0.0.1", ""}, "1,10.0.0.1,\n"},
      {{"DS-2CD, outdoor"}, "\"DS-2CD, outdoor\"\n"},
      {{"say \"hi\""}, "\"say \"\"hi\"\"\"\n"},
      {{"two\r\nlines"}, "\"two\r\nlines\"\n"},
      {{" lead", "trail "}, "\" lead\",trail \n"},
      {{"\xC2\xA0nbsp"}, "\"\xC2\xA0nbsp\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(csvRecord(c.fields), c.want);
}

// Keys match regardless of case, and 1.0 reads as the integer 1. A string where a number is wanted
// reads as zero rather than being converted.
TEST(Writers, LenientBodies) {
  RequestBody body(R"({"IDS":[3,1.0,2],"Clear":true,"creds":{"User":"admin","pass":"x"},"port":"80"})");
  EXPECT_EQ(body.integers("ids"), (std::vector<int>{3, 1, 2}));
  EXPECT_TRUE(body.boolean("clear"));
  EXPECT_EQ(body.object("creds").text("user"), "admin");
  EXPECT_EQ(body.integer("port"), 0);  // wrong type reads as zero

  // Empty, truncated, non-object, mixed-type and non-JSON bodies all read as empty values instead
  // of failing.
  for (const char* bad : {"", "{", "null", "[1,2]", "{\"ids\":[1,\"x\"]}", "\xff\xfe"}) {
    RequestBody b(bad);
    EXPECT_TRUE(b.integers("ids").empty()) << bad;
    EXPECT_EQ(b.text("url"), "") << bad;
  }
}

}  // namespace
