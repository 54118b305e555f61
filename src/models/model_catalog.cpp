/*
 * Finds out which models an agent program offers by starting that program and asking it over its
 * pipes, and keeps the last good answer per provider. list_models locks the provider's slot and
 * answers from it while it is fresh; otherwise query_program spawns the program and runs
 * claude_exchange or codex_exchange. Both exchange one JSON message per line, written by
 * send_catalog_message and read through CatalogOutput, whose single deadline spans all reads of an
 * exchange. The raw entries then go through parse_model_entries, which filters them and brings
 * both providers' formats into one shape.
 */
#include "models/model_catalog.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "agent/agent_cli.h"
#include "agent/agent_text.h"
#include "config/app_config.h"
#include "personas/personas.h"
#include "platform/fd.h"
#include "platform/process.h"
#include "platform/text.h"

namespace pelko::models {

namespace {

// An id over its limit, counted in bytes, drops the whole entry, since a shortened id would name
// another model. Labels and descriptions are only shown text, so they are cut by characters
// instead.
constexpr std::size_t kMaxIdBytes = 200;
constexpr std::size_t kMaxLabelChars = 200;
constexpr std::size_t kMaxDescriptionChars = 1000;
constexpr const char* kClaudeRequestId = "pelko-models";

std::string cut(std::string_view text, std::size_t chars) {
  return std::string(text::take_chars(text, chars));
}

bool has_control_char(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    char32_t c = text::next_char(s, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// Claude entries carry the id in "value"; for other providers "model" wins and "id" is the
// fallback.
const std::string* raw_id(std::string_view provider, const Json& entry) {
  if (provider == "claude") return json_string_ptr(entry, "value");
  if (const std::string* model = json_string_ptr(entry, "model")) return model;
  return json_string_ptr(entry, "id");
}

std::vector<EffortChoice> parse_efforts(std::string_view provider, const Json& entry) {
  std::vector<EffortChoice> efforts;
  const Json* list = json_find(
      entry, provider == "claude" ? "supportedEffortLevels" : "supportedReasoningEfforts");
  if (!list || !list->is_array()) return efforts;
  for (const Json& element : *list) {
    // An element is either the level itself as a text or an object that names it in
    // "reasoningEffort"; only the object form can bring a description.
    const std::string* level = element.is_string() ? element.get_ptr<const std::string*>()
                                                   : json_string_ptr(element, "reasoningEffort");
    if (!level || level->empty()) continue;
    // Levels that the personas code refuses for this provider are left out, so they are not
    // offered as choices.
    if (!personas::check_effort_level(provider, *level)) continue;
    bool seen = false;
    for (const auto& e : efforts) seen = seen || e.id == *level;
    if (seen) continue;
    const std::string* description = json_string_ptr(element, "description");
    efforts.push_back({*level, description ? cut(*description, kMaxDescriptionChars) : ""});
  }
  return efforts;
}

}  // namespace

OJson serialize_model_choice(const ModelChoice& choice) {
  return choice;
}

OJson serialize_model_choices(const std::vector<ModelChoice>& choices) {
  return choices;
}

std::vector<ModelChoice> parse_model_entries(std::string_view provider,
                                             const std::vector<Json>& entries) {
  // The entry with the value "default" is an alias, not a model of its own. This first pass notes
  // which model it resolves to, so that the main loop can mark the real entry: if "default"
  // resolves to X, an entry "a" that also resolves to X gets is_default. The alias has to be
  // looked up beforehand because it may stand anywhere in the list.
  std::optional<std::string> default_model;
  for (const Json& entry : entries) {
    const std::string* value = json_string_ptr(entry, "value");
    if (!value || *value != "default") continue;
    if (const std::string* resolved = json_string_ptr(entry, "resolvedModel")) {
      default_model = *resolved;
    }
    break;
  }

  std::vector<ModelChoice> out;
  std::set<std::string, std::less<>> seen;
  for (const Json& entry : entries) {
    // Hidden entries are skipped before their id is recorded, so a later visible entry with the
    // same id still gets in.
    if (json_true(entry, "hidden")) continue;
    const std::string* raw = raw_id(provider, entry);
    if (!raw) continue;
    std::string id(text::trim(*raw));
    if (id.empty() || id.size() > kMaxIdBytes || has_control_char(id)) continue;
    if (provider == "claude" && id == "default") continue;
    // Ids are compared after trimming, so " a" and "a" are duplicates and the first one is kept.
    if (!seen.insert(id).second) continue;

    ModelChoice choice;
    choice.id = id;
    const std::string* name = json_string_ptr(entry, "displayName");
    choice.label = cut(name && !text::trim(*name).empty() ? *name : id, kMaxLabelChars);
    choice.efforts = parse_efforts(provider, entry);
    if (const std::string* d = json_string_ptr(entry, "defaultReasoningEffort")) {
      // The default is taken over only if it survived parse_efforts; otherwise default_effort
      // would name a level missing from the choices.
      for (const auto& e : choice.efforts) {
        if (e.id == *d) choice.default_effort = *d;
      }
    }
    const std::string* description = json_string_ptr(entry, "description");
    choice.description = description ? cut(*description, kMaxDescriptionChars) : "";
    const std::string* resolved = json_string_ptr(entry, "resolvedModel");
    choice.is_default =
        json_true(entry, "isDefault") || (default_model && resolved && *resolved == *default_model);
    out.push_back(std::move(choice));
  }
  return out;
}

// Returns a pointer into the cache itself, valid as long as the cache lives, or null for an
// unknown provider, which list_models turns into an error.
ModelCatalogCache::Slot* ModelCatalogCache::slot(std::string_view provider) {
  if (provider == "claude") return &claude_;
  if (provider == "codex") return &codex_;
  return nullptr;
}

std::shared_ptr<ModelCatalogCache> new_model_catalog_cache() {
  CatalogSettings settings;
  settings.client_version = config::app_config().version;
  return std::make_shared<ModelCatalogCache>(std::move(settings));
}

// Reading and writing the program's pipes.

std::expected<std::optional<std::string>, std::string> CatalogOutput::next_line() {
  for (;;) {
    // Buffered lines are handed out before the end of the stream or the deadline is looked at, so
    // a line that has already arrived in full is not lost to a timeout.
    if (auto nl = buffer_.find('\n', scanned_); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      // One read can bring several lines, so the bytes behind this newline have to be searched
      // from their start.
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!text::is_valid_utf8(line)) return std::unexpected(std::string(kInvalidUtf8));
      return line;
    }
    if (ended_) {
      // At the end of the stream, leftover bytes without a newline count as one last line; the
      // call after that returns nullopt.
      if (buffer_.empty()) return std::nullopt;
      std::string line = std::move(buffer_);
      buffer_.clear();
      if (!text::is_valid_utf8(line)) return std::unexpected(std::string(kInvalidUtf8));
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) {
      timed_out_ = true;
      return std::unexpected(std::string("timed out"));
    }
    pollfd p{fd_, POLLIN, 0};
    // The remaining time was rounded down, so one millisecond is added to avoid waking just before
    // the deadline: 2.7 ms left becomes 2, and the poll waits 3. The cap keeps the value within an
    // int, and a longer wait simply goes round the loop again.
    int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count() + 1, 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fd::errno_text(errno));
    }
    if (ready == 0) continue;
    char buf[16384];
    ssize_t got = ::read(fd_, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(fd::errno_text(errno));
    }
    if (got == 0) {
      ended_ = true;
      // Goes back to the top so that what is still in the buffer is delivered before the end is
      // reported.
      continue;
    }
    // The bytes already held contain no newline, or the search above would have returned, so the
    // next search starts at the new ones.
    scanned_ = buffer_.size();
    buffer_.append(buf, static_cast<std::size_t>(got));
    // A program that never ends its line would otherwise fill the memory before the deadline.
    if (buffer_.size() > kMaxLineBytes && buffer_.find('\n', scanned_) == std::string::npos) {
      return std::unexpected(std::string(kLineTooLong));
    }
  }
}

namespace {}  // namespace

std::expected<void, std::string> send_catalog_message(int input_fd, const Json& message) {
  std::string line = dump(message) + "\n";
  // Without this, writing to a program that has already closed its input could end this process
  // with SIGPIPE instead of giving an error to return.
  process::SigpipeBlock block;
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(input_fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fd::errno_text(errno));
    }
    // A pipe may accept only part of the line, so the loop carries on from the first byte not yet
    // written.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<Json, std::string> read_model_catalog_line(CatalogOutput& output) {
  for (;;) {
    auto line = output.next_line();
    if (!line) return std::unexpected(line.error());
    if (!*line) return std::unexpected(std::string(kConnectionClosed));
    // Lines that are not JSON, such as stray log output, are skipped; only a read error, a timeout
    // or the end of the stream stops the wait.
    if (auto value = parse_json(**line)) return std::move(*value);
  }
}

namespace {

bool id_is(const Json& got, std::int64_t id) {
  if (id < 0 || !got.is_number_integer()) return false;
  // Unsigned and signed numbers are compared each in their own type, so a huge unsigned id cannot
  // wrap round to a match. A floating-point 2.0 does not match 2.
  if (got.is_number_unsigned()) return got.get<std::uint64_t>() == static_cast<std::uint64_t>(id);
  return got.get<std::int64_t>() == id;
}

}  // namespace

std::expected<Json, std::string> await_catalog_response(CatalogOutput& output, std::int64_t id) {
  for (;;) {
    auto value = read_model_catalog_line(output);
    if (!value) return value;
    const Json* got = json_find(*value, "id");
    // Notifications, which have no id, and answers to other requests are passed over until the
    // wanted id turns up.
    if (!got || !id_is(*got, id)) continue;
    if (json_find(*value, "error")) return std::unexpected(std::string(kRefused));
    const Json* result = json_find(*value, "result");
    if (!result) return std::unexpected(std::string(kNoResponse));
    return *result;
  }
}

namespace {

using Exchange = std::expected<std::vector<ModelChoice>, std::string>;

// Sends one "initialize" control request and takes the models from its answer. Everything else the
// program prints meanwhile is ignored: a message counts only if it is a control_response that
// repeats our request id.
Exchange claude_exchange(int input, CatalogOutput& output) {
  Json request = {{"type", "control_request"},
                  {"request_id", kClaudeRequestId},
                  {"request", {{"subtype", "initialize"}}}};
  if (auto sent = send_catalog_message(input, request); !sent) {
    return std::unexpected(sent.error());
  }
  for (;;) {
    auto value = read_model_catalog_line(output);
    if (!value) return std::unexpected(value.error());
    const std::string* type = json_string_ptr(*value, "type");
    if (!type || *type != "control_response") continue;
    const Json* response = json_find(*value, "response");
    if (!response || !response->is_object()) continue;
    const std::string* request_id = json_string_ptr(*response, "request_id");
    if (!request_id || *request_id != kClaudeRequestId) continue;

    const std::string* subtype = json_string_ptr(*response, "subtype");
    if (!subtype || *subtype != "success") return std::unexpected(std::string(kClaudeNotLoaded));
    const Json* inner = json_find(*response, "response");
    const Json* models = inner ? json_find(*inner, "models") : nullptr;
    if (!models || !models->is_array()) return std::unexpected(std::string(kClaudeInvalid));
    return parse_model_entries("claude", models->get<std::vector<Json>>());
  }
}

// The order is fixed: "initialize" with id 1, its answer, the "initialized" notification, and only
// then the list requests. The notification has no id and gets no answer, so nothing is awaited
// after it. Pages use the ids from 2 upwards and are gathered before parsing, so duplicates are
// also found across pages.
Exchange codex_exchange(int input, CatalogOutput& output, const std::string& version) {
  Json initialize = {
      {"id", 1},
      {"method", "initialize"},
      {"params", {{"clientInfo", {{"name", "pelko-desktop"}, {"version", version}}}}}};
  if (auto sent = send_catalog_message(input, initialize); !sent) {
    return std::unexpected(sent.error());
  }
  if (auto answer = await_catalog_response(output, 1); !answer) {
    return std::unexpected(answer.error());
  }
  if (auto sent = send_catalog_message(input, Json{{"method", "initialized"}}); !sent) {
    return std::unexpected(sent.error());
  }

  std::vector<Json> entries;
  std::set<std::string, std::less<>> seen_cursors;
  Json cursor = nullptr;
  for (std::int64_t id = 2;; ++id) {
    // Checked before sending: with a limit of 3, ids 2, 3 and 4 are asked and id 5 ends in the
    // error. Reaching the limit discards the pages gathered so far instead of returning a partial
    // list.
    if (id >= 2 + kCodexMaxPages) return std::unexpected(std::string(kCodexTooManyPages));
    Json request = {
        {"id", id},
        {"method", "model/list"},
        {"params", {{"cursor", cursor}, {"includeHidden", false}, {"limit", kCodexPageSize}}}};
    if (auto sent = send_catalog_message(input, request); !sent) {
      return std::unexpected(sent.error());
    }
    auto page = await_catalog_response(output, id);
    if (!page) return std::unexpected(page.error());
    const Json* data = json_find(*page, "data");
    if (!data || !data->is_array()) return std::unexpected(std::string(kCodexInvalid));
    for (const Json& e : *data) entries.push_back(e);

    const Json* next = json_find(*page, "nextCursor");
    if (!next || next->is_null()) break;
    if (!next->is_string()) return std::unexpected(std::string(kCodexInvalidCursor));
    const std::string& text = next->get_ref<const std::string&>();
    // A cursor seen before would lead through the same pages again, so it fails at once rather
    // than running up to the page limit.
    if (!seen_cursors.insert(text).second) return std::unexpected(std::string(kCodexRepeatedPage));
    cursor = text;
  }
  return parse_model_entries("codex", entries);
}

std::filesystem::path temporary_folder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

std::vector<std::string> catalog_arguments(std::string_view provider) {
  if (provider == "claude") {
    // The stream-json formats give the one-message-per-line exchange that claude_exchange relies
    // on. Hooks are disabled and the MCP server list is empty, so that asking for models does not
    // start those as well.
    return {"--print",
            "--input-format",
            "stream-json",
            "--output-format",
            "stream-json",
            "--verbose",
            "--no-session-persistence",
            "--setting-sources",
            "user",
            "--settings",
            R"({"disableAllHooks":true})",
            "--strict-mcp-config",
            "--mcp-config",
            R"({"mcpServers":{}})"};
  }
  return {"app-server"};
}

Exchange query_program(const CatalogSettings& settings, std::string_view provider) {
  std::string label = agent::provider_label(provider);
  auto program = agent::find_agent_cli(provider);
  if (!program) return std::unexpected(fmt::format(fmt::runtime(kNotInstalled), label));

  process::Command command;
  command.argv.push_back(program->string());
  for (auto& a : catalog_arguments(provider)) command.argv.push_back(std::move(a));
  command.cwd = temporary_folder();
  command.env_set = {{"PATH", agent::agent_path_env()}};
  command.in = process::Stdio::Pipe;
  command.out = process::Stdio::Pipe;
  // Nobody reads the error output; through an undrained pipe, a talkative program could fill it
  // and stall.
  command.err = process::Stdio::Null;
  command.new_process_group = true;
  // Dropping the child kills its whole group, so no way out of here leaves the program running.
  auto child = process::spawn(command);
  if (!child) return std::unexpected(fmt::format(fmt::runtime(kCouldNotStart), label));
  if (!child->stdin_pipe()) return std::unexpected(std::string(kInputUnavailable));
  if (!child->stdout_pipe()) return std::unexpected(std::string(kOutputUnavailable));

  // The time limit starts here, after the program was spawned, and is not renewed for each message
  // or page.
  CatalogOutput output(child->stdout_pipe().get(), Clock::now() + settings.exchange_limit);
  int input = child->stdin_pipe().get();
  Exchange result = provider == "claude" ? claude_exchange(input, output)
                                         : codex_exchange(input, output, settings.client_version);
  // The reader's bare "timed out" is replaced by a message that names the agent; other errors pass
  // through unchanged.
  if (!result && output.timed_out()) {
    result = std::unexpected(fmt::format(fmt::runtime(kTookTooLong), label));
  }

  // The program may keep running after its answer, so it is killed before the wait, which could
  // otherwise block. The output reader still holds the raw descriptor closed here and must not be
  // used from this point on.
  child->stdin_pipe().reset();
  child->stdout_pipe().reset();
  child->signal(SIGKILL);
  (void)child->wait();
  return result;
}

}  // namespace

std::expected<std::vector<ModelChoice>, std::string> list_models(ModelCatalogCache& cache,
                                                                 std::string_view provider,
                                                                 bool refresh) {
  ModelCatalogCache::Slot* slot = cache.slot(provider);
  if (!slot) return std::unexpected(std::string(kUnknownAgent));
  // The lock is held during the whole query. A second caller for the same provider waits and,
  // unless it asked for a refresh, then finds the new entries instead of starting another program.
  // The other provider has its own lock and is not held up.
  std::lock_guard lock(slot->mutex);
  const CatalogSettings& settings = cache.settings();

  if (!refresh && slot->entries) {
    auto age = std::chrono::duration_cast<std::chrono::seconds>(settings.now() - slot->fetched_at);
    // Age is counted in whole seconds, so entries stay usable until a full second past the limit.
    if (age.count() <= kMaxAgeSeconds) return *slot->entries;
  }

  auto fetched = query_program(settings, provider);
  // A failure is returned as it is, even if older entries exist; those stay in the slot with their
  // old time, and the next call without a refresh judges them by that time.
  if (!fetched) return fetched;
  slot->entries = *fetched;
  slot->fetched_at = settings.now();
  return fetched;
}

}  // namespace pelko::models
