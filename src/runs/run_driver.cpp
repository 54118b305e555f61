#include "runs/run_driver.h"

#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "agent/agent_streams.h"
#include "agent/agent_text.h"
#include "agent/claude_quick_line.h"
#include "agent/claude_stream.h"
#include "agent/codex_stream.h"
#include "db/store.h"
#include "platform/clock.h"
#include "platform/fd.h"
#include "platform/json.h"
#include "platform/tasks.h"
#include "platform/text.h"

namespace pelko::runs {

namespace {

using Failure = std::optional<std::string>;

constexpr std::size_t kReadBuffer = 64 * 1024;
// While the program keeps writing, what was read is committed and shown at least this often.
constexpr auto kBatchAge = std::chrono::milliseconds(25);

// The driver's writes while it works through the output share one transaction under one hold of
// the Database lock, so that a burst of lines costs one commit rather than one per line. The batch
// is committed once the pipe holds nothing more to read, or once it is kBatchAge old. What the
// writes tell the web UI waits until they are committed, and goes out in order, with no lock held.
// An item as written to its row, with the data's JSON text, sent on as it is.
struct StoredItem {
  // Shared with the open tools, so that a tool item is kept without a copy of its data.
  std::shared_ptr<const db::ThreadItem> item;
  std::string data_json;
};

class WriteBatch {
 public:
  WriteBatch(db::Database& db, db::RunEventSink& sink) : db_(db), sink_(sink) {}
  ~WriteBatch() { (void)commit(); }

  // The open transaction; begins one on first use.
  db::Result<db::Transaction*> transaction() {
    if (tx_) return &*tx_;
    mark_started();
    auto begun = db::Transaction::begin(db_);
    if (!begun) return std::unexpected(begun.error());
    tx_.emplace(std::move(*begun));
    return &*tx_;
  }

  void item_added(StoredItem item) {
    mark_started();
    pending_.emplace_back(std::move(item));
  }
  void delta(std::string text) {
    mark_started();
    pending_.emplace_back(std::move(text));
  }

  // True when nothing waits to be committed or told.
  bool empty() const { return !tx_ && pending_.empty(); }
  // True when the first write waiting was made at least kBatchAge ago.
  bool old() const { return !empty() && std::chrono::steady_clock::now() - started_ >= kBatchAge; }

  // Commits what was written and then tells the web UI; the commit's failure text.
  Failure commit() {
    Failure failure;
    if (tx_) {
      if (auto done = tx_->commit(); !done) failure = done.error();
      tx_.reset();
    }
    // The two lists trade places, so that each keeps its storage from batch to batch.
    sending_.swap(pending_);
    pending_.clear();
    if (failure) {
      sending_.clear();
      return failure;
    }
    for (auto& p : sending_) {
      if (auto* stored = std::get_if<StoredItem>(&p)) {
        sink_.item_stored(*stored->item, stored->data_json);
      } else {
        sink_.delta(thread_id_, std::get<std::string>(p));
      }
    }
    sending_.clear();
    return std::nullopt;
  }

  // Drops what was written since the last commit, and what it would have told.
  void roll_back() {
    tx_.reset();
    pending_.clear();
  }

  void set_thread(std::string id) { thread_id_ = std::move(id); }

 private:
  using Pending = std::variant<StoredItem, std::string>;

  void mark_started() {
    if (empty()) started_ = std::chrono::steady_clock::now();
  }

  db::Database& db_;
  db::RunEventSink& sink_;
  std::string thread_id_;
  std::optional<db::Transaction> tx_;
  std::vector<Pending> pending_;
  std::vector<Pending> sending_;  // the batch being told; empty between commits
  std::chrono::steady_clock::time_point started_;
};

// True when a read of `fd` would not wait: data, the end of the output or an error is there.
bool ready_to_read(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, 0);
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

class Driver {
 public:
  explicit Driver(DriverInput& in)
      : in_(in), db_(*in.database), sink_(*in.sink), batch_(db_, sink_) {
    batch_.set_thread(in.thread_id);
  }

  void run() {
    started_at_ = now_millis();
    Failure failure = drive();
    clean_up(std::move(failure));
  }

 private:
  struct LastResult {
    bool is_error = false;
    std::optional<std::string> text;
  };

  Failure drive() {
    if (!in_.child.stdout_pipe()) return std::string(kOutputUnreadable);
    // Standard error is drained alongside, so the program never blocks on a full pipe.
    // The descriptor stays owned until the reader takes it over (a job never run closes it).
    auto err = std::make_shared<fd::Fd>(std::move(in_.child.stderr_pipe()));
    stderr_text_ =
        tasks::spawn_blocking([err] { return agent::collect_agent_stderr(err->release()); });
    if (auto failure = read_output(in_.child.stdout_pipe().get())) return failure;
    return finish();
  }

  // Reads lines until the output ends; a failure text ends the turn. What was written before a
  // failure stays.
  Failure read_output(int fd) {
    Failure failure = read_lines(fd);
    Failure committed = batch_.commit();
    return failure ? failure : committed;
  }

  Failure read_lines(int fd) {
    std::vector<char> storage(kReadBuffer);
    char* buf = storage.data();
    std::string line;
    for (;;) {
      // The lines read so far are settled and shown before waiting for more, and while the
      // program keeps writing, at least every kBatchAge.
      if (!batch_.empty() && (batch_.old() || !ready_to_read(fd))) {
        if (auto failure = batch_.commit()) return failure;
      }
      ssize_t n = ::read(fd, buf, kReadBuffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fd::errno_text(errno);
      }
      if (n == 0) break;
      std::string_view chunk(buf, static_cast<std::size_t>(n));
      while (!chunk.empty()) {
        auto nl = chunk.find('\n');
        std::string_view piece = chunk.substr(0, nl);
        if (line.size() + piece.size() > kMaxLineBytes) return std::string(kLineTooLong);
        if (nl == std::string_view::npos) {
          line.append(piece);
          break;
        }
        chunk.remove_prefix(nl + 1);
        Failure failure;
        if (line.empty()) {
          failure = take_line(piece);
        } else {
          line.append(piece);
          failure = take_line(line);
          line.clear();
        }
        if (failure) return failure;
      }
    }
    if (!line.empty()) return take_line(line);
    return std::nullopt;
  }

  Failure take_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!text::is_valid_utf8(line)) return std::string(kInvalidUtf8);
    // Most of a `claude` turn is stream events, read without building a JSON value.
    if (in_.provider == "claude") {
      if (auto quick = agent::read_claude_stream_line(line)) return apply_all(std::move(*quick));
    }
    // A line that is not JSON is skipped; one nested too deeply to read ends the turn.
    auto value = parse_json(line);
    if (!value) {
      if (value.error() == kJsonTooDeep) return std::string(kLineTooDeep);
      return std::nullopt;
    }
    return apply_all(parse_agent_line(in_.provider, *value));
  }

  // The events' values are moved into what is written.
  Failure apply_all(agent::AgentEvents events) {
    for (auto& event : events) {
      if (auto failure = std::visit([this](auto& e) { return apply(e); }, event)) return failure;
    }
    return std::nullopt;
  }

  Failure apply(agent::SessionStarted& e) {
    auto tx = batch_.transaction();
    if (!tx) return tx.error();
    auto r =
        db::update_thread_column(**tx, in_.thread_id, db::ThreadColumn::session_id, e.session_id);
    if (!r) return r.error();
    return std::nullopt;
  }

  Failure apply(agent::TextDelta& e) {
    streaming_text_ += e.text;
    batch_.delta(std::move(e.text));
    return std::nullopt;
  }

  Failure apply(agent::NewItem& e) {
    // The finished message replaces the text streamed for it.
    if (e.kind == "assistant") streaming_text_.clear();
    auto item = insert_item(e.kind, std::move(e.data));
    if (!item) return item.error();
    batch_.item_added(std::move(*item));
    return std::nullopt;
  }

  Failure apply(agent::ToolCall& e) {
    Json data = Json::object();
    data["tool_id"] = e.tool_id;
    data["name"] = std::move(e.name);
    data["input"] = std::move(e.input);
    data["output"] = e.output ? Json(agent::cap_tool_output(*e.output)) : Json(nullptr);
    data["status"] = !e.finished ? "running" : (e.is_error ? "error" : "done");
    auto open = open_tools_.find(e.tool_id);
    auto stored = open != open_tools_.end() ? update_item_data(*open->second, std::move(data))
                                            : insert_item("tool", std::move(data));
    if (!stored) return stored.error();
    auto kept = stored->item;
    batch_.item_added(std::move(*stored));
    open_tools_.insert_or_assign(std::move(e.tool_id), std::move(kept));
    return std::nullopt;
  }

  Failure apply(agent::ToolResult& e) {
    auto open = open_tools_.find(e.tool_id);
    if (open == open_tools_.end()) return std::nullopt;
    // A copy: should the write fail, the open item stays as it was, to be marked stopped.
    Json data = open->second->data;
    if (!data.is_object()) data = Json::object();
    if (e.usage) data["usage"] = std::move(*e.usage);
    data["output"] = agent::cap_tool_output(e.output);
    data["status"] = e.is_error ? "error" : "done";
    auto stored = update_item_data(*open->second, std::move(data));
    if (!stored) return stored.error();
    open->second = stored->item;
    batch_.item_added(std::move(*stored));
    return std::nullopt;
  }

  Failure apply(agent::Usage& e) {
    auto tx = batch_.transaction();
    if (!tx) return tx.error();
    auto r = db::add_thread_usage(**tx, in_.thread_id, e.cost_usd, e.tokens_in, e.tokens_out);
    if (!r) return r.error();
    turn_cost_usd_ += e.cost_usd;
    turn_tokens_in_ += e.tokens_in;
    turn_tokens_out_ += e.tokens_out;
    return std::nullopt;
  }

  // The data is written as JSON once; the same text goes to the row and to the web UI.
  db::Result<StoredItem> insert_item(std::string_view kind, Json data) {
    auto tx = batch_.transaction();
    if (!tx) return std::unexpected(tx.error());
    std::string text = dump(data);
    auto inserted = db::insert_item_json(**tx, in_.thread_id, kind, text);
    if (!inserted) return std::unexpected(inserted.error());
    return StoredItem{
        std::make_shared<const db::ThreadItem>(db::ThreadItem{
            inserted->id, in_.thread_id, std::string(kind), std::move(data), inserted->created_at}),
        std::move(text)};
  }

  // An item deleted meanwhile is a store failure, as a reload would find no row.
  db::Result<StoredItem> update_item_data(const db::ThreadItem& item, Json data) {
    auto tx = batch_.transaction();
    if (!tx) return std::unexpected(tx.error());
    std::string text = dump(data);
    if (auto r = db::update_item_json(**tx, item.id, text); !r) return std::unexpected(r.error());
    return StoredItem{std::make_shared<const db::ThreadItem>(db::ThreadItem{
                          item.id, item.thread_id, item.kind, std::move(data), item.created_at}),
                      std::move(text)};
  }

  Failure apply(agent::TurnResult& e) {
    last_result_ = LastResult{e.is_error, std::move(e.text)};
    return std::nullopt;
  }

  // Tool items still "running" become "stopped", in the batch; with `strict` a store failure ends
  // the turn.
  Failure stop_open_tools(bool strict) {
    for (const auto& [id, item] : open_tools_) {
      if (!item->data.is_object() || item->data.value("status", "") != "running") continue;
      Json data = item->data;
      data["status"] = "stopped";
      auto stored = update_item_data(*item, std::move(data));
      if (!stored) {
        if (strict) return stored.error();
        continue;
      }
      batch_.item_added(std::move(*stored));
    }
    return std::nullopt;
  }

  std::string collected_stderr() {
    if (!stderr_text_.valid()) return {};
    auto text = stderr_text_.get();
    return text ? std::move(*text) : std::string();
  }

  // A message still streaming when the run was stopped is kept as far as it came, as the
  // assistant item its final line would have made.
  Failure keep_streamed_text() {
    if (text::trim(streaming_text_).empty()) return std::nullopt;
    auto item =
        insert_item("assistant", Json{{"parent", nullptr}, {"text", std::move(streaming_text_)}});
    streaming_text_.clear();
    if (!item) return item.error();
    batch_.item_added(std::move(*item));
    return std::nullopt;
  }

  // The output ended normally: settle the status, the notice and the "result" item.
  Failure finish() {
    auto status = in_.child.wait();
    if (!status) return status.error();
    std::string stderr_text = collected_stderr();
    const bool stopped = in_.cancelled && in_.cancelled->load();
    if (stopped) {
      if (auto failure = keep_streamed_text()) return fail_batch(std::move(failure));
    }
    if (auto failure = stop_open_tools(true)) return fail_batch(std::move(failure));

    std::string outcome = "failed";
    std::optional<std::string> notice;
    if (stopped) {
      outcome = "stopped";
    } else if (last_result_ && !last_result_->is_error) {
      outcome = "done";
    } else if (last_result_) {
      notice = agent::agent_error_text(last_result_->text);
    } else if (!stderr_text.empty()) {
      notice = std::move(stderr_text);
    } else if (!status->success()) {
      notice = fmt::format("The agent ended unexpectedly ({}).", exit_status_text(*status));
    } else {
      notice = kEndedWithoutAnswer;
    }

    if (auto failure = write_finish(outcome, notice)) return fail_batch(std::move(failure));
    return batch_.commit();
  }

  // The end of the turn goes into the batch as a whole, so that a crash leaves all of it or
  // none: the notice, the "result" item, the thread's status and its unread mark.
  Failure write_finish(const std::string& outcome, const std::optional<std::string>& notice) {
    if (notice) {
      auto item = insert_item("notice", Json{{"level", "error"}, {"text", *notice}});
      if (!item) return item.error();
      batch_.item_added(std::move(*item));
    }
    Json result = Json::object();
    result["cost_usd"] = std::isfinite(turn_cost_usd_) ? Json(turn_cost_usd_) : Json(nullptr);
    result["duration_ms"] = now_millis() - started_at_;
    result["status"] = outcome;
    result["tokens_in"] = turn_tokens_in_;
    result["tokens_out"] = turn_tokens_out_;
    auto item = insert_item("result", result);
    if (!item) return item.error();
    batch_.item_added(std::move(*item));
    auto tx = batch_.transaction();
    if (!tx) return tx.error();
    auto r = db::update_thread_column(**tx, in_.thread_id, db::ThreadColumn::status, outcome);
    if (!r) return r.error();
    (void)db::set_thread_unread(**tx, in_.thread_id, true);
    return std::nullopt;
  }

  // A failed finish leaves nothing of itself behind.
  Failure fail_batch(Failure failure) {
    batch_.roll_back();
    return failure;
  }

  // The failed end of the turn, in one transaction: whatever of it can be written is.
  void write_failure(const std::string& text) {
    (void)stop_open_tools(false);
    auto item = insert_item("notice", Json{{"level", "error"}, {"text", text}});
    if (item) batch_.item_added(std::move(*item));
    if (auto tx = batch_.transaction()) {
      (void)db::update_thread_column(**tx, in_.thread_id, db::ThreadColumn::status, "failed");
      (void)db::set_thread_unread(**tx, in_.thread_id, true);
    }
    (void)batch_.commit();
  }

  void clean_up(Failure failure) {
    // A program that was not waited for goes now, before the failure is written, so it adds
    // nothing after it.
    if (failure) in_.child = process::Child();
    if (in_.settings_file) {
      std::error_code ec;
      std::filesystem::remove(*in_.settings_file, ec);
    }
    if (auto server = in_.registry ? in_.registry->approval_server() : nullptr) {
      approvals::end_pending_asks(*server, in_.thread_id);
    }
    // Everything this turn writes to the thread lands before its run leaves the registry, so a
    // turn started right after is never overwritten.
    if (failure) write_failure(*failure);
    if (in_.registry) {
      if (auto runs = in_.registry->lock_runs()) {
        auto it = (*runs)->find(in_.thread_id);
        if (it != (*runs)->end() && it->second.cancelled == in_.cancelled) (*runs)->erase(it);
      }
    }
    if (auto thread = db::load_thread(db_, in_.thread_id)) sink_.thread_updated(*thread);
  }

  DriverInput& in_;
  db::Database& db_;
  db::RunEventSink& sink_;
  WriteBatch batch_;
  std::int64_t started_at_ = 0;
  std::unordered_map<std::string, std::shared_ptr<const db::ThreadItem>> open_tools_;
  double turn_cost_usd_ = 0;
  std::int64_t turn_tokens_in_ = 0;
  std::int64_t turn_tokens_out_ = 0;
  std::optional<LastResult> last_result_;
  // The text deltas since the last assistant item: the message being written.
  std::string streaming_text_;
  std::future<std::expected<std::string, std::string>> stderr_text_;
};

}  // namespace

agent::AgentEvents parse_agent_line(std::string_view provider, const Json& line) {
  if (provider == "claude") return agent::parse_claude_event(line);
  if (provider == "codex") return agent::parse_codex_event(line);
  return {};
}

std::string exit_status_text(const process::ExitStatus& status) {
  if (status.exited) return fmt::format("exit status: {}", status.code);
  std::string text = fmt::format("signal: {}", status.signal);
  if (const char* abbrev = ::sigabbrev_np(status.signal)) text += fmt::format(" (SIG{})", abbrev);
  if (status.core_dumped) text += " (core dumped)";
  return text;
}

void drive_agent_run(DriverInput input) {
  Driver(input).run();
}

}  // namespace pelko::runs
