#include "runs/run_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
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
#include "runs/tool_item_data.h"

namespace pelko::runs {

namespace {

using Failure = std::optional<std::string>;

constexpr std::size_t kReadBuffer = 256 * 1024;
// The output pipe is widened to this, so that a program writing fast runs on while the driver
// commits, rather than waiting on a full pipe; where the system refuses it stays as it was.
constexpr int kPipeBytes = 1 << 20;
// While the program keeps writing, what was read is committed and shown at least this often.
constexpr auto kBatchAge = std::chrono::milliseconds(25);
// Once the pipe is empty, what was read waits this long for more before it is committed, so that
// a program writing fast has its output committed every kBatchAge, not each time the driver has
// caught up with it (a commit waits for the disk).
constexpr auto kQuiet = std::chrono::milliseconds(2);

// The driver's writes while it works through the output share one transaction under one hold of
// the Database lock, so that a burst of lines costs one commit rather than one per line. The batch
// is committed once the pipe has held nothing more to read for kQuiet, or once it is kBatchAge old.
// What the writes tell the web UI waits until they are committed, and goes out in order, with no
// lock held. An item as written to its row, with the data's JSON text, sent on as it is.
struct StoredItem {
  std::int64_t id = 0;
  std::string kind;
  std::int64_t created_at = 0;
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
    order_.push_back(Told{true, items_.size(), 0});
    items_.push_back(std::move(item));
  }
  // The texts of the batch's deltas, one after the other: a reader appends a delta's text here,
  // then calls delta_added with the size the texts had before.
  std::string& delta_texts() { return delta_texts_; }
  void delta_added(std::size_t start) {
    mark_started();
    order_.push_back(Told{false, start, delta_texts_.size() - start});
  }
  void delta(std::string_view text) {
    const std::size_t start = delta_texts_.size();
    delta_texts_.append(text);
    delta_added(start);
  }

  // True when nothing waits to be committed or told.
  bool empty() const { return !tx_ && order_.empty(); }
  // True when the first write waiting was made at least kBatchAge ago.
  bool old() const { return !empty() && std::chrono::steady_clock::now() - started_ >= kBatchAge; }

  // Commits what was written and then tells the web UI; the commit's failure text.
  Failure commit() {
    Failure failure;
    if (tx_) {
      if (auto done = tx_->commit(); !done) failure = done.error();
      tx_.reset();
    }
    if (!failure) tell();
    clear();
    return failure;
  }

  // Drops what was written since the last commit, and what it would have told.
  void roll_back() {
    tx_.reset();
    clear();
  }

  void set_thread(std::string id) {
    thread_id_ = id;
    told_item_.thread_id = std::move(id);
  }

 private:
  // One event to tell: an item of items_, or a delta's text in delta_texts_.
  struct Told {
    bool item = false;
    std::size_t at = 0;  // the item's index, or where the delta's text starts
    std::size_t size = 0;
  };

  void mark_started() {
    if (empty()) started_ = std::chrono::steady_clock::now();
  }

  // The sink is given each item without its data's value: the row's text stands for it.
  void tell() {
    const std::string_view texts = delta_texts_;
    for (const Told& t : order_) {
      if (!t.item) {
        sink_.delta(thread_id_, texts.substr(t.at, t.size));
        continue;
      }
      const StoredItem& stored = items_[t.at];
      told_item_.id = stored.id;
      told_item_.kind = stored.kind;
      told_item_.created_at = stored.created_at;
      sink_.item_stored(told_item_, stored.data_json);
    }
  }

  // The lists keep their storage from batch to batch.
  void clear() {
    order_.clear();
    items_.clear();
    delta_texts_.clear();
  }

  db::Database& db_;
  db::RunEventSink& sink_;
  std::string thread_id_;
  std::optional<db::Transaction> tx_;
  std::vector<Told> order_;
  std::vector<StoredItem> items_;
  std::string delta_texts_;
  db::ThreadItem told_item_;  // what the sink is given for each item
  std::chrono::steady_clock::time_point started_;
};

// True when a read of `fd` would not wait, or stops having to within `wait`: data, the end of the
// output or an error is there.
bool ready_to_read(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int n = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (n >= 0) return n > 0;
    if (errno != EINTR) return false;
  }
}

class Driver {
 public:
  explicit Driver(DriverInput& in)
      : in_(in),
        db_(*in.database),
        sink_(*in.sink),
        batch_(db_, sink_),
        claude_(in.provider == "claude") {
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
  // A tool item, its data as last written, kept as text: the many tools of a long turn hold no
  // values, and a result replaces the output and status without the input written again.
  struct OpenTool {
    std::int64_t id = 0;
    std::int64_t created_at = 0;
    ToolItemData data;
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
    (void)::fcntl(fd, F_SETPIPE_SZ, kPipeBytes);
    Failure failure = read_lines(fd);
    Failure committed = batch_.commit();
    return failure ? failure : committed;
  }

  Failure read_lines(int fd) {
    std::vector<char> storage(kReadBuffer);
    char* buf = storage.data();
    std::string line;
    for (;;) {
      // The lines read so far are settled and shown before waiting long for more, and while the
      // program keeps writing, at least every kBatchAge.
      if (!batch_.empty() && (batch_.old() || !ready_to_read(fd, kQuiet))) {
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
    if (!is_valid_output_line(line)) return std::string(kInvalidUtf8);
    // Most of a `claude` turn is stream events, read without building a JSON value, their text
    // straight into the batch.
    // So are the lines of a tool's start and end, of which only the input is parsed.
    if (claude_) {
      std::string& texts = batch_.delta_texts();
      const std::size_t start = texts.size();
      switch (agent::read_claude_line(line, texts, quick_tool_, &input_json_)) {
        case agent::QuickLine::delta:
          streaming_text_.append(texts, start);
          batch_.delta_added(start);
          return std::nullopt;
        case agent::QuickLine::nothing:
          return std::nullopt;
        case agent::QuickLine::tool:
          return std::visit([this](auto& e) { return apply(e); }, quick_tool_);
        case agent::QuickLine::unread:
          break;
      }
    }
    // A line that is not JSON is skipped; one nested too deeply to read ends the turn.
    auto value = parse_json(line);
    if (!value) {
      if (value.error() == kJsonTooDeep) return std::string(kLineTooDeep);
      return std::nullopt;
    }
    return apply_all(take_agent_line(in_.provider, std::move(*value)));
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
    batch_.delta(e.text);
    return std::nullopt;
  }

  Failure apply(agent::NewItem& e) {
    // The finished message replaces the text streamed for it.
    if (e.kind == "assistant") streaming_text_.clear();
    auto item = insert_item(std::move(e.kind), e.data);
    if (!item) return item.error();
    batch_.item_added(std::move(*item));
    return std::nullopt;
  }

  Failure apply(agent::ToolCall& e) {
    std::optional<std::string> output;
    if (e.output) output = agent::cap_tool_output(*e.output);
    const char* status = !e.finished ? "running" : (e.is_error ? "error" : "done");
    // A quick reader's input is given as the text it was written in when that is dump's text.
    ToolItemData data = input_json_.empty()
                            ? ToolItemData::make(e.input, e.name, output, status, e.tool_id)
                            : ToolItemData::make(input_json_, e.name, output, status, e.tool_id);
    input_json_ = {};
    auto open = open_tools_.find(e.tool_id);
    if (open != open_tools_.end()) {
      OpenTool& tool = open->second;
      if (auto r = update_item_text(tool.id, data.text()); !r) return r.error();
      tool.data = std::move(data);
      batch_.item_added(StoredItem{tool.id, "tool", tool.created_at, tool.data.text()});
      return std::nullopt;
    }
    auto stored = insert_item_text("tool", data.text());
    if (!stored) return stored.error();
    open_tools_.emplace(std::move(e.tool_id),
                        OpenTool{stored->id, stored->created_at, std::move(data)});
    batch_.item_added(std::move(*stored));
    return std::nullopt;
  }

  Failure apply(agent::ToolResult& e) {
    auto open = open_tools_.find(e.tool_id);
    if (open == open_tools_.end()) return std::nullopt;
    OpenTool& tool = open->second;
    // Kept as it was should the write fail, for the item to be marked stopped.
    ToolItemData data = tool.data.with_result(agent::cap_tool_output(e.output),
                                              e.is_error ? "error" : "done", e.usage);
    if (auto r = update_item_text(tool.id, data.text()); !r) return r.error();
    tool.data = std::move(data);
    batch_.item_added(StoredItem{tool.id, "tool", tool.created_at, tool.data.text()});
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
  db::Result<StoredItem> insert_item(std::string kind, const Json& data) {
    return insert_item_text(std::move(kind), dump(data));
  }

  db::Result<StoredItem> insert_item_text(std::string kind, std::string text) {
    auto tx = batch_.transaction();
    if (!tx) return std::unexpected(tx.error());
    auto inserted = db::insert_item_json(**tx, in_.thread_id, kind, text);
    if (!inserted) return std::unexpected(inserted.error());
    return StoredItem{inserted->id, std::move(kind), inserted->created_at, std::move(text)};
  }

  // An item deleted meanwhile is a store failure, as a reload would find no row.
  db::Result<void> update_item_text(std::int64_t id, std::string_view text) {
    auto tx = batch_.transaction();
    if (!tx) return std::unexpected(tx.error());
    return db::update_item_json(**tx, id, text);
  }

  Failure apply(agent::TurnResult& e) {
    last_result_ = LastResult{e.is_error, std::move(e.text)};
    return std::nullopt;
  }

  // Tool items still "running" become "stopped", in the batch; with `strict` a store failure ends
  // the turn.
  Failure stop_open_tools(bool strict) {
    for (const auto& [id, tool] : open_tools_) {
      if (!tool.data.running()) continue;
      // Not kept: the batch may yet be rolled back, leaving the tool running.
      ToolItemData data = tool.data.with_status("stopped");
      if (auto r = update_item_text(tool.id, data.text()); !r) {
        if (strict) return r.error();
        continue;
      }
      batch_.item_added(StoredItem{tool.id, "tool", tool.created_at, data.text()});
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
  const bool claude_;
  std::int64_t started_at_ = 0;
  // Tool items by tool id; a finished tool stays, as its id may come again.
  std::unordered_map<std::string, OpenTool> open_tools_;
  double turn_cost_usd_ = 0;
  std::int64_t turn_tokens_in_ = 0;
  std::int64_t turn_tokens_out_ = 0;
  std::optional<LastResult> last_result_;
  // The text deltas since the last assistant item: the message being written.
  std::string streaming_text_;
  // A tool's start or end as the quick reader gave it, and the text of a start's input, within
  // the line, when the reader left the input unparsed.
  agent::AgentEvent quick_tool_;
  std::string_view input_json_;
  std::future<std::expected<std::string, std::string>> stderr_text_;
};

}  // namespace

agent::AgentEvents parse_agent_line(std::string_view provider, const Json& line) {
  if (provider == "claude") return agent::parse_claude_event(line);
  if (provider == "codex") return agent::parse_codex_event(line);
  return {};
}

agent::AgentEvents take_agent_line(std::string_view provider, Json&& line) {
  if (provider == "claude") return agent::take_claude_event(std::move(line));
  return parse_agent_line(provider, std::as_const(line));
}

bool is_valid_output_line(std::string_view line) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = 0x8080808080808080;
  std::size_t at = 0;
  // A word of bytes 1..127 has no byte whose top bit the subtraction or the byte itself sets.
  for (; at + 8 <= line.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, line.data() + at, 8);
    if (((word - kOnes) | word) & kHighs) break;
  }
  return text::is_valid_utf8(line.substr(at));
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
