// The usage report of this machine through the real pelko-ipc: without a filter, or with null, it
// is the report of the last eight weeks; a filter that is not a record is the argument error.
#include <filesystem>

#include <gtest/gtest.h>

#include "fakes/cloud_env.h"
#include "runs/ipc_session.h"

namespace pelko::testing {
namespace {

using runs::testing::IpcSession;

TEST(UsageReportIpc, AnAbsentOrNullFilterIsTheDefaultReportAndAnotherValueIsRefused) {
  TempFolder tmp;
  for (const char* d : {"data", "home", "tmp", "workspaces"})
    std::filesystem::create_directories(tmp.path() / d);
  IpcSession ipc(IpcSession::private_env(tmp.path()));

  Json absent = ipc.run("artifact_report", Json::object());
  Json null_filter = ipc.run("artifact_report", Json{{"filter", nullptr}});
  Json eight = ipc.run(
      "artifact_report",
      Json{{"filter", {{"weeks", 8}, {"agent", ""}, {"project", ""}, {"tz_offset_min", 0}}}});
  ASSERT_TRUE(absent.contains("ok")) << absent.dump();
  EXPECT_EQ(absent["ok"]["weeks"].size(), 8u);
  EXPECT_EQ(null_filter["ok"], absent["ok"]);
  EXPECT_EQ(eight["ok"], absent["ok"]);

  Json refused = ipc.run("artifact_report", Json{{"filter", 8}});
  ASSERT_TRUE(refused.contains("err")) << refused.dump();
  EXPECT_EQ(refused["err"],
            "invalid args `filter` for command `artifact_report`: invalid type: integer `8`, "
            "expected struct Filter");
}

}  // namespace
}  // namespace pelko::testing
