/*
 * Pins the exact text that resultJSON produces through a table of records and expected strings.
 * The cases cover which keys appear when their values are empty, the order of the optional ones,
 * and how special characters come out. One loop runs all rows, so a new form needs just a new row.
 */
#include "launcher/actions/result.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(ResultJSON, Forms) {
  // Each row fills r by position, so adding or moving a member of result shifts the values.
  struct jsonCase {
    const char* name;
    result r;
    const char* want;
  };
  const jsonCase cases[] = {
      {"failure record keeps empty keys",
       {"error", "", "", "stable", "open /x/current.json: No such file or directory", 0, {}, ""},
       R"({"status":"error","current":"","latest":"","channel":"stable",)"
       R"("message":"open /x/current.json: No such file or directory"})"
       "\n"},
      {"freed bytes and deferred items",
       {"ready", "1.4.2", "1.4.2", "beta", "Corvanthiel 1.4.2 is ready.", 1048576, {"release-1", "cache/ab"}, ""},
       R"({"status":"ready","current":"1.4.2","latest":"1.4.2","channel":"beta",)"
       R"("message":"Corvanthiel 1.4.2 is ready.","freed_bytes":1048576,"deferred":["release-1","cache/ab"]})"
       "\n"},
      {"a launcher version comes last",
       {"current", "1", "1", "stable", "m", 0, {}, "2.0.0"},
       R"({"status":"current","current":"1","latest":"1","channel":"stable","message":"m","launcher":"2.0.0"})"
       "\n"},
      {"only deferred",
       {"ready", "1", "1", "stable", "m", 0, {"x"}, ""},
       R"({"status":"ready","current":"1","latest":"1","channel":"stable","message":"m","deferred":["x"]})"
       "\n"},
      {"only freed",
       {"ready", "1", "1", "stable", "m", 12, {}, ""},
       R"({"status":"ready","current":"1","latest":"1","channel":"stable","message":"m","freed_bytes":12})"
       "\n"},
      {"HTML-safe escaping",
       {"error", "<1>", "", "", "a & b \"q\" \\ \n\t", 0, {}, ""},
       R"({"status":"error","current":"\u003c1\u003e","latest":"","channel":"",)"
       R"("message":"a \u0026 b \"q\" \\ \n\t"})"
       "\n"},
      {"non-ASCII text stays UTF-8",
       {"ready", "", "", "", "Größe \xE2\x80\xA8", 0, {}, ""},
       R"({"status":"ready","current":"","latest":"","channel":"","message":"Größe \u2028"})"
       "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(resultJSON(c.r), c.want);
  }
}

}  // namespace
}  // namespace launcher
