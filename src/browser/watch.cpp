/*
 * Polls a thread's browser in one loop per subscription and hands each state to the given
 * callback. The registry's watches map ties a subscription id to an atomic flag shared with its
 * loop: setting the flag asks the loop to end, and the flag's identity tells the loop whether the
 * entry is still its own. Starting and stopping touch the map only under its lock and never wait
 * for a loop.
 */
#include "browser/watch.h"

#include <atomic>
#include <thread>

#include "browser/devtools.h"
#include "browser/live_view.h"
#include "platform/tasks.h"

namespace pelko::browser {

using Json = nlohmann::json;

namespace {

using Flag = std::shared_ptr<std::atomic<bool>>;

// Removes the subscription's entry when it is still this loop's.
void remove_own(BrowserRegistry& registry, const std::string& subscription, const Flag& flag) {
  // Flags are compared by address, not by their value, so an entry that a newer loop took over
  // under the same id stays.
  auto watches = registry.watches().lock();
  auto it = watches->find(subscription);
  if (it != watches->end() && it->second == flag) watches->erase(it);
}

Json error_message(const std::string& text) {
  return Json{{"kind", "error"}, {"message", text}};
}

void watch_loop(BrowserRegistry& registry, const std::string& thread_id,
                const std::string& subscription, const Flag& flag, const WatchSend& send,
                std::chrono::milliseconds step) {
  std::weak_ptr<BrowserSession> watched;
  {
    auto session = open_thread_browser(registry, thread_id, false);
    if (!session) {
      send(error_message(session.error()));
      return;
    }
    if (!*session) {
      remove_own(registry, subscription, flag);
      send(Json{{"kind", "closed"}});
      return;
    }
    watched = *session;
  }
  {
    // Opening the session may take a while, so the registration is checked again. A set flag ends
    // the loop silently; an entry lost without the flag being set is reported to the receiver.
    auto watches = registry.watches().lock();
    auto it = watches->find(subscription);
    if (flag->load()) {
      if (it != watches->end() && it->second == flag) watches->erase(it);
      return;
    }
    if (it == watches->end() || it->second != flag) {
      send(error_message(kSubscriptionStopped));
      return;
    }
  }
  while (true) {
    // Declared outside the block so that the session pointer is released before the state is sent.
    Json state;
    {
      // Held for one pass only, so the loop never keeps a closed browser open.
      SessionPtr session = watched.lock();
      // Another holder can keep the session object alive after the browser closed, so a live
      // pointer alone is not enough.
      if (!session || session->closed()) {
        send(Json{{"kind", "closed"}});
        remove_own(registry, subscription, flag);
        return;
      }
      auto tabs = list_browser_tabs(*session);
      if (!tabs) {
        remove_own(registry, subscription, flag);
        send(error_message(tabs.error()));
        return;
      }
      std::string active = session->active_tab();
      bool open = false;
      for (const auto& tab : *tabs)
        if (json_text(tab, "id") == active) open = true;
      if (!open && session->reset_active_tab(active, session->main_tab())) {
        // The tab in front went away (a closed popup): the main tab is in front again.
        refresh_screencast(*session);
      }
      state = Json{{"kind", "state"},
                   {"native", true},
                   {"tabs", Json(std::move(*tabs))},
                   {"taken", session->taken()},
                   {"target", open ? active : session->active_tab()}};
    }
    if (!send(state)) {
      remove_own(registry, subscription, flag);
      return;
    }
    // With the default step of 100 ms this makes 500 ms between states, while a stop is noticed
    // after one step at most.
    for (int i = 0; i < 5 && !flag->load(); ++i) std::this_thread::sleep_for(step);
    if (flag->load()) {
      remove_own(registry, subscription, flag);
      return;
    }
  }
}

}  // namespace

void start_browser_watch(BrowserRegistryPtr registry, std::string thread_id,
                         std::string subscription, WatchSend send, std::chrono::milliseconds step) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    auto watches = registry->watches().lock();
    auto [it, fresh] = watches->try_emplace(subscription, flag);
    if (!fresh) {
      // The loop watching under this id before stops; it leaves the new entry alone.
      it->second->store(true);
      // Both changes happen under one lock, so the old loop cannot find its entry replaced while
      // its own flag is still unset.
      it->second = flag;
    }
  }
  // Posted after the registration, so a stop that arrives before the loop runs still finds the
  // flag. The task's own registry pointer keeps the registry alive while it runs.
  tasks::runtime().blocking().post(
      [registry = std::move(registry), thread_id = std::move(thread_id),
       subscription = std::move(subscription), flag, send = std::move(send),
       step] { watch_loop(*registry, thread_id, subscription, flag, send, step); });
}

void stop_browser_watch(BrowserRegistry& registry, std::string_view subscription) {
  auto watches = registry.watches().lock();
  if (auto it = watches->find(subscription); it != watches->end()) it->second->store(true);
}

}  // namespace pelko::browser
