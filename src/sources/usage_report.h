#pragma once
// The weekly usage report: cost and turns per calendar week (UTC) and coding agent, a 7 x 24
// heatmap in the person's local time, the last seven days against the seven before, the costliest
// threads and the initiatives. A pure function of the entries, the time and the filter.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/json.h"

namespace pelko::sources {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kHourMs = 3'600'000;
inline constexpr std::int64_t kWeekMs = 604'800'000;
inline constexpr std::size_t kTopThreads = 12;

struct Filter {
  std::uint64_t weeks = 8;
  std::string agent;
  std::string project;
  std::int64_t tz_offset_min = 0;
};

// A thread as the report names it; `tag` is its initiative's, empty for none.
struct ThreadFacts {
  std::string id;
  std::string title;
  std::string project_id;
  std::string status;
  std::string tag;
};

struct UsageEntry {
  std::string agent;
  ThreadFacts thread;
  std::string initiative_title;
  std::int64_t at = 0;
  double cost_usd = 0;
  std::int64_t duration_ms = 0;
};

struct UsageWeek {
  std::int64_t start = 0;
  double claude_usd = 0;
  double codex_usd = 0;
  std::int64_t turns = 0;
  std::int64_t claude_turns = 0;
  std::int64_t codex_turns = 0;
  std::int64_t median_ms = 0;
};

struct UsageThread : ThreadFacts {
  std::int64_t turns = 0;
  double cost_usd = 0;
  std::int64_t last_at = 0;
};

struct UsageInitiative {
  std::string tag;
  std::string title;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t turns = 0;
  double cost_usd = 0;
};

struct UsageReport {
  std::vector<UsageWeek> weeks;
  std::int64_t turns_now = 0;
  std::int64_t turns_before = 0;
  double cost_now = 0;
  double cost_before = 0;
  std::int64_t median_ms = 0;
  std::int64_t median_before_ms = 0;
  std::vector<std::vector<std::int64_t>> heatmap;  // 7 rows (Monday first) of 24 hours
  std::vector<UsageThread> threads;
  std::vector<UsageInitiative> initiatives;
};

// 0 counts as 1, more than 52 as 52.
std::uint64_t clamped_weeks(std::uint64_t weeks);

// Monday 00:00 UTC of the week of `t` (days counted towards minus infinity).
std::int64_t monday_of(std::int64_t t);

// Sorted ascending; 0 for none, the mean of the middle two (truncated) for an even count.
std::int64_t median_of(std::vector<std::int64_t> values);

UsageReport usage_report(const std::vector<UsageEntry>& entries, std::int64_t now,
                         const Filter& filter);

// The same report made one entry at a time, for a reader that need not keep every entry: the
// entries given in order, then finish() once.
class UsageReportBuilder {
 public:
  UsageReportBuilder(std::int64_t now, const Filter& filter);
  // Where a thread's entries land in the report, found on its first entry: a reader that keeps
  // one per thread spares the look-up on the others. Only for entries of one thread, which share
  // its agent, project and tag.
  struct Slots {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t thread = kNone;
    std::size_t initiative = kNone;
    // What the filter and the agent's sums read of the thread, found on its first entry.
    bool read = false;
    bool kept = false;
    bool codex = false;
    bool tagged = false;
  };
  // An entry's own figures.
  struct Turn {
    std::int64_t at = 0;
    double cost_usd = 0;
    std::int64_t duration_ms = 0;
  };
  // An entry of the thread whose texts `thread` holds (another entry of it), with its own
  // figures: the texts are read only while the slots lack what they give.
  void add(const UsageEntry& thread, Slots& slots, const Turn& turn);
  void add(const UsageEntry& entry, Slots& slots) {
    add(entry, slots, {entry.at, entry.cost_usd, entry.duration_ms});
  }
  void add(const UsageEntry& entry) {
    Slots none;
    add(entry, none);
  }
  UsageReport finish();

 private:
  std::int64_t now_;
  const Filter& filter_;
  std::int64_t first_;
  __int128 offset_ms_;
  UsageReport report_;
  std::vector<std::vector<std::int64_t>> durations_;
  // The figures of report_.threads that each entry changes, apart from their texts and written
  // into them by finish(): a few bytes per thread stay in cache while the rows are read.
  struct ThreadSums {
    std::int64_t turns = 0;
    double cost_usd = 0;
    std::int64_t last_at = 0;
  };
  std::vector<ThreadSums> thread_sums_;
  std::unordered_map<std::string, std::size_t> thread_index_;
  std::unordered_map<std::string, std::size_t> initiative_index_;
  std::vector<std::int64_t> now_durations_;
  std::vector<std::int64_t> before_durations_;
};

// The report as JSON, keys in declared order, a cost that is not finite as null.
OJson usage_report_json(const UsageReport& report);

}  // namespace pelko::sources
