// Cloud and namespace-repository commands through the dispatcher.
#include <gtest/gtest.h>

#include "app_fixture.h"
#include "db/sqlite.h"
#include "fakes/cloud_env.h"
#include "platform/json.h"

namespace pelko::testing {
namespace {

class CloudCommands : public AppFixture {
 protected:
  // The base step must come first: it makes the folders and the shell that set_up_app works on.
  void SetUp() override {
    AppFixture::SetUp();
    set_up_app();
  }
};

// Logout removes the license key and the desktop token together, and keeps the cloud address and
// the unrelated X=1.
TEST_F(CloudCommands, LogoutAnswersNullAndDropsTheKey) {
  CloudEnv env("http://c.example", {"PELKO_LICENSE_KEY=k", "PELKO_DESKTOP_MCP_TOKEN=t", "X=1"});
  host::Answer a = call("pelko_logout");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, "null");
  EXPECT_EQ(env.content(), "PELKO_CLOUD_URL=http://c.example\nX=1\n");
}

TEST_F(CloudCommands, ThreadRepositoriesOfThisMachine) {
  // The cloud address is a port on the local host, so the test does not depend on a cloud service.
  CloudEnv env("http://127.0.0.1:" + std::to_string(closed_port()));
  const auto folder = root_ / "proj";
  std::filesystem::create_directories(folder);
  host::Answer added = call("project_add", Json{{"path", folder.string()}}.dump());
  ASSERT_TRUE(added.ok) << added.value;
  const std::string pid = parse_json(added.value)->at("id").get<std::string>();
  {
    // The thread row is written directly through a second connection, which the inner scope closes
    // before the command runs.
    auto conn = db::Connection::open((data_dir() / "pelko-desktop.db").string(), 5000);
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(
        conn->exec("INSERT INTO threads (id, project_id, title, provider, access, cwd, "
                   "created_at, updated_at) VALUES ('t', '" +
                   pid + "', 'T', 'claude', 'edit', '/x', 1, 1);"));
  }
  // The answer names the project's folder and not the thread's own cwd, which is '/x'; "path"
  // carries the project id.
  host::Answer a = call("thread_repositories", R"({"id":"t"})");
  ASSERT_TRUE(a.ok) << a.value;
  EXPECT_EQ(a.value, R"([{"path":")" + pid + R"(","project":"proj","dir":")" + folder.string() +
                         R"(","ready":true}])");

  // An unknown thread is an error, not an empty list.
  host::Answer gone = call("thread_repositories", R"({"id":"nope"})");
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.value, "This thread no longer exists.");
}

}  // namespace
}  // namespace pelko::testing
