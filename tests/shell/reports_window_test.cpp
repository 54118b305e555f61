// The Reports page in the real window, under an X server and a session bus of the test's own (see
// run_gui.sh): a data folder whose store holds finished turns of both coding agents over six weeks,
// a person signed in against a loopback fake of the cloud, and the page's chart drawn as bars whose
// heights follow the stored costs. A screenshot of the page is left in the build folder, and its
// pixels hold the bars' colours.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/database.h"
#include "db/store.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "gui_support.h"
#include "page_support.h"
#include "platform/json.h"
#include "shell/gtk_shell.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::int64_t kWeekMs = 7LL * 86'400'000;
constexpr int kFixtureWeeks = 6;

// Claude Code finishes a turn in each of the last six weeks, costing more the further back it is;
// Codex one in every other week. The two weeks before them have none.
double claude_cost(int weeks_back) {
  return 0.5 * (weeks_back + 1);
}
bool codex_ran(int weeks_back) {
  return weeks_back % 2 == 0;
}

void store_fixture_turns(db::Database& db, const std::string& project, std::int64_t now) {
  const std::string when =
      std::to_string(now - kFixtureWeeks * kWeekMs) + ", " + std::to_string(now);
  std::string sql =
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, status, origin, "
      "created_at, updated_at) VALUES "
      "('th-claude', '" +
      project + "', 'Checkout flow', 'claude', 'edit', '/w', 'idle', NULL, " + when +
      "), ('th-codex', '" + project + "', 'Fix login', 'codex', 'edit', '/w', 'idle', NULL, " +
      when + ");";
  for (int k = 0; k < kFixtureWeeks; ++k) {
    // A second before the same moment of week k back: inside that calendar week.
    const std::string at = std::to_string(now - k * kWeekMs - 1000);
    sql +=
        "INSERT INTO items (thread_id, kind, data, created_at) VALUES ('th-claude', 'result', "
        "'{\"cost_usd\":" +
        std::to_string(claude_cost(k)) + ",\"duration_ms\":42000}', " + at + ");";
    if (codex_ran(k)) {
      sql +=
          "INSERT INTO items (thread_id, kind, data, created_at) VALUES ('th-codex', 'result', "
          "'{\"cost_usd\":0.75,\"duration_ms\":9000}', " +
          at + ");";
    }
  }
  auto conn = db.lock();
  ASSERT_TRUE(conn);
  auto filled = (*conn)->exec(sql);
  ASSERT_TRUE(filled) << filled.error();
}

void script_cloud(FakeCloud& cloud) {
  cloud.on(
      "GET", "/v1/me",
      Reply::json({{"account", {{"display_name", "Ada Lovelace"}, {"email", "ada@example.com"}}},
                   {"gitlab", {{"username", "ada"}}},
                   {"license_keys", Json::array()}}));
  cloud.on("GET", "/v1/workspaces/layout",
           Reply::json(Json::array(
               {{{"slug", "acme"}, {"name", "Acme Works"}, {"projects", Json::array()}}})));
}

// The chart's bars as the page lays them out: series, height in CSS pixels and area in device
// pixels, oldest week first.
const char* const kBars = R"js(
  const svg = document.querySelector('.week-chart svg');
  if (!svg) return null;
  const dpr = window.devicePixelRatio || 1;
  return [...svg.querySelectorAll('rect.bar')].map((b) => {
    const r = b.getBoundingClientRect();
    return { series: b.classList.contains('s0') ? 0 : 1, height: r.height,
             area: Math.floor(r.width * dpr) * Math.floor(r.height * dpr) };
  });
)js";

// How many pixels of the image have this colour, give or take a few steps per channel.
std::size_t pixels_of(const X11Probe::Image& image, int r, int g, int b) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3) {
    if (std::abs(image.rgb[i] - r) <= 3 && std::abs(image.rgb[i + 1] - g) <= 3 &&
        std::abs(image.rgb[i + 2] - b) <= 3) {
      ++n;
    }
  }
  return n;
}

TEST(ReportsWindow, AReportOfStoredTurnsDrawsItsChart) {
  if (!real_ui_packed()) {
    GTEST_SKIP() << "this build packs the placeholder page: ui/node_modules is not installed";
  }
  TestHome home;
  FakeCloud cloud;
  script_cloud(cloud);
  CloudEnv env(cloud, {"PELKO_LICENSE_KEY=pk_reports_window_1"});
  {
    auto db = db::prepare_database(home.data() / "com.pelko.desktop");
    ASSERT_TRUE(db) << db.error();
    fs::create_directories(home.root() / "code" / "shop");
    auto project = db::add_project(**db, "shop", (home.root() / "code" / "shop").string());
    ASSERT_TRUE(project) << project.error();
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    store_fixture_turns(**db, project->id, now);
  }

  int status = run_app([&](shell::GtkShell& shell) {
    // Signed in: the workspace's page buttons lead to the Reports page. A connect prompt, should
    // one show, is closed first.
    click_text(shell, "[role=dialog] button", "Continue without an account");
    ASSERT_TRUE(click_when_shown(shell, ".page-buttons button", "Artifacts", 30s))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, "!!document.querySelector('.week-chart svg polyline.line')", 30s))
        << page_text(shell);

    // The chart's menu shows it as a table and then as bars.
    const std::string menu =
        "const b = document.querySelector('button[aria-label=\"More for the block Agent cost per "
        "week\"]'); if (!b) return false; b.click(); return true;";
    ASSERT_EQ(script(shell, menu), Json(true));
    ASSERT_TRUE(click_when_shown(shell, "[role=menuitem]", "Show as a table")) << page_text(shell);
    ASSERT_EQ(script(shell, menu), Json(true));
    ASSERT_TRUE(click_when_shown(shell, "[role=menuitem]", "Show the chart")) << page_text(shell);
    ASSERT_TRUE(
        page_until(shell, "document.querySelectorAll('.week-chart rect.bar').length === 16", 20s))
        << page_text(shell);
    script(
        shell,
        "document.querySelector('.week-chart').scrollIntoView({block: 'nearest'}); return true;");

    // Eight weeks, two bars each: the two oldest weeks are empty; Claude Code's bars grow toward
    // the oldest fixture week, Codex's stand every other week.
    Json bars = script(shell, kBars);
    ASSERT_TRUE(bars.is_array() && bars.size() == 16) << bars.dump();
    std::int64_t claude_area = 0, codex_area = 0;
    for (int week = 0; week < 8; ++week) {
      const int back = 7 - week;
      const double claude = bars[2 * week]["height"].get<double>();
      const double codex = bars[2 * week + 1]["height"].get<double>();
      EXPECT_EQ(bars[2 * week]["series"], 0);
      EXPECT_EQ(bars[2 * week + 1]["series"], 1);
      if (back >= kFixtureWeeks) {
        EXPECT_EQ(claude, 0) << "week " << week << ": " << bars.dump();
        EXPECT_EQ(codex, 0) << "week " << week << ": " << bars.dump();
        continue;
      }
      EXPECT_GT(claude, 0) << "week " << week << ": " << bars.dump();
      if (back > 0) {  // taller than the next, newer week's
        EXPECT_GT(claude, bars[2 * (week + 1)]["height"].get<double>()) << bars.dump();
      }
      if (codex_ran(back)) {
        EXPECT_GT(codex, 0) << "week " << week << ": " << bars.dump();
      } else {
        EXPECT_EQ(codex, 0) << "week " << week << ": " << bars.dump();
      }
      claude_area += bars[2 * week]["area"].get<std::int64_t>();
      codex_area += bars[2 * week + 1]["area"].get<std::int64_t>();
    }

    // The bars are painted in their series' colours (reports.css: .s0 and .s1).
    auto shot = screenshot(shell, "ui-reports-chart.png");
    ASSERT_TRUE(shot);
    EXPECT_GE(pixels_of(*shot, 0x5b, 0x5b, 0xd6), static_cast<std::size_t>(claude_area * 8 / 10))
        << "Claude Code's bars cover " << claude_area << " pixels";
    EXPECT_GE(pixels_of(*shot, 0xd9, 0x7a, 0x2b), static_cast<std::size_t>(codex_area * 8 / 10))
        << "Codex's bars cover " << codex_area << " pixels";
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace pelko::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::fflush(nullptr);
  // The application's tasks are not joined; leave without running static destructors under them.
  std::_Exit(result);
}
