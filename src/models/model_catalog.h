#pragma once
// The model catalogs of the agent programs. `claude` and `codex` are asked for their models over
// their own control protocols in a short-lived process; the answer becomes a list of
// `ModelChoice` records that is kept in memory for five minutes per program.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::models {

// clang-format off
inline constexpr const char* kUnknownAgent = "Unknown agent.";
inline constexpr const char* kNotInstalled = "{} is not installed on this machine.";
inline constexpr const char* kCouldNotStart = "{} could not be started.";
inline constexpr const char* kInputUnavailable = "The agent's input is unavailable.";
inline constexpr const char* kOutputUnavailable = "The agent's output is unavailable.";
inline constexpr const char* kTookTooLong = "{} took too long to return its models. Try again.";
inline constexpr const char* kConnectionClosed = "The agent closed its model catalog connection.";
inline constexpr const char* kRefused = "The agent refused its model catalog request. Check its configuration and sign-in.";
inline constexpr const char* kNoResponse = "The agent returned no model catalog response.";
inline constexpr const char* kClaudeNotLoaded = "Claude Code could not load its models. Check its configuration and sign-in.";
inline constexpr const char* kClaudeInvalid = "Claude Code returned an invalid model catalog.";
inline constexpr const char* kCodexInvalid = "Codex returned an invalid model catalog.";
inline constexpr const char* kCodexInvalidCursor = "Codex returned an invalid model catalog cursor.";
inline constexpr const char* kCodexRepeatedPage = "Codex repeated a model catalog page.";
inline constexpr const char* kCodexTooManyPages = "Codex returned too many model catalog pages.";
inline constexpr const char* kInvalidUtf8 = "stream did not contain valid UTF-8";
inline constexpr const char* kLineTooLong = "a line of the stream is longer than 64 MiB";
// clang-format on
inline constexpr std::size_t kMaxLineBytes = 64u << 20;

inline constexpr std::int64_t kMaxAgeSeconds = 299;
inline constexpr std::int64_t kCodexPageSize = 100;
inline constexpr std::int64_t kCodexMaxPages = 20;

struct EffortChoice {
  std::string id;
  std::string description;
};
PELKO_JSON_WRITER(EffortChoice, id, description)

struct ModelChoice {
  std::string id;
  std::string label;
  std::string description;
  bool is_default = false;
  std::vector<EffortChoice> efforts;
  std::optional<std::string> default_effort;
};
PELKO_JSON_WRITER(ModelChoice, id, label, description, is_default, efforts, default_effort)

OJson serialize_model_choice(const ModelChoice& choice);
OJson serialize_model_choices(const std::vector<ModelChoice>& choices);

// The program's catalog entries as records: hidden, malformed and duplicate entries dropped, the
// default model marked, only effort levels the program's threads accept kept. Never fails.
std::vector<ModelChoice> parse_model_entries(std::string_view provider,
                                             const std::vector<Json>& entries);

using Clock = std::chrono::steady_clock;

struct CatalogSettings {
  std::string client_version;  // sent to codex as its client's version
  std::chrono::milliseconds exchange_limit{30'000};
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
};

// One cached list per program. Each slot's mutex is held across a whole query, so queries for the
// same program run one after the other and the second finds the first one's list.
class ModelCatalogCache {
 public:
  struct Slot {
    std::mutex mutex;  // guards entries and fetched_at; held across a query
    std::optional<std::vector<ModelChoice>> entries;
    Clock::time_point fetched_at{};
  };

  explicit ModelCatalogCache(CatalogSettings settings = {}) : settings_(std::move(settings)) {}
  ModelCatalogCache(const ModelCatalogCache&) = delete;
  ModelCatalogCache& operator=(const ModelCatalogCache&) = delete;

  const CatalogSettings& settings() const { return settings_; }
  // The slot of "claude" or "codex"; null for any other text.
  Slot* slot(std::string_view provider);

 private:
  CatalogSettings settings_;
  Slot claude_;
  Slot codex_;
};

// An empty cache whose codex queries name the application's version.
std::shared_ptr<ModelCatalogCache> new_model_catalog_cache();

// The body of `models_list`: the cached list while it is fresh (unless `refresh`), otherwise the
// program's answer, which then replaces the cached one. A failure leaves the slot as it was.
std::expected<std::vector<ModelChoice>, std::string> list_models(ModelCatalogCache& cache,
                                                                 std::string_view provider,
                                                                 bool refresh);

// Lines of a program's output, read until a deadline.
class CatalogOutput {
 public:
  CatalogOutput(int fd, Clock::time_point deadline) : fd_(fd), deadline_(deadline) {}

  // The next line without its "\n" (and a "\r" before it), none at the end of the output.
  std::expected<std::optional<std::string>, std::string> next_line();
  // True once a read gave up because the deadline had passed.
  bool timed_out() const { return timed_out_; }

 private:
  int fd_;
  Clock::time_point deadline_;
  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line break
  bool ended_ = false;
  bool timed_out_ = false;
};

// Writes the message's compact JSON text and "\n"; a failure is the system's text.
std::expected<void, std::string> send_catalog_message(int input_fd, const Json& message);

// The first line that parses as JSON; lines that do not are skipped.
std::expected<Json, std::string> read_model_catalog_line(CatalogOutput& output);

// The "result" of the answer whose "id" is `id`; other lines are skipped.
std::expected<Json, std::string> await_catalog_response(CatalogOutput& output, std::int64_t id);

}  // namespace pelko::models
