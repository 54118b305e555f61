// The browser tools over real HTTP to the local endpoint, on a real headless Chromium.
#include <gtest/gtest.h>
#include <httplib.h>

#include "approvals/endpoint_support.h"
#include "browser/browser_tools.h"
#include "browser/chromium_engine.h"

namespace pelko::browser {
namespace {

using pelko::testing::RecordingSink;
using Json = nlohmann::json;

// The thread row, the request path and the lookup of the stored item use this id, so they all
// refer to one thread.
constexpr const char* kThread = "11111111-1111-4111-8111-111111111111";

// Sends tool calls as JSON-RPC over HTTP to an approval server that shares its database, sink and
// browser registry with the test. That lets a test compare the reply with the items the call left
// behind.
class EndpointBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    auto program = find_chromium();
    if (!program) GTEST_SKIP() << "no chromium here";
    // The two strings are joined by the compiler, so PELKO_FIXTURES has to be defined as a string
    // literal.
    site_.set_mount_point("/", PELKO_FIXTURES "/browser");
    site_port_ = site_.bind_to_any_port("127.0.0.1");
    site_thread_ = std::thread([this] { site_.listen_after_bind(); });

    auto database = db::prepare_database(dir_.path() / "data");
    ASSERT_TRUE(database) << database.error();
    db_ = *database;
    // The project goes in before the thread because the thread's project_id names it.
    pelko::testing::exec_sql(
        *db_,
        "INSERT INTO projects (id, name, path, created_at) VALUES ('p1', 'alpha', '/tmp', 1);"
        "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
        "updated_at) VALUES ('" +
            std::string(kThread) + "', 'p1', 'First thread', 'claude', 'edit', '" +
            dir_.path().string() + "', 1, 1);");
    browsers_ = std::make_shared<BrowserRegistry>(dir_.path() / "cef", chromium_launcher(program));
    approvals::EndpointOptions options;
    // No turn really runs in this test, so each thread is reported as having one.
    options.turn_running = [](std::string_view) { return true; };
    auto started = approvals::start_approval_server(db_, sink_, browsers_, options);
    ASSERT_TRUE(started) << started.error();
    server_ = *started;
  }
  void TearDown() override {
    // TearDown also runs after a skip or a failed assertion in SetUp, so the server may be null
    // and the site thread may not have started. The server stops before the test lets go of the
    // registry it shares with it.
    if (server_) server_->stop();
    browsers_.reset();
    if (site_thread_.joinable()) {
      site_.stop();
      site_thread_.join();
    }
  }

  pelko::testing::RawResponse rpc(const Json& message) {
    // The path carries the token the server issues for this thread, followed by the thread's id.
    std::string path = "/mcp/" + server_->thread_token(kThread) + "/" + kThread;
    return pelko::testing::http_exchange(
        server_->port(), pelko::testing::raw_request(server_->port(), "POST", path, dump(message)));
  }
  Json tool(const std::string& name, const Json& arguments) {
    // An unreadable body gives null, and so does a reply without a result. Checks on its members
    // then fail without throwing.
    auto body = parse_json(rpc(pelko::testing::tool_call(name, arguments)).body);
    return body ? (*body)["result"] : Json();
  }
  std::string site_url(const char* page) {
    return "http://127.0.0.1:" + std::to_string(site_port_) + "/" + page;
  }

  // Declared first and so destroyed last, which keeps the folder in place until the database in it
  // has been released.
  pelko::testing::TempFolder dir_;
  httplib::Server site_;
  int site_port_ = 0;
  std::thread site_thread_;
  db::DatabasePtr db_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<BrowserRegistry> browsers_;
  approvals::ApprovalServerPtr server_;
};

TEST_F(EndpointBrowser, ListsTheToolsAndKeepsTheBrowserItemOnThePage) {
  auto listed = parse_json(rpc({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}}).body);
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& t : (*listed)["result"]["tools"]) names.push_back(t["name"]);
  // Fatal because the lines below index up to 15. The positions pin the order: browser tools from
  // 2 to 11, then the ux tools from 12 to 14. More tools may follow at the end.
  ASSERT_GE(names.size(), 17u);
  EXPECT_EQ(names[1], "ask_person");
  EXPECT_EQ(names[2], "browser_open");
  EXPECT_EQ(names[11], "browser_screenshot");
  EXPECT_EQ(names[12], "ux_read_design");
  EXPECT_EQ(names[14], "ux_move_cursor");
  EXPECT_EQ(names[15], "namespace_repositories");

  auto first = tool("browser_read", Json::object());
  // A tool that cannot do its work still answers with a result, marked by isError, and the reason
  // is its text.
  EXPECT_EQ(first["isError"], true);
  EXPECT_EQ(first["content"][0]["text"], kNoPageYet);

  auto opened = tool("browser_open", {{"url", site_url("simple.html")}});
  EXPECT_EQ(opened["isError"], false);
  EXPECT_TRUE(opened["content"][0]["text"].get<std::string>().starts_with("Title: Simple\n"));
  auto items = sink_->items();
  // Two tools have run by now, but the failed read left no item.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].kind, "browser");
  EXPECT_EQ(items[0].data, (Json{{"url", site_url("simple.html")}}));

  // Following the link rewrites the same item.
  auto clicked = tool("browser_click", {{"selector", "#home"}});
  EXPECT_EQ(clicked["isError"], false) << clicked;
  items = sink_->items();
  // The sink keeps each write, so the rewrite shows as a second entry with the same id as the
  // first.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].id, items[0].id);
  EXPECT_EQ(items[1].data, (Json{{"url", site_url("index.html")}}));
  // The database is checked too, as the stored item must carry the new address and not just the
  // copy sent to the sink.
  auto stored = db::latest_browser_item(*db_, kThread);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->data, (Json{{"url", site_url("index.html")}}));

  // A tool without a page address leaves the item alone.
  EXPECT_EQ(tool("browser_tabs", Json::object())["isError"], false);
  EXPECT_EQ(sink_->items().size(), 2u);
}

}  // namespace
}  // namespace pelko::browser
