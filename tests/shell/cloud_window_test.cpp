// The cloud sign-in in the real window, under an X server and a session bus of the test's own (see
// run_gui.sh): the connect prompt's device sign-in against a loopback fake of the cloud stores the
// account key and leads to the workspace overview. The browser the core opens for the confirmation
// page is a recording script of the test's home. A screenshot of the overview is left in the build
// folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "config/generated.h"
#include "db/database.h"
#include "db/store.h"
#include "fakes/cloud_env.h"
#include "fakes/fake_cloud.h"
#include "gui_support.h"
#include "main/desktop.h"
#include "page_support.h"
#include "platform/json.h"
#include "shell/gtk_shell.h"

namespace pelko::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kKey = "pk_window_test_1";

// Makes a script of the home the default handler of http and https addresses (the person's own
// mimeapps.list wins over the system's), so that opening a page records its address instead of
// starting a browser.
fs::path record_opened_pages(const TestHome& home) {
  const fs::path log = home.root() / "opened.txt";
  const fs::path opener = home.root() / "opener.sh";
  {
    std::ofstream out(opener);
    out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  }
  fs::permissions(opener, fs::perms::owner_all);
  const fs::path apps = home.data() / "applications";
  fs::create_directories(apps);
  std::ofstream(apps / "pelko-test-opener.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << opener.string()
      << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
  std::ofstream(home.root() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/http=pelko-test-opener.desktop\n"
         "x-scheme-handler/https=pelko-test-opener.desktop\n";
  return log;
}

void script_cloud(FakeCloud& cloud) {
  const std::string page = cloud.base_url() + "/device?code=WXYZ-1234";
  cloud.on("POST", "/v1/device/code",
           Reply::json({{"device_code", "dev-window-1"},
                        {"user_code", "WXYZ-1234"},
                        {"verification_uri_complete", page},
                        {"interval", 1},
                        {"expires_in", 600}}));
  // The person confirms the code after the first poll.
  cloud.once("POST", "/v1/device/token",
             Reply::error(400, "authorization_pending", "The code is not confirmed yet."));
  cloud.on("POST", "/v1/device/token", Reply::json({{"license_key", kKey}}));
  cloud.on(
      "GET", "/v1/me",
      Reply::json({{"account", {{"display_name", "Ada Lovelace"}, {"email", "ada@example.com"}}},
                   {"gitlab", {{"username", "ada"}}},
                   {"license_keys", Json::array()}}));
  cloud.on("GET", "/v1/workspaces/layout",
           Reply::json(Json::array(
               {{{"slug", "acme"},
                 {"name", "Acme Works"},
                 {"projects",
                  Json::array(
                      {{{"key", "SHOP"}, {"name", "Shop"}, {"repositories", Json::array()}}})}}})));
}

TEST(CloudWindow, SigningInFromTheConnectPromptShowsTheWorkspaceOverview) {
  if (!real_ui_packed()) {
    GTEST_SKIP() << "this build packs the placeholder page: ui/node_modules is not installed";
  }
  TestHome home;
  const fs::path opened = record_opened_pages(home);
  FakeCloud cloud;
  script_cloud(cloud);
  CloudEnv env(cloud);
  {
    // A project, so that the start does not lead to the add-repository screen.
    auto db = db::prepare_database(home.data() / "com.pelko.desktop");
    ASSERT_TRUE(db) << db.error();
    fs::create_directories(home.root() / "code" / "shop");
    ASSERT_TRUE(db::add_project(**db, "shop", (home.root() / "code" / "shop").string()));
  }

  int status = run_app([&](shell::GtkShell& shell) {
    // Signed out at start: the connect prompt is shown over the window.
    ASSERT_TRUE(click_when_shown(shell, "[role=dialog] button", "Connect to Pelko", 30s))
        << page_text(shell);
    ASSERT_TRUE(page_until(shell, "document.body.innerText.includes('WXYZ-1234')", 20s))
        << page_text(shell);
    // The first poll is pending, the second brings the key; then the prompt closes.
    ASSERT_TRUE(page_until(shell, "!document.querySelector('[role=dialog]')", 30s))
        << page_text(shell);
    // Home leads to the overview once the workspaces are read: the side bar then counts them.
    ASSERT_TRUE(page_until(shell, "document.body.innerText.includes('1 workspace')", 20s))
        << page_text(shell);
    ASSERT_TRUE(click_when_shown(shell, "button.side-row", "Home")) << page_text(shell);
    ASSERT_TRUE(page_until(shell,
                           "!!document.querySelector('.screen.overview "
                           "section.ws-card[aria-label=\"Acme Works\"]')",
                           20s))
        << page_text(shell);
    const std::string card = page_text(shell);
    EXPECT_NE(card.find("acme · Owner"), std::string::npos) << card;
    screenshot(shell, "ui-cloud-overview.png");
  });
  EXPECT_EQ(status, 0);

  // The key and the address in use, and nothing else, in a file only the person may read.
  EXPECT_EQ(env.content(),
            "PELKO_CLOUD_URL=" + cloud.base_url() + "\nPELKO_LICENSE_KEY=" + kKey + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(env.env_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto code = cloud.requests("POST", "/v1/device/code");
  ASSERT_EQ(code.size(), 1u);
  EXPECT_FALSE(code[0].header("Authorization").has_value());
  EXPECT_EQ(code[0].json()["tool"], "pelko-desktop");
  auto polls = cloud.requests("POST", "/v1/device/token");
  ASSERT_GE(polls.size(), 2u);
  for (const auto& poll : polls) EXPECT_EQ(poll.json(), Json({{"device_code", "dev-window-1"}}));
  auto me = cloud.requests("GET", "/v1/me");
  ASSERT_FALSE(me.empty());
  EXPECT_EQ(me.back().header("Authorization"), "Bearer " + kKey);

  // The core handed the confirmation page to the browser once.
  ASSERT_TRUE(wait_until([&] { return fs::exists(opened); }, 10s));
  EXPECT_EQ(read_text(opened), cloud.base_url() + "/device?code=WXYZ-1234\n");

  // The overview remembers the workspace it showed.
  auto db = db::prepare_database(home.data() / "com.pelko.desktop");
  ASSERT_TRUE(db) << db.error();
  auto known = db::get_setting(**db, "workspaces.known");
  ASSERT_TRUE(known && *known);
  EXPECT_EQ(**known, R"([{"slug":"acme","name":"Acme Works"}])");
}

}  // namespace
}  // namespace pelko::testing
