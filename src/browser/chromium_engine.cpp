/*
 * Runs a headless Chromium as a child process and talks to it over two pipes in DevTools JSON
 * messages, each ended by a zero byte. Callers write from their own threads; one reader thread
 * takes in everything the browser sends, fills the waiting callers' slots in `pending_`, keeps the
 * tab list up to date and hands screencast frames to the sink. `mutex_` and `cv_` tie the two
 * sides together. `launch_chromium` builds the pipes and the process, and gives the engine out
 * only once `start` has seen an attached tab. After closing or end of input, `closed_` stays set
 * and new commands fail.
 */
#include "browser/chromium_engine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "browser/browser_tools.h"
#include "platform/base64.h"
#include "platform/fd.h"
#include "platform/lock.h"
#include "platform/process.h"

namespace pelko::browser {

using Json = nlohmann::json;
using Reply = std::expected<Json, std::string>;

namespace {

// A name with a slash is tested as it stands and PATH is not searched. Otherwise the first PATH
// folder holding an entry that passes the X_OK test wins.
std::optional<std::filesystem::path> on_path(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (::access(name.c_str(), X_OK) == 0) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    auto colon = rest.find(':');
    std::string_view folder = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty PATH entry is skipped, not read as the current folder: "/usr/bin::/bin" tries only
    // /usr/bin and /bin.
    if (folder.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Moves a descriptor to a number of 10 or more, so that it cannot stand on a child-side number.
fd::Fd lift(fd::Fd fd) {
  // F_DUPFD_CLOEXEC gives the lowest free number from 10 up. Without it, a pipe end that happened
  // to be number 3 could be overwritten when the other end is put on 3 for the child. If
  // duplicating fails, the descriptor is returned with the number it had.
  int high = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 10);
  if (high < 0) return fd;
  return fd::Fd(high);
}

// Public methods may be called while the reader thread runs, so shared state is copied out under
// `mutex_` and the pipe is written after it is released. Pointers into `tabs_` hold only while
// `mutex_` is held, since the reader adds and erases tabs.
class ChromiumEngine final : public BrowserEngine {
 public:
  ChromiumEngine(process::Child child, fd::Fd to_browser, fd::Fd from_browser)
      : child_(std::move(child)), to_browser_(std::move(to_browser)) {
    // Started in the body, once the members it uses exist. The thread owns the reading end of the
    // pipe, which therefore lives as long as the lambda does.
    reader_ = std::jthread(
        [this, from = std::move(from_browser)](std::stop_token stop) { read_loop(stop, from); });
  }
  ~ChromiumEngine() override {
    // Closing comes first, so that callers still waiting are released; the reader then leaves its
    // loop at end of input or at its next look at the stop token.
    close();
    reader_.request_stop();
    if (reader_.joinable()) reader_.join();
  }

  // Waits until the browser answers and its first tab is attached.
  std::expected<void, std::string> start(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // A page that starts a download gets nothing saved: the file would land, unannounced, in
    // the person's own downloads folder.
    auto no_downloads =
        browser_command("Browser.setDownloadBehavior", {{"behavior", "deny"}}, timeout);
    if (!no_downloads) return std::unexpected(no_downloads.error());
    // Discovery makes the browser report its targets, including those already open. Each new page
    // then goes through `handle`: targetCreated adds the tab and asks to attach, attachedToTarget
    // fills in the session the wait below looks for.
    auto discover = browser_command("Target.setDiscoverTargets", {{"discover", true}}, timeout);
    if (!discover) return std::unexpected(discover.error());
    std::unique_lock lock(mutex_);
    bool ready = cv_.wait_until(lock, deadline, [&] {
      return closed_ || (!tabs_.empty() && !tabs_.front().session.empty());
    });
    if (!ready || closed_) return std::unexpected(std::string(kCreationTimedOut));
    return {};
  }

  Reply command(std::string_view tab, std::string_view method, const Json& params,
                std::chrono::milliseconds timeout) override {
    // One deadline covers both waits: with a timeout of 10 s, a tab that takes 2 s to attach
    // leaves 8 s for the answer.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string session;
    {
      std::unique_lock lock(mutex_);
      if (closed_) return std::unexpected(std::string(kBrowserClosed));
      // A tab that has just appeared is attached a moment later.
      bool attached = cv_.wait_until(lock, deadline, [&] {
        // A tab that is unknown or vanishes ends the wait at once instead of using up the timeout.
        const Tab* t = find_tab(tab);
        return closed_ || !t || !t->session.empty();
      });
      if (closed_) return std::unexpected(std::string(kBrowserClosedWhileWaiting));
      // Looked up again because the wait releases the lock, and the tab may have gone or moved
      // within `tabs_` meanwhile.
      const Tab* t = find_tab(tab);
      if (!t) return std::unexpected(std::string(kTabUnavailable));
      if (!attached) return std::unexpected(std::string(kAnswerTimedOut));
      session = t->session;
    }
    return round_trip(method, params, session, deadline);
  }

  // Unlike `command`, this neither waits for a tab to attach nor reports anything: with a closed
  // engine, an unknown tab or one without a session, the message is dropped.
  void post(std::string_view tab, std::string_view method, const Json& params) override {
    std::string session;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      const Tab* t = find_tab(tab);
      if (!t || t->session.empty()) return;
      session = t->session;
    }
    send_quietly(method, params, session);
  }

  std::expected<void, std::string> start_screencast(std::string_view tab, std::uint32_t max_width,
                                                    std::uint32_t max_height,
                                                    FrameSink sink) override {
    // One screencast runs at a time, so a new one ends the one before, on whichever tab it was.
    stop_screencast();
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(std::string(kBrowserClosed));
      const Tab* t = find_tab(tab);
      if (!t) return std::unexpected(std::string(kTabUnavailable));
      // Target and sink are set before the command goes out, because the first frame may arrive
      // ahead of the command's answer.
      cast_target_ = t->target;
      *sink_.lock() = std::move(sink);
    }
    Json params{{"format", "jpeg"},
                {"quality", 80},
                {"maxWidth", max_width},
                {"maxHeight", max_height},
                {"everyNthFrame", 1}};
    auto started = command(tab, "Page.startScreencast", params, std::chrono::seconds(10));
    if (!started) {
      stop_screencast();
      return std::unexpected(started.error());
    }
    return {};
  }

  // Clearing `cast_target_` first turns away frames not yet checked; emptying the sink then covers
  // a frame that had passed the check but not been handed over. The session is copied beforehand
  // for the last message, and stays empty if the tab is gone, in which case nothing is sent.
  void stop_screencast() override {
    std::string session;
    {
      std::lock_guard lock(mutex_);
      if (cast_target_.empty()) return;
      if (const Tab* t = find_target(cast_target_)) session = t->session;
      cast_target_.clear();
    }
    {
      // Waits for a frame being handed over, so that none reaches the sink after this.
      *sink_.lock() = nullptr;
    }
    if (!session.empty()) send_quietly("Page.stopScreencast", Json::object(), session);
  }

  // A copy in order of appearance, empty once the engine is closed. A tab is listed even before it
  // is attached.
  std::vector<EngineTab> tabs() override {
    std::lock_guard lock(mutex_);
    std::vector<EngineTab> out;
    if (closed_) return out;
    for (const auto& t : tabs_) out.push_back({t.id, t.url, t.popup});
    return out;
  }

  // Kept once per method: a second call replaces the parameters and keeps the place in the order.
  // The defaults are sent when a tab attaches, so tabs already attached are not changed.
  void set_tab_default(std::string_view method, const Json& params) override {
    std::lock_guard lock(mutex_);
    for (auto& [m, p] : defaults_) {
      if (m == method) {
        p = params;
        return;
      }
    }
    defaults_.emplace_back(std::string(method), params);
  }

  // A second call returns at once, as does one made after the reader has met end of input. The
  // order matters: `closed_` stops new slots from being made, then the waiting ones fail, the sink
  // is emptied, and only then is the browser asked to leave.
  void close() override {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      cast_target_.clear();
      fail_pending(kBrowserClosedWhileWaiting);
    }
    { *sink_.lock() = nullptr; }
    cv_.notify_all();
    send_quietly("Browser.close", Json::object(), "");
    auto child = child_.lock();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // The browser gets up to 3 s to exit by itself, looked at every 20 ms, before it is killed.
    while (!child->try_wait() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The browser's helpers share its process group: dropping the child ends them all.
    child->signal(SIGKILL);
    *child = process::Child();
    *to_browser_.lock() = fd::Fd();
  }

  bool running() override {
    {
      std::lock_guard lock(mutex_);
      // End of input counts as not running even if the process has not been reaped yet, since no
      // answer can come any more.
      if (closed_ || eof_) return false;
    }
    auto child = child_.lock();
    return child->pid() > 0 && !child->try_wait();
  }

 private:
  // `id` is the engine's own number, the one callers use; `target` and `session` are the browser's
  // names for the page and for the attachment to it. `session` is empty until the tab is attached
  // and again after it is detached.
  struct Tab {
    std::string id;
    std::string target;
    std::string session;
    std::string url;
    bool popup = false;
  };

  const Tab* find_tab(std::string_view id) const {
    for (const auto& t : tabs_)
      if (t.id == id) return &t;
    return nullptr;
  }
  Tab* find_target(std::string_view target) {
    for (auto& t : tabs_)
      if (t.target == target) return &t;
    return nullptr;
  }

  // A frame of the screencast: acknowledged at once, handed to the sink when it is of the tab
  // being cast.
  void screencast_frame(const std::string& session, const Json& params) {
    // This `sessionId` inside the parameters is the frame's own number to be returned, not the
    // session string that addresses the tab. The browser holds back further frames while too many
    // are unacknowledged, so even a frame that is dropped below is acknowledged.
    auto ack = params.find("sessionId");
    if (ack != params.end())
      send_quietly("Page.screencastFrameAck", Json{{"sessionId", *ack}}, session);
    {
      std::lock_guard lock(mutex_);
      const Tab* t = cast_target_.empty() ? nullptr : find_target(cast_target_);
      if (!t || t->session != session) return;
    }
    auto bytes = base64::decode(json_text(params, "data"));
    if (!bytes) return;
    ScreencastFrame frame;
    frame.image.assign(bytes->begin(), bytes->end());
    Json metadata = json_member_or(params, "metadata", Json::object());
    if (metadata.is_object()) {
      // A size that is missing or not a number leaves the frame's own starting value.
      auto width = metadata.find("deviceWidth");
      auto height = metadata.find("deviceHeight");
      if (width != metadata.end() && width->is_number()) frame.page_width = width->get<double>();
      if (height != metadata.end() && height->is_number())
        frame.page_height = height->get<double>();
    }
    // The sink runs on the reader thread with `sink_` held. It must be quick and must not wait for
    // a command's answer, which only this same thread could read.
    auto sink = sink_.lock();
    if (*sink) (*sink)(std::move(frame));
  }

  Reply browser_command(std::string_view method, const Json& params,
                        std::chrono::milliseconds timeout) {
    // An empty session addresses the browser itself and not a tab.
    return round_trip(method, params, "", std::chrono::steady_clock::now() + timeout);
  }

  Reply round_trip(std::string_view method, const Json& params, const std::string& session,
                   std::chrono::steady_clock::time_point deadline) {
    auto id = take_message_id();
    if (!id) return std::unexpected(id.error());
    {
      std::lock_guard lock(mutex_);
      if (closed_) return std::unexpected(std::string(kBrowserClosed));
      // The slot must exist before the message is written: an answer that came first would find no
      // slot and be dropped. As `closed_` is checked under the same lock, no slot can be added
      // after `fail_pending` has run at closing.
      pending_[*id] = std::nullopt;
    }
    if (!write_message(*id, method, params, session)) {
      std::lock_guard lock(mutex_);
      pending_.erase(*id);
      return std::unexpected(std::string(kBrowserClosedWhileWaiting));
    }
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] {
      auto it = pending_.find(*id);
      return it == pending_.end() || it->second.has_value();
    });
    auto it = pending_.find(*id);
    if (it == pending_.end() || !it->second) {
      // Removing the slot on a timeout lets `answer` discard a reply that comes late.
      if (it != pending_.end()) pending_.erase(it);
      return std::unexpected(std::string(kAnswerTimedOut));
    }
    Reply reply = std::move(*it->second);
    pending_.erase(it);
    return reply;
  }

  bool write_message(int id, std::string_view method, const Json& params,
                     const std::string& session) {
    Json message{{"id", id}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string text = dump(message);
    text.push_back('\0');
    // Writing to a pipe whose reader has exited raises SIGPIPE, which by default ends the whole
    // process; here the failed write has to come back as false.
    process::SigpipeBlock block;
    auto to_browser = to_browser_.lock();
    if (!*to_browser) return false;
    return fd::write_all(to_browser->get(), text);
  }

  // Sends without waiting: the answer is dropped when it comes.
  void send_quietly(std::string_view method, const Json& params, const std::string& session) {
    // The message has an id but no slot in `pending_`, which is how `answer` knows to ignore its
    // reply.
    auto id = take_message_id();
    if (id) write_message(*id, method, params, session);
  }

  // Called with mutex_ held.
  void fail_pending(const char* text) {
    for (auto& [id, slot] : pending_)
      if (!slot) slot = std::unexpected(std::string(text));
  }

  void read_loop(std::stop_token stop, const fd::Fd& from) {
    std::string buffer;
    char chunk[65536];
    while (!stop.stop_requested()) {
      pollfd p{from.get(), POLLIN, 0};
      // The 100 ms limit is what lets a stop request be noticed while the browser is silent.
      int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) continue;
      ssize_t n = ready < 0 ? -1 : ::read(from.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buffer.append(chunk, static_cast<std::size_t>(n));
      // One read may hold several messages or part of one. With "ab", zero, "cd" in the buffer,
      // "ab" is handled and "cd" stays until its own zero byte arrives.
      std::size_t start = 0;
      for (auto end = buffer.find('\0'); end != std::string::npos; end = buffer.find('\0', start)) {
        handle(std::string_view(buffer).substr(start, end - start));
        start = end + 1;
      }
      buffer.erase(0, start);
    }
    {
      std::lock_guard lock(mutex_);
      eof_ = true;
      closed_ = true;
      // Set together with `closed_` under one lock, so every caller still waiting gets an error
      // now and not at its deadline.
      fail_pending(kBrowserClosedWhileWaiting);
    }
    cv_.notify_all();
  }

  void handle(std::string_view text) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) return;
    const Json& message = *parsed;
    auto id = message.find("id");
    // A message with a whole-number id is an answer to one of ours; the rest are events, told
    // apart by method.
    if (id != message.end() && id->is_number_integer()) {
      answer(id->get<int>(), message);
      return;
    }
    std::string method = json_text(message, "method");
    Json params = json_member_or(message, "params", Json::object());
    if (!params.is_object()) return;
    if (method == "Page.screencastFrame") {
      screencast_frame(json_text(message, "sessionId"), params);
      return;
    }
    // Events are applied under `mutex_`, but their follow-up messages are only collected here,
    // because the pipe's lock must not be taken with `mutex_` held.
    std::vector<std::pair<std::string, Json>> attach;  // (session, message) sent after the lock
    {
      std::lock_guard lock(mutex_);
      if (method == "Target.targetCreated") {
        if (auto target = target_created(json_member_or(params, "targetInfo", Json::object())))
          attach.emplace_back("", Json{{"method", "Target.attachToTarget"},
                                       {"params", {{"targetId", *target}, {"flatten", true}}}});
      } else if (method == "Target.attachedToTarget") {
        Json info = json_member_or(params, "targetInfo", Json::object());
        Tab* tab = info.is_object() ? find_target(json_text(info, "targetId")) : nullptr;
        std::string session = json_text(params, "sessionId");
        if (tab && !session.empty()) {
          tab->session = session;
          for (const auto& [m, p] : defaults_)
            attach.emplace_back(session, Json{{"method", m}, {"params", p}});
          // Queued after the defaults, so that a page held at its start gets them before it runs.
          if (json_true(params, "waitingForDebugger"))
            attach.emplace_back(session, Json{{"method", "Runtime.runIfWaitingForDebugger"},
                                              {"params", Json::object()}});
        }
      } else if (method == "Target.targetInfoChanged") {
        Json info = json_member_or(params, "targetInfo", Json::object());
        if (info.is_object())
          if (Tab* tab = find_target(json_text(info, "targetId")))
            tab->url = json_text(info, "url");
      } else if (method == "Target.targetDestroyed") {
        std::string target = json_text(params, "targetId");
        std::erase_if(tabs_, [&](const Tab& t) { return t.target == target; });
      } else if (method == "Target.detachedFromTarget") {
        std::string session = json_text(params, "sessionId");
        // The tab stays listed without a session, so `command` on it waits for a new attachment
        // until its deadline.
        for (auto& t : tabs_)
          if (t.session == session) t.session.clear();
      }
    }
    // Wakes `start` and `command`, whose conditions depend on the tabs changed above.
    cv_.notify_all();
    for (auto& [session, m] : attach)
      send_quietly(m["method"].get<std::string>(), m["params"], session);
  }

  // Called with mutex_ held: records a new page target; its id, to attach to it.
  std::optional<std::string> target_created(const Json& info) {
    // Only pages become tabs; workers, frames and the like are passed over. A target already known
    // gives nothing, so it is not attached to twice.
    if (!info.is_object() || json_text(info, "type") != "page") return std::nullopt;
    std::string target = json_text(info, "targetId");
    if (target.empty() || find_target(target)) return std::nullopt;
    // A page counts as a popup when another tab is open as it appears: the first gets id "1" and
    // false, one opened beside it "2" and true. Numbers are not used again after a tab closes.
    Tab tab{std::to_string(next_tab_++), target, "", json_text(info, "url"), !tabs_.empty()};
    tabs_.push_back(std::move(tab));
    return target;
  }

  void answer(int id, const Json& message) {
    {
      std::lock_guard lock(mutex_);
      auto it = pending_.find(id);
      // No slot means the caller gave up or never waited. A slot already filled, for instance by
      // `fail_pending`, keeps what it has.
      if (it == pending_.end() || it->second) return;
      auto error = message.find("error");
      if (error != message.end())
        it->second = std::unexpected(devtools_error_text(*error));
      else
        it->second = json_member_or(message, "result", Json::object());
    }
    cv_.notify_all();
  }

  // Lock order: child_ before to_browser_, mutex_ before sink_; to_browser_ is never taken with
  // mutex_ or sink_ held.
  Guarded<process::Child> child_;
  Guarded<fd::Fd> to_browser_;  // held through one message, so that messages stay whole
  // guards pending_, tabs_, next_tab_, defaults_, closed_, eof_, cast_target_
  std::mutex mutex_;
  std::condition_variable cv_;
  // A slot without a value is still waiting; one with a value holds the result or error for
  // `round_trip`, which removes it.
  std::map<int, std::optional<Reply>> pending_;
  std::vector<Tab> tabs_;
  int next_tab_ = 1;
  std::vector<std::pair<std::string, Json>> defaults_;
  bool closed_ = false;
  bool eof_ = false;
  std::string cast_target_;  // the target of the screencast; empty when none runs
  Guarded<FrameSink> sink_;  // held while a frame is handed over
  // Declared last, so it is destroyed, and joined, before the members the thread uses.
  std::jthread reader_;
};

}  // namespace

// A setting that is given but not found yields nothing; the usual names are tried only when the
// setting is empty.
std::optional<std::filesystem::path> find_chromium(std::string_view setting) {
  if (!setting.empty()) return on_path(std::string(setting));
  for (const char* name : {"chromium", "chromium-browser"})
    if (auto found = on_path(name)) return found;
  return std::nullopt;
}

// Each pipe end has an owner from the moment it is made, so the early returns leave no descriptor
// open.
std::expected<std::unique_ptr<BrowserEngine>, std::string> launch_chromium(
    const ChromiumOptions& options, const std::filesystem::path& profile) {
  int to_child[2];
  int from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(fd::errno_text(errno));
  fd::Fd child_in(to_child[0]), ours_out(to_child[1]);
  if (::pipe2(from_child, O_CLOEXEC) != 0) return std::unexpected(fd::errno_text(errno));
  fd::Fd ours_in(from_child[0]), child_out(from_child[1]);
  child_in = lift(std::move(child_in));
  child_out = lift(std::move(child_out));

  process::Command command;
  command.argv = {options.program.string(),
                  "--headless",
                  "--remote-debugging-pipe",
                  "--user-data-dir=" + profile.string(),
                  "--no-first-run",
                  "--no-default-browser-check",
                  "--disable-background-networking",
                  "--disable-component-update",
                  "--disable-default-apps",
                  "--disable-extensions",
                  "--disable-sync",
                  "--no-pings",
                  "--mute-audio",
                  "--password-store=basic",
                  "--window-size=800,600"};
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) command.argv.push_back("--no-sandbox");
  // Gives the browser a page from the outset, the tab that `start` waits for.
  command.argv.push_back("about:blank");
  command.in = process::Stdio::Null;
  command.out = process::Stdio::Null;
  command.err = process::Stdio::Null;
  // With --remote-debugging-pipe, Chromium reads commands from descriptor 3 and writes answers to
  // 4.
  command.pass_fds = {{child_in.get(), 3}, {child_out.get(), 4}};
  auto child = process::spawn(command);
  if (!child) return std::unexpected(child.error());
  // Our copies of the child's ends must go: while this process still held the writing end, the
  // reader would not see end of input when the browser exits.
  child_in = fd::Fd();
  child_out = fd::Fd();
  auto engine =
      std::make_unique<ChromiumEngine>(std::move(*child), std::move(ours_out), std::move(ours_in));
  // A start that fails closes the browser it started.
  if (auto started = engine->start(options.start_timeout); !started) {
    engine->close();
    return std::unexpected(started.error());
  }
  return engine;
}

// A missing program is reported when a launch is tried, not here, so a launcher can be made
// without a browser installed.
EngineLauncher chromium_launcher(std::optional<std::filesystem::path> program) {
  return [program = std::move(program)](const std::filesystem::path& profile)
             -> std::expected<std::unique_ptr<BrowserEngine>, std::string> {
    if (!program) return std::unexpected(std::string(kBrowserNotInitialized));
    return launch_chromium(ChromiumOptions{*program}, profile);
  };
}

}  // namespace pelko::browser
