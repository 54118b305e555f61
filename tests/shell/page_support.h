#pragma once
// Helpers of the tests that drive the packed web UI in the real window: the program started in
// this process, scripts run in its main page, clicks and typing as a person's, screenshots, and
// the environment a turn of the real claude needs.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui_support.h"
#include "platform/json.h"

namespace pelko::shell {
class GtkShell;
}

namespace pelko::testing {

inline const std::string kWindowTitle = "Pelko Desktop";

// A file of the build folder where the window tests leave what they keep (screenshots).
std::filesystem::path artefact(const std::string& name);

// The placeholder page is one file; the built UI brings its scripts and styles under /assets/.
bool real_ui_packed();

// Runs a script in the main web view and gives its JSON value (null on failure).
Json script(shell::GtkShell& shell, std::string body);

// Waits until the page expression is true; the last answer is kept in `last`.
bool page_until(shell::GtkShell& shell, const std::string& condition, std::chrono::seconds limit,
                Json* last = nullptr);

// What the page shows, for failure messages.
std::string page_text(shell::GtkShell& shell);

// Captures the main window once the page has painted what its DOM holds and saves it in the
// build folder. The X server's copy lags the DOM, so the capture waits until it stops changing.
std::optional<X11Probe::Image> screenshot(shell::GtkShell& shell, const std::string& name);

// Clicks the first enabled element under `selector` whose text is `text`; false when there is none.
bool click_text(shell::GtkShell& shell, const std::string& selector, const std::string& text);

// Waits for such an element and clicks it.
bool click_when_shown(shell::GtkShell& shell, const std::string& selector, const std::string& text,
                      std::chrono::seconds limit = std::chrono::seconds(20));

// The trimmed text of each element under `selector`.
Json texts(shell::GtkShell& shell, const std::string& selector);

// A script statement that sets the form field `selector` as typing or picking would, so that
// React sees the change; it returns false from the script when there is no such field.
std::string set_field(const std::string& selector, const std::string& value_expression);

// Starts the real application in this process; `body` runs on a test thread once the main
// window's page has loaded. Returns the application's exit status.
int run_app(const std::function<void(shell::GtkShell&)>& body);

// Sets the environment a turn of the real claude needs for the length of one test.
class ClaudeEnvironment {
 public:
  ClaudeEnvironment(const std::filesystem::path& claude, const std::string& model_api,
                    const std::filesystem::path& home);
  ~ClaudeEnvironment();
  ClaudeEnvironment(const ClaudeEnvironment&) = delete;
  ClaudeEnvironment& operator=(const ClaudeEnvironment&) = delete;

 private:
  void set(const std::string& name, const std::string& value);
  std::vector<std::string> names_;
};

// Runs `work` on the GTK thread and gives its answer (false when it did not run in time).
bool on_gtk_thread(std::function<bool()> work);

// Answers the open folder dialog with this title as a person's choice would: `folder` is
// selected in its parent, and once the dialog holds it the accept button is pressed.
bool accept_folder_dialog(const std::string& title, const std::filesystem::path& folder);

// Runs git and gives its output without the last line end; a failure fails the test.
std::string git(const std::filesystem::path& folder, std::vector<std::string> args);

// A git repository with one commit, as a person's project folder.
std::filesystem::path make_repository(const std::filesystem::path& where);

}  // namespace pelko::testing
