/*
 * Checks source_clickhouse from two sides. One suite starts a real clickhouse-server once, sends
 * queries to it as the user "reader" and compares the JSON text or the error that comes back. The
 * other suite points the same call at fake HTTP servers, to see the request as it was sent, the
 * checks made on the arguments, and answers a real server would not give. The tests on the real
 * server share its one process, so they send reading queries or ones that must be refused. A fake
 * server belongs to a single test and gets its reply registered before the call.
 */
#include "sources/clickhouse.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "platform/http.h"
#include "platform/process.h"
#include "support/wait.h"

namespace pelko::sources {
namespace {

using namespace std::chrono_literals;
using testing::FakeCloud;
using testing::Reply;
using testing::TempFolder;

// With no server at this path the suite fails rather than skips: the start error is kept and SetUp
// reports it for each test.
constexpr const char* kServer = "/usr/sbin/clickhouse-server";

// A real ClickHouse server on 127.0.0.1, its data in a temporary folder, with one user "reader"
// whose password is "s3cret".
class ClickHouseServer {
 public:
  // The constructor does nothing that can fail; launch() does, and returns the reason. On failure
  // the unique_ptr destroys the half-started object here, and its destructor stops the child if
  // one was already spawned.
  static std::expected<std::unique_ptr<ClickHouseServer>, std::string> start() {
    auto server = std::unique_ptr<ClickHouseServer>(new ClickHouseServer());
    if (auto started = server->launch(); !started) return std::unexpected(started.error());
    return server;
  }
  // A pid of zero or less means that nothing was spawned. Otherwise the wait after SIGTERM reaps
  // the process, and ensures it no longer writes to the folder when the members are destroyed.
  ~ClickHouseServer() {
    if (child_.pid() > 0) {
      child_.signal(SIGTERM);
      child_.wait();
    }
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  ClickHouseServer() = default;

  // Writes both configuration files, spawns the server, then polls /ping until it answers 200, the
  // process ends or 30 seconds pass. The files must exist before the spawn, as the server reads
  // them when it starts.
  std::expected<void, std::string> launch() {
    // The port is chosen before the server runs because the configuration has to name it, and
    // url() builds the address from the same field.
    port_ = testing::closed_port();
    auto root = dir_.path().string();
    // The raw string is broken off three times to splice in the port and the folder. Data and
    // temporary files lie under the test's own folder, so one run finds nothing left by another.
    testing::write_text(dir_.path() / "config.xml", R"(<?xml version="1.0"?>
<yandex>
  <logger><level>error</level><console>1</console></logger>
  <http_port>)" + std::to_string(port_) + R"(</http_port>
  <listen_host>127.0.0.1</listen_host>
  <path>)" + root + R"(/data/</path>
  <tmp_path>)" + root + R"(/tmp/</tmp_path>
  <users_config>users.xml</users_config>
  <default_profile>default</default_profile>
  <default_database>default</default_database>
  <mark_cache_size>5368709</mark_cache_size>
</yandex>
)");
    // The block size of 500 is what the expected row counts further down are worked out from;
    // change it and 2500 no longer holds. The profile sets no read-only mode, so a refused write
    // shows that the request itself asked for it.
    testing::write_text(dir_.path() / "users.xml", R"(<?xml version="1.0"?>
<yandex>
  <profiles><default><max_block_size>500</max_block_size></default></profiles>
  <users>
    <reader>
      <password>s3cret</password>
      <networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile>
      <quota>default</quota>
    </reader>
  </users>
  <quotas><default></default></quotas>
</yandex>
)");
    process::Command command;
    command.argv = {kServer, "--config-file=" + (dir_.path() / "config.xml").string()};
    command.cwd = dir_.path();
    // The server logs to its console, which is discarded here. An early end is therefore reported
    // without the server's own reason; to see it, send these two streams elsewhere.
    command.out = process::Stdio::Null;
    command.err = process::Stdio::Null;
    auto child = process::spawn(command);
    if (!child) return std::unexpected(child.error());
    child_ = std::move(*child);

    // The limit of 2 seconds is for one ping, so a single hanging request cannot use up the 30
    // seconds of the whole wait.
    auto client = http::Client::create({.timeout = 2s});
    if (!client) return std::unexpected(client.error());
    bool ended = false;
    // The lambda returns true both for an answer and for a process that has ended, so a broken
    // start does not wait out the 30 seconds. That makes "answered" true in both cases, which is
    // why "ended" has to be tested first below.
    bool answered = pelko::testing::wait_for(
        30s,
        [&] {
          auto ping = client->send({.method = "GET", .url = url() + "/ping"});
          if (ping && ping->status == 200) return true;
          ended = ended || child_.try_wait().has_value();
          return ended;
        },
        100ms);
    if (ended) return std::unexpected(std::string("clickhouse-server ended early"));
    if (!answered) return std::unexpected(std::string("clickhouse-server did not answer /ping"));
    return {};
  }

  // Declared first and so destroyed last: the folder is still there while the child's handle is
  // torn down.
  TempFolder dir_;
  process::Child child_;
  int port_ = 0;
};

// Starting a server takes long enough to share one across the suite. The static members hold
// either the running server or the reason why there is none, and SetUp stops a test before it
// would use a null server_.
class RealClickHouse : public ::testing::Test {
 protected:
  // A failure is stored instead of asserted, so that each test can show the reason in its own
  // result.
  static void SetUpTestSuite() {
    auto started = ClickHouseServer::start();
    if (!started) {
      failure_ = started.error();
      return;
    }
    server_ = std::move(*started);
  }
  static void TearDownTestSuite() { server_.reset(); }
  void SetUp() override { ASSERT_TRUE(server_) << failure_; }

  // The added slash makes these calls also cover an address that ends in one; source_clickhouse
  // has to drop it before it appends its parameters.
  static std::expected<std::string, std::string> ask(std::string query,
                                                     std::string password = "s3cret") {
    return source_clickhouse(
        {server_->url() + "/", "reader", std::move(password), std::move(query)});
  }

  static inline std::unique_ptr<ClickHouseServer> server_;
  static inline std::string failure_;
};

TEST_F(RealClickHouse, AnswersColumnsAndRowsAsText) {
  // Spaces around the query and semicolons at its end are accepted. Each cell comes back as a JSON
  // string: 1.5 as "1.5", NULL as "", the array as "[1,2]".
  auto table = ask("  select 1.5 AS x, NULL AS n, [1,2] AS a, 'q\"t' AS s, toUInt8(7) AS u;; ");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(*table,
            R"({"columns":["x","n","a","s","u"],"rows":[["1.5","","[1,2]","q\"t","7"]],"more":0})");
}

TEST_F(RealClickHouse, AcceptsTheOtherReadingWords) {
  for (const char* query : {"SHOW DATABASES", "DESC system.one", "DESCRIBE TABLE system.one",
                            "WITH 2 AS two SELECT two", "EXPLAIN SELECT 1"}) {
    auto table = ask(query);
    // EXPLAIN is not a statement of this server's version: it refuses it itself.
    if (!table) {
      // The prefix proves that the word passed the local check and the server gave the refusal;
      // the local check would have answered with kClickHouseReadsOnly.
      EXPECT_TRUE(table.error().starts_with("ClickHouse refused the query: ")) << query;
      continue;
    }
    EXPECT_TRUE(table->starts_with(R"({"columns":[)")) << query << " " << *table;
  }
}

TEST_F(RealClickHouse, AQueryPastTheRowCapSaysHowManyRowsWereLeftOut) {
  // The server's blocks hold 500 rows (its profile says so). It stops quietly at the end of the
  // first block past the cap of 2000; every row it sent is passed on, none cut here. A sort reads
  // every row first, so the server knows how many it left out; a plain read stops where it is.
  struct Case {
    const char* query;
    std::size_t rows;
    std::uint64_t more;
  } cases[] = {
      {"SELECT number FROM (SELECT number FROM system.numbers LIMIT 10000) ORDER BY number", 2500,
       7500},
      {"SELECT number FROM (SELECT number FROM system.numbers LIMIT 200000) ORDER BY number", 2500,
       197500},
      {"SELECT number FROM system.numbers LIMIT 10000", 2500, 0},
      {"SELECT number FROM system.numbers LIMIT 2000", 2000, 0},
      // The server read a whole block (2000 rows) for a LIMIT of 1999: nothing was left out.
      {"SELECT number FROM system.numbers LIMIT 1999", 1999, 0},
  };
  // With blocks of 500, four blocks make 2000 rows, which is at the cap and not past it, so a
  // fifth follows and the answer ends at 2500. For the first sorted query that leaves 10000 - 2500
  // = 7500, for the second 200000 - 2500 = 197500.
  for (const auto& c : cases) {
    auto table = ask(c.query);
    ASSERT_TRUE(table) << table.error();
    auto json = parse_json(*table);
    ASSERT_TRUE(json);
    ASSERT_EQ((*json)["rows"].size(), c.rows) << c.query;
    // The queries count up from 0, so the last row holds its own index: ["2499"] for 2500 rows.
    EXPECT_EQ((*json)["rows"][c.rows - 1], Json::array({std::to_string(c.rows - 1)})) << c.query;
    EXPECT_EQ((*json)["more"], c.more) << c.query;
  }
}

TEST_F(RealClickHouse, AWriteIsRefusedByTheServerInReadOnlyMode) {
  // A semicolon with text after it is stopped locally, as the error without the server's prefix
  // shows, so the DROP is not sent.
  auto table = ask("SELECT 1 FROM system.one; DROP TABLE x");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(), "One query at a time.");
  // A statement that reads first and writes later gets past the screen; the server refuses it.
  auto create = ask("WITH 1 AS x SELECT x INTO OUTFILE '/tmp/pelko-never'");
  ASSERT_FALSE(create);
  EXPECT_TRUE(create.error().starts_with("ClickHouse refused the query: Code: ")) << create.error();
  // The error is kept to one line, whatever the server's text looks like.
  EXPECT_EQ(create.error().find('\n'), std::string::npos);

  // Table functions are refused in read-only mode, even for reading. This is why the row cap
  // queries use the table system.numbers and not numbers(N).
  auto table_function = ask("SELECT number FROM numbers(3)");
  ASSERT_FALSE(table_function);
  EXPECT_EQ(table_function.error(),
            "ClickHouse refused the query: Code: 164, e.displayText() = DB::Exception: Table "
            "functions are forbidden in readonly mode, e.what() = DB::Exception");
}

TEST_F(RealClickHouse, AWrongPasswordIsTheServersRefusal) {
  auto table = ask("SELECT 1", "wrong");
  ASSERT_FALSE(table);
  EXPECT_EQ(table.error(),
            "ClickHouse refused the query: Code: 193, e.displayText() = DB::Exception: Wrong "
            "password for user reader, e.what() = DB::Exception");
}

// The first four fields are passed to source_clickhouse in this order; "error" is the exact text
// expected.
struct PreCheck {
  const char* url;
  const char* user;
  const char* password;
  const char* query;
  const char* error;
};

TEST(ClickHouseChecks, RunBeforeAnyConnectionInOrder) {
  FakeCloud fake;
  fake.on("POST", "/", Reply::json(Json::object()));
  std::string base = fake.base_url();
  const PreCheck cases[] = {
      {"ftp://x", "", "", "INSERT INTO t VALUES (1)", kClickHouseReadsOnly},
      {"ftp://x", "", "", "  ;; ", kClickHouseReadsOnly},
      {"ftp://x", "", "", "(SELECT 1)", kClickHouseReadsOnly},
      {"ftp://x", "", "", "-- note\nSELECT 1", kClickHouseReadsOnly},
      {"ftp://x", "", "", "SELECT*FROM t", kClickHouseReadsOnly},
      {"ftp://x", "", "", "SELECT ';'", kClickHouseOneQuery},
      {"ftp://x", "", "", "SELECT 1; SELECT 2;;", kClickHouseOneQuery},
      {"ftp://x", "", "", "SELECT 1", kClickHouseAddress},
      {"HTTP://127.0.0.1", "", "", "SELECT 1", kClickHouseAddress},
      {"http://127.0.0.1:1/?readonly=0", "", "", "SELECT 1", kClickHouseAddressExtras},
      {"https://db.example#x", "", "", "SELECT 1", kClickHouseAddressExtras},
      {"http://db.example:8123", "u", "pw", "SELECT 1", kClickHousePlainPassword},
  };
  for (const auto& c : cases) {
    auto table = source_clickhouse({c.url, c.user, c.password, c.query});
    ASSERT_FALSE(table) << c.query;
    EXPECT_EQ(table.error(), c.error) << c.url << " " << c.query;
  }
  EXPECT_TRUE(fake.requests().empty());
}

TEST(ClickHouseChecks, FirstWordIsUpperCasedInFullAndTheAddressTrimmed) {
  FakeCloud fake;
  // The reply is malformed on purpose. A meta entry without a name gives no column, a data element
  // that is not an array gives an empty row, and the number 12 becomes "12".
  fake.on("POST", "/",
          Reply::json({{"meta", Json::array({{{"name", "a"}}, {{"type", "x"}}})},
                       {"data", Json::array({Json::array({12, "b"}), 5})}}));
  // The first word may be in mixed case and may end at a space, a tab or a line break.
  for (const char* query : {"sElEcT 1", "describe t", "desc\tt", "explain\nselect 1"}) {
    auto table = source_clickhouse({"  " + fake.base_url() + "//  ", "", "pw", query});
    ASSERT_TRUE(table) << query << ": " << table.error();
    EXPECT_EQ(*table, R"({"columns":["a"],"rows":[["12","b"],[]],"more":0})");
  }
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 4u);
  // The parameters carry the read-only mode and the cap of 2000 rows. The overflow mode "break"
  // makes the server stop quietly at the cap instead of failing the query.
  EXPECT_EQ(
      sent[0].target,
      "/?readonly=1&default_format=JSONCompact&max_result_rows=2000&result_overflow_mode=break");
  // The query travels as it was typed; the upper-cased word serves the check alone.
  EXPECT_EQ(sent[0].body, "sElEcT 1");
  // A password without a user name is not sent at all: both headers stay away.
  EXPECT_FALSE(sent[0].header("X-ClickHouse-User"));
  EXPECT_FALSE(sent[0].header("X-ClickHouse-Key"));
}

TEST(ClickHouseChecks, AUserSendsBothHeadersAndLoopbackHttpMayCarryAPassword) {
  FakeCloud fake;
  fake.on("POST", "/", Reply::json(Json::object()));
  // The fake listens on this machine, so a password over plain HTTP is accepted. The same scheme
  // and a password for db.example is refused in the cases above.
  auto table = source_clickhouse({fake.base_url(), "me", "pw", "SELECT 1"});
  ASSERT_TRUE(table) << table.error();
  // An answer without meta and data reads as an empty table, not as an error.
  EXPECT_EQ(*table, R"({"columns":[],"rows":[],"more":0})");
  auto empty_key = source_clickhouse({fake.base_url(), "me", "", "SELECT 1"});
  ASSERT_TRUE(empty_key);
  auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("X-ClickHouse-User"), "me");
  EXPECT_EQ(sent[0].header("X-ClickHouse-Key"), "pw");
  EXPECT_EQ(sent[1].header("X-ClickHouse-User"), "me");
}

TEST(ClickHouseChecks, AnswersARealServerWouldNotGive) {
  FakeCloud fake;
  // Status 200 alone is not enough; the body has to parse as JSON too.
  fake.on("POST", "/", Reply::text("<html>ok</html>", 200, "text/html"));
  auto html = source_clickhouse({fake.base_url(), "", "", "SELECT 1"});
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error(), "ClickHouse did not answer in JSON.");

  FakeCloud refusing;
  // The first line of 1000 characters is cut to 300, and the second line is dropped with the rest.
  refusing.on("POST", "/", Reply::text(std::string(1000, 'e') + "\r\nsecond line", 500));
  auto refused = source_clickhouse({refusing.base_url(), "", "", "SELECT 1"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ClickHouse refused the query: " + std::string(300, 'e'));

  FakeCloud empty;
  // With an empty body the prefix stands alone, its trailing space included.
  empty.on("POST", "/", Reply::text("", 503));
  auto blank = source_clickhouse({empty.base_url(), "", "", "SELECT 1"});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "ClickHouse refused the query: ");

  FakeCloud stalling;
  Reply slow = Reply::json(Json::object());
  slow.delay = 5s;
  stalling.on("POST", "/", slow);
  // The second argument is the time limit. At 300 ms it runs out well before the 5 second delay,
  // and a timeout is reported like a failed connection.
  auto stalled = source_clickhouse({stalling.base_url(), "", "", "SELECT 1"}, 300ms);
  ASSERT_FALSE(stalled);
  EXPECT_TRUE(stalled.error().starts_with("ClickHouse could not be reached: ")) << stalled.error();

  // A server that streams on (128 MiB, no length announced) is cut at 64 MiB.
  FakeCloud flooding;
  flooding.on("POST", "/", Reply::repeated(std::string(64 * 1024, ' '), 2048));
  auto flooded = source_clickhouse({flooding.base_url(), "", "", "SELECT 1"});
  ASSERT_FALSE(flooded);
  EXPECT_EQ(flooded.error(), "The answer was larger than 64 MiB, more than this request reads.");

  // The scheme is valid, so the address check lets this through, and the missing host shows up as
  // a failed connection.
  auto bare = source_clickhouse({"http://", "", "", "SELECT 1"});
  ASSERT_FALSE(bare);
  EXPECT_TRUE(bare.error().starts_with("ClickHouse could not be reached: ")) << bare.error();
}

}  // namespace
}  // namespace pelko::sources
