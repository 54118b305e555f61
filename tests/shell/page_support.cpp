// gtest comes before the X11 headers that page_support.h brings, whose macros it would trip on.
#include <gtest/gtest.h>

#include "page_support.h"

#include <gtk/gtk.h>
#include <stdlib.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "config/generated.h"
#include "main/desktop.h"
#include "platform/process.h"
#include "shell/gtk_shell.h"

namespace pelko::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path artefact(const std::string& name) {
  fs::path dir = fs::path(PELKO_BINARY_DIR) / "tests" / "shell";
  fs::create_directories(dir);
  return dir / name;
}

bool real_ui_packed() {
  for (const auto& entry : config::generated::web_ui_assets().entries) {
    if (entry.key.starts_with("/assets/")) return true;
  }
  return false;
}

Json script(shell::GtkShell& shell, std::string body) {
  auto future = shell.run_script("main", std::move(body));
  if (future.wait_for(20s) != std::future_status::ready) {
    ADD_FAILURE() << "a script in the page did not finish";
    return Json();
  }
  auto result = future.get();
  if (!result) {
    ADD_FAILURE() << "a script in the page failed: " << result.error();
    return Json();
  }
  auto parsed = parse_json(*result);
  return parsed ? *parsed : Json();
}

bool page_until(shell::GtkShell& shell, const std::string& condition, std::chrono::seconds limit,
                Json* last) {
  return wait_until(
      [&] {
        Json v = script(shell, "return (" + condition + ");");
        if (last) *last = v;
        return v.is_boolean() && v.get<bool>();
      },
      limit);
}

std::string page_text(shell::GtkShell& shell) {
  Json text = script(shell, "return document.body ? document.body.innerText : '';");
  return text.is_string() ? text.get<std::string>().substr(0, 4000) : text.dump();
}

std::optional<X11Probe::Image> screenshot(shell::GtkShell& shell, const std::string& name) {
  script(shell,
         "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
         "return true;");
  X11Probe x11;
  if (!x11.ok()) return std::nullopt;
  std::optional<X11Probe::Image> shot;
  std::optional<X11Probe::Image> before;
  bool settled = wait_until(
      [&] {
        before = std::move(shot);
        auto window = x11.find(kWindowTitle);
        shot = window ? x11.capture(*window) : std::nullopt;
        // Two captures this far apart that agree: the page has settled.
        std::this_thread::sleep_for(300ms);
        return shot && before && shot->rgb == before->rgb && shot->distinct_colours() >= 16 &&
               shot->share_not_black() > 0.9;
      },
      30s);
  EXPECT_TRUE(settled) << "the window did not settle on a painted page";
  if (shot) {
    EXPECT_TRUE(X11Probe::save_png(*shot, artefact(name)));
  }
  return shot;
}

bool click_text(shell::GtkShell& shell, const std::string& selector, const std::string& text) {
  Json clicked = script(shell, "const e = [...document.querySelectorAll(" + dump(Json(selector)) +
                                   ")].find((e) => e.textContent.trim() === " + dump(Json(text)) +
                                   " && !e.disabled);"
                                   "if (!e) return false; e.click(); return true;");
  return clicked == Json(true);
}

bool click_when_shown(shell::GtkShell& shell, const std::string& selector, const std::string& text,
                      std::chrono::seconds limit) {
  return wait_until([&] { return click_text(shell, selector, text); }, limit);
}

Json texts(shell::GtkShell& shell, const std::string& selector) {
  return script(shell, "return [...document.querySelectorAll(" + dump(Json(selector)) +
                           ")].map((e) => e.innerText.trim());");
}

std::string set_field(const std::string& selector, const std::string& value_expression) {
  return "{ const e = document.querySelector(" + dump(Json(selector)) +
         ");"
         "  if (!e) return false;"
         "  const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype"
         "    : e instanceof HTMLSelectElement ? HTMLSelectElement.prototype"
         "    : HTMLInputElement.prototype;"
         "  Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, " +
         value_expression +
         ");"
         "  e.dispatchEvent(new Event(e instanceof HTMLSelectElement ? 'change' : 'input',"
         "    {bubbles: true})); }";
}

int run_app(const std::function<void(shell::GtkShell&)>& body) {
  auto loaded = std::make_shared<std::promise<void>>();
  auto loaded_once = std::make_shared<std::atomic<bool>>(false);
  std::promise<shell::GtkShell*> ready;
  main::DesktopOptions options;
  options.on_built = [&](shell::GtkShell& shell) {
    shell.add_page_load_observer(
        [loaded, loaded_once](shell::GtkShell&, const host::CallContext& view, shell::PageLoad l) {
          if (view.webview_label == "main" && l == shell::PageLoad::finished &&
              !loaded_once->exchange(true)) {
            loaded->set_value();
          }
        });
    ready.set_value(&shell);
  };
  std::thread worker([&, ready_future = ready.get_future()]() mutable {
    if (ready_future.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the application was not built";
      return;
    }
    shell::GtkShell& shell = *ready_future.get();
    if (loaded->get_future().wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the main window's page did not load";
    } else {
      body(shell);
    }
    shell.request_exit(0);
  });
  int status = main::run_desktop_app(options);
  worker.join();
  return status;
}

ClaudeEnvironment::ClaudeEnvironment(const fs::path& claude, const std::string& model_api,
                                     const fs::path& home) {
  set("PELKO_DESKTOP_CLAUDE_BIN", claude.string());
  set("ANTHROPIC_BASE_URL", model_api);
  set("ANTHROPIC_API_KEY", "sk-ant-test-key");
  // Only tests set IS_SANDBOX: as root, claude refuses to skip its own checks without it.
  set("IS_SANDBOX", "1");
  set("DISABLE_AUTOUPDATER", "1");
  set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
  fs::create_directories(home / "tmp");
  set("TMPDIR", (home / "tmp").string());
}

ClaudeEnvironment::~ClaudeEnvironment() {
  for (const std::string& name : names_) ::unsetenv(name.c_str());
}

void ClaudeEnvironment::set(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
  names_.push_back(name);
}

std::string git(const fs::path& folder, std::vector<std::string> args) {
  process::Command command;
  command.argv = {"git", "-C", folder.string()};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  auto out = process::run(command);
  EXPECT_TRUE(out && out->status.success())
      << "git " << args.front() << ": " << (out ? out->err : out.error());
  if (!out) return {};
  std::string text = out->out;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

fs::path make_repository(const fs::path& where) {
  fs::create_directories(where);
  git(where, {"init", "-q", "-b", "main"});
  git(where, {"-c", "user.name=Test", "-c", "user.email=test@example.com", "commit", "-q",
              "--allow-empty", "-m", "start"});
  return where;
}

bool on_gtk_thread(std::function<bool()> work) {
  struct Job {
    std::function<bool()> work;
    std::promise<bool> done;
  };
  auto job = std::make_shared<Job>(Job{std::move(work), {}});
  auto result = job->done.get_future();
  auto* held = new std::shared_ptr<Job>(job);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto& j = *static_cast<std::shared_ptr<Job>*>(data);
        j->done.set_value(j->work());
        return G_SOURCE_REMOVE;
      },
      held, +[](gpointer data) { delete static_cast<std::shared_ptr<Job>*>(data); });
  return result.wait_for(20s) == std::future_status::ready && result.get();
}

namespace {

// The shown file chooser dialog with this title, if any (on the GTK thread only).
GtkWindow* shown_chooser(const std::string& title) {
  GListModel* windows = gtk_window_get_toplevels();
  for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
    auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
    g_object_unref(window);  // the list keeps its own reference
    const char* name = gtk_window_get_title(window);
    if (name && title == name && GTK_IS_FILE_CHOOSER(window) &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace

bool accept_folder_dialog(const std::string& title, const fs::path& folder) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  bool selecting = on_gtk_thread([&] {
    GtkWindow* dialog = shown_chooser(title);
    if (!dialog) return false;
    auto file = shell::GObjectPtr<GFile>::adopt(g_file_new_for_path(folder.c_str()));
    return gtk_file_chooser_set_file(GTK_FILE_CHOOSER(dialog), file.get(), nullptr) == TRUE;
  });
  if (!selecting) return false;
  // The parent folder loads in the background; the selection follows it.
  bool selected = wait_until(
      [&] {
        return on_gtk_thread([&] {
          GtkWindow* dialog = shown_chooser(title);
          if (!dialog) return false;
          auto file =
              shell::GObjectPtr<GFile>::adopt(gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog)));
          g_autofree char* path = file ? g_file_get_path(file.get()) : nullptr;
          return path && folder == path;
        });
      },
      10s);
  if (!selected) return false;
  return on_gtk_thread([&] {
    GtkWindow* dialog = shown_chooser(title);
    if (!dialog) return false;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    return true;
  });
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace pelko::testing
