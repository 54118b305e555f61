/*
 * Carries out the page's browser commands for a thread: mounting the view, watching it, steering
 * it as the person, and moving it into a window of its own and back. Handlers that drive the
 * browser copy their arguments and the registry pointer into a job for the blocking pool, wait for
 * its result and turn that into the reply. A thread's pop-out window is found by a label derived
 * from the thread id, so opening, closing and listing agree without keeping a table here.
 */
#include "app/commands_browser.h"

#include <cstdlib>
#include <filesystem>

#include "app/app.h"
#include "app/commands.h"
#include "app/reply_from.h"
#include "browser/live_view.h"
#include "browser/person.h"
#include "browser/watch.h"
#include "db/store.h"
#include "platform/bounds.h"
#include "platform/tasks.h"
#include "platform/text.h"

namespace pelko::app {

namespace {

// The thread's one "browser" item now names `url`; announced to the pages.
std::expected<void, std::string> record_person_address(App& app, const std::string& thread_id,
                                                       const std::string& url) {
  Json data{{"url", url}};
  auto latest = db::latest_browser_item(*app.db, thread_id);
  if (!latest) return std::unexpected(latest.error());
  // The first address inserts an item and later ones rewrite the latest, so repeated visits don't
  // pile up in the thread.
  auto written = *latest ? db::update_item_data(*app.db, (*latest)->id, data)
                         : db::insert_item(*app.db, thread_id, "browser", data);
  if (!written) return std::unexpected(written.error());
  // Without an event sink the item is still stored; only the announcement is skipped.
  if (app.events) app.events->item_added(*written);
  return {};
}

// A thread titled "Fix login" gives "Fix login — Pelko Desktop"; an empty title gets the fixed
// text, so the window never shows a bare dash.
std::string pop_out_title(const std::string& thread_title) {
  if (thread_title.empty()) return "The agent's browser";
  return thread_title + " \u2014 Pelko Desktop";
}

}  // namespace

// Uses the same parser as `browser_mount` and drops the parsed value, so the check and the command
// accept the same records.
std::expected<void, std::string> check_bounds_record(const Json& object) {
  return failure_of(parse_bounds(object));
}

bool pop_out_on_wayland() {
  // Only the start of the value counts: "x11,wayland" answers no and "wayland,x11" yes. Any other
  // value, or one that isn't valid UTF-8, falls through to WAYLAND_DISPLAY.
  if (const char* backend = std::getenv("GDK_BACKEND")) {
    std::string_view value(backend);
    if (text::is_valid_utf8(value)) {
      if (value.starts_with("x11")) return false;
      if (value.starts_with("wayland")) return true;
    }
  }
  // A variable that is set but empty still counts as set.
  return std::getenv("WAYLAND_DISPLAY") != nullptr;
}

namespace commands {

Reply browser_close(Invocation& inv) {
  return reply(Json(browser::remove_thread_browser(*inv.app->browsers, inv.args.text("id"))));
}

Reply browser_mount(Invocation& inv) {
  // Parsed before the job is queued, so a malformed record is refused without touching the
  // registry.
  auto bounds = parse_bounds(inv.args.json("bounds"));
  if (!bounds) return std::unexpected(bounds.error());
  // The window label comes from the call's origin, not from an argument, so the view goes to the
  // window whose page asked.
  auto done = tasks::run_blocking(
      [registry = inv.app->browsers, id = inv.args.text("id"), window = inv.origin.window_label,
       instance = inv.args.text("instance"), bounds = *bounds, visible = inv.args.flag("visible")] {
        return browser::mount_browser(*registry, id, window, instance, bounds, visible);
      });
  return from(done);
}

Reply browser_unmount(Invocation& inv) {
  auto done = tasks::run_blocking([registry = inv.app->browsers, id = inv.args.text("id"),
                                   instance = inv.args.text("instance")] {
    return browser::unmount_browser(*registry, id, instance);
  });
  return from(done);
}

Reply browser_watch(Invocation& inv) {
  const std::string& id = inv.args.text("id");
  // The thread is loaded only for its error: an id that can't be loaded never starts a watch.
  if (auto thread = db::load_thread(*inv.app->db, id); !thread)
    return std::unexpected(thread.error());
  Channel channel = inv.args.channel("onState");
  // The callback holds its own copy of the channel because it is used after this call has
  // returned. Its result tells the watch whether the state could be sent.
  browser::start_browser_watch(
      inv.app->browsers, id, inv.args.text("subscription"),
      [channel](const Json& state) { return channel.send(dump(state)).has_value(); });
  return reply_null();
}

Reply browser_unwatch(Invocation& inv) {
  // Needs the same subscription text that `browser_watch` was given; the thread id plays no part.
  browser::stop_browser_watch(*inv.app->browsers, inv.args.text("subscription"));
  return reply_null();
}

Reply browser_person_open(Invocation& inv) {
  const std::string& id = inv.args.text("id");
  const std::string& url = inv.args.text("url");
  if (auto thread = db::load_thread(*inv.app->db, id); !thread)
    return std::unexpected(thread.error());
  // The page is opened first and the address recorded after, so a failed open leaves the thread's
  // stored address as it was.
  auto opened = tasks::run_blocking([registry = inv.app->browsers, id, url] {
    return browser::open_page_as_person(*registry, id, url);
  });
  if (!opened) return std::unexpected(opened.error());
  return from(record_person_address(*inv.app, id, url));
}

Reply browser_person_tab(Invocation& inv) {
  auto done = tasks::run_blocking(
      [registry = inv.app->browsers, id = inv.args.text("id"), target = inv.args.text("target")] {
        return browser::choose_browser_tab(*registry, id, target);
      });
  return from(done);
}

Reply browser_person_nav(Invocation& inv) {
  auto done = tasks::run_blocking(
      [registry = inv.app->browsers, id = inv.args.text("id"), to = inv.args.text("to")] {
        return browser::navigate_as_person(*registry, id, to);
      });
  return from(done);
}

Reply browser_take_over(Invocation& inv) {
  auto done = tasks::run_blocking(
      [registry = inv.app->browsers, id = inv.args.text("id"), on = inv.args.flag("on")] {
        return browser::take_over_browser(*registry, id, on);
      });
  if (!done) return std::unexpected(done.error());
  return reply(Json(*done));
}

Reply browser_pop_out(Invocation& inv) {
  const std::string& id = inv.args.text("id");
  auto thread = db::load_thread(*inv.app->db, id);
  if (!thread) return std::unexpected(thread.error());
  host::ChildViews* views = inv.app->child_views;
  if (!views) return std::unexpected(std::string(browser::kMainWindowClosed));
  std::string label = browser::pip_window_label(id);
  // A thread has at most one pop-out: a second request presents the existing window, and the reply
  // has the same shape either way.
  if (views->window_exists(label)) {
    (void)views->present_window(label);
  } else {
    host::ChildWindowSpec spec;
    spec.label = label;
    // The fragment tells the page which thread to show; id "t1" gives "index.html#pip=t1".
    spec.url = "index.html#pip=" + id;
    spec.title = pop_out_title(thread->title);
    spec.width = 480;
    spec.height = 340;
    spec.min_width = 280;
    spec.min_height = 200;
    spec.always_on_top = true;
    // The close moves the browser back first, off the main thread; the window then goes.
    spec.on_close_requested = [registry = inv.app->browsers, views, id, label] {
      // Posted without waiting, so the close handler returns at once. The job owns copies of the
      // id and label, but `views` is a plain pointer and must still be alive when it runs.
      tasks::runtime().blocking().post([registry, views, id, label] {
        (void)browser::remount_in_main_window(*registry, id);
        (void)views->destroy_window(label);
      });
    };
    // The flag sits behind a shared pointer so that copies of this callback share it. The events
    // pointer refers to the shell, which must outlive the window.
    spec.on_destroyed = [events = static_cast<host::Events*>(&inv.shell), id,
                         once = std::make_shared<std::atomic<bool>>(false)] {
      // `exchange` returns the previous value: the first call sees false and emits, later ones see
      // true and stop, so the page hears of one closing once.
      if (once->exchange(true)) return;
      (void)events->emit("pip-closed", dump(Json{{"thread_id", id}}));
    };
    if (auto opened = views->open_window(std::move(spec)); !opened)
      return std::unexpected(opened.error());
  }
  return reply(Json{{"label", label}, {"wayland", pop_out_on_wayland()}});
}

Reply browser_pop_in(Invocation& inv) {
  const std::string& id = inv.args.text("id");
  // The browser moves back before its window is destroyed; if the move fails, the window stays
  // open and the error is returned.
  auto moved = tasks::run_blocking([registry = inv.app->browsers, id] {
    return browser::remount_in_main_window(*registry, id);
  });
  if (!moved) return std::unexpected(moved.error());
  host::ChildViews* views = inv.app->child_views;
  std::string label = browser::pip_window_label(id);
  // A window that is already gone, or no child views at all, counts as success, since the browser
  // is back by now.
  if (views && views->window_exists(label))
    if (auto gone = views->destroy_window(label); !gone) return std::unexpected(gone.error());
  return reply_null();
}

Reply pip_windows(Invocation& inv) {
  Json out = Json::array();
  if (host::ChildViews* views = inv.app->child_views) {
    for (const auto& [label, state] : views->windows_with_prefix("pip-")) {
      // The prefix is tested again here, so the reply holds only pop-out labels whatever the
      // lookup returns. Without child views the reply is an empty list.
      if (!label.starts_with("pip-")) continue;
      out.push_back(Json{
          {"always_on_top", state.always_on_top}, {"label", label}, {"visible", state.visible}});
    }
  }
  return reply(out);
}

}  // namespace commands

}  // namespace pelko::app
