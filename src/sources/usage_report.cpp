/*
 * Folds usage entries into one report: weekly totals, a weekday-by-hour heatmap, threads,
 * initiatives and two rolling seven-day windows. The builder's constructor lays out the weeks,
 * add() files one turn at a time, and finish() takes the medians, sorts and moves the report out,
 * so the builder is spent afterwards. Until then durations and thread sums are kept beside the
 * report, the sums at the same positions as its threads. Weeks begin on Monday 00:00 UTC; only the
 * heatmap follows the filter's time offset.
 */
#include "sources/usage_report.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/json_record.h"

namespace pelko::sources {

namespace {

// Rounds down where C++ division rounds toward zero: one millisecond before 1970 must fall on day
// -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
  std::int64_t m = a % b;
  return m < 0 ? m + b : m;
}

// Monday is 0. Day 0, 1970-01-01, was a Thursday and gives 3.
std::int64_t weekday_of_day(std::int64_t day) {
  return floor_mod(day + 3, 7);
}

bool keeps(const Filter& filter, const UsageEntry& entry) {
  if (!filter.agent.empty()) {
    // Agents fall into two groups, "codex" and the rest, so a filter of "claude" keeps whatever is
    // not codex.
    bool codex = entry.agent == "codex";
    if ((filter.agent == "codex") != codex) return false;
  }
  return filter.project.empty() || entry.thread.project_id == filter.project;
}

// Total order of doubles (as std::strong_order would give): -NaN < -inf < ... < +inf < +NaN.
std::int64_t total_order_key(double value) {
  std::int64_t bits;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  // Negative doubles grow in magnitude as their bits grow, so their lower 63 bits are flipped to
  // reverse the order. -0.0 becomes -1, just below the 0 of +0.0.
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

// Finds the slot of `key` in `index` unless `slot` holds it already; an unseen key gets the slot
// `next`. True when the key was unseen.
bool take_slot(std::unordered_map<std::string, std::size_t>& index, const std::string& key,
               std::size_t next, std::size_t& slot) {
  // A slot remembered from an earlier turn saves hashing the key again.
  if (slot != UsageReportBuilder::Slots::kNone) return false;
  auto found = index.try_emplace(key, next);
  slot = found.first->second;
  return found.second;
}

}  // namespace

std::uint64_t clamped_weeks(std::uint64_t weeks) {
  if (weeks == 0) return 1;
  return std::min<std::uint64_t>(weeks, 52);
}

std::int64_t monday_of(std::int64_t t) {
  std::int64_t day = floor_div(t, kDayMs);
  // For t = 0 the weekday is 3, so the result is three days earlier, Monday 29 December 1969.
  return (day - weekday_of_day(day)) * kDayMs;
}

std::int64_t median_of(std::vector<std::int64_t> values) {
  if (values.empty()) return 0;
  // The middle value in place, the values below it before it: no full sort is needed.
  std::size_t mid = values.size() / 2;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(mid);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  // Summed in 128 bits, so that two large durations cannot overflow.
  std::int64_t a = *std::max_element(values.begin(), middle);
  std::int64_t b = *middle;
  __int128 sum = static_cast<__int128>(a) + b;
  // For {4, 1, 3, 2} the middle is 3 and the largest below it 2; their mean, 2.5, is cut to 2.
  return static_cast<std::int64_t>(sum / 2);
}

UsageReportBuilder::UsageReportBuilder(std::int64_t now, const Filter& filter)
    : now_(now), filter_(filter) {
  auto n = static_cast<std::int64_t>(clamped_weeks(filter.weeks));
  // The last week is the one holding now: with three weeks, the first starts two weeks before this
  // Monday.
  first_ = monday_of(now) - (n - 1) * kWeekMs;
  report_.weeks.resize(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    report_.weeks[static_cast<std::size_t>(i)].start = first_ + i * kWeekMs;
  report_.heatmap.assign(7, std::vector<std::int64_t>(24, 0));
  durations_.resize(static_cast<std::size_t>(n));
  // In 128 bits: any offset the filter can hold shifts any time without overflow.
  offset_ms_ = static_cast<__int128>(filter.tz_offset_min) * 60'000;
}

void UsageReportBuilder::add(const UsageEntry& entry, Slots& slots, const Turn& turn) {
  // The filter's verdict is worked out once and reused, so one Slots must serve only entries with
  // the same agent, project, thread id and tag.
  if (!slots.read) {
    slots.kept = keeps(filter_, entry);
    slots.codex = entry.agent == "codex";
    slots.tagged = !entry.thread.tag.empty();
    slots.read = true;
  }
  if (!slots.kept) return;
  // Each window leaves out its start and includes its end: a turn exactly seven days old counts in
  // the earlier one. Both are filled before the week check below, since a one-week report may
  // begin after they do.
  if (now_ - kWeekMs < turn.at && turn.at <= now_) {
    ++report_.turns_now;
    report_.cost_now += turn.cost_usd;
    now_durations_.push_back(turn.duration_ms);
  } else if (now_ - 2 * kWeekMs < turn.at && turn.at <= now_ - kWeekMs) {
    ++report_.turns_before;
    report_.cost_before += turn.cost_usd;
    before_durations_.push_back(turn.duration_ms);
  }
  // Keeps w inside the weeks: a turn no later than now cannot have a later Monday than now has.
  if (turn.at < first_ || turn.at > now_) return;

  auto w = static_cast<std::size_t>((monday_of(turn.at) - first_) / kWeekMs);
  UsageWeek& week = report_.weeks[w];
  durations_[w].push_back(turn.duration_ms);
  ++week.turns;
  if (slots.codex) {
    week.codex_usd += turn.cost_usd;
    ++week.codex_turns;
  } else {
    week.claude_usd += turn.cost_usd;
    ++week.claude_turns;
  }

  std::size_t row = 0;
  std::size_t column = 0;
  std::int64_t local = 0;
  // The cast shows whether the offset fits in 64 bits, the builtin whether the sum does. With an
  // offset of 120 minutes, a turn on Sunday at 23:30 UTC lands in Monday's row, column 1.
  if (offset_ms_ == static_cast<std::int64_t>(offset_ms_) &&
      !__builtin_add_overflow(turn.at, static_cast<std::int64_t>(offset_ms_), &local)) {
    // In 64 bits, as nearly always: 128-bit division is a call.
    std::int64_t day = floor_div(local, kDayMs);
    row = static_cast<std::size_t>(weekday_of_day(day));
    column = static_cast<std::size_t>((local - day * kDayMs) / kHourMs);
  } else {
    __int128 wide = turn.at + offset_ms_;
    __int128 day = wide / kDayMs - ((wide % kDayMs) < 0 ? 1 : 0);
    auto in_day = static_cast<std::int64_t>(wide - day * kDayMs);
    // The remainder may be as low as -6, so 7 is added first: day -1 gives (-1 + 7 + 3) % 7 = 2, a
    // Wednesday.
    row = static_cast<std::size_t>((day % 7 + 7 + 3) % 7);
    column = static_cast<std::size_t>(in_day / kHourMs);
  }
  ++report_.heatmap[row][column];

  if (take_slot(thread_index_, entry.thread.id, report_.threads.size(), slots.thread)) {
    // Both vectors must grow together, as one slot indexes both. The zeros stand until finish()
    // fills in the sums.
    report_.threads.push_back({entry.thread, 0, 0, 0});
    thread_sums_.push_back({1, turn.cost_usd, turn.at});
  } else {
    ThreadSums& t = thread_sums_[slots.thread];
    ++t.turns;
    t.cost_usd += turn.cost_usd;
    t.last_at = std::max(t.last_at, turn.at);
  }

  if (!slots.tagged) return;
  // Threads sharing a tag share one initiative, whose title comes from the first turn seen.
  if (take_slot(initiative_index_, entry.thread.tag, report_.initiatives.size(),
                slots.initiative)) {
    report_.initiatives.push_back(
        {entry.thread.tag, entry.initiative_title, turn.at, turn.at, 1, turn.cost_usd});
  } else {
    UsageInitiative& i = report_.initiatives[slots.initiative];
    i.start = std::min(i.start, turn.at);
    i.end = std::max(i.end, turn.at);
    ++i.turns;
    i.cost_usd += turn.cost_usd;
  }
}

UsageReport UsageReportBuilder::finish() {
  for (std::size_t w = 0; w < report_.weeks.size(); ++w) {
    report_.weeks[w].median_ms = median_of(std::move(durations_[w]));
  }
  // The threads' order by their sums alone; only the first twelve are moved into the report.
  std::vector<std::size_t> order(thread_sums_.size());
  for (std::size_t t = 0; t < order.size(); ++t) order[t] = t;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ThreadSums& x = thread_sums_[a];
    const ThreadSums& y = thread_sums_[b];
    auto kx = total_order_key(x.cost_usd);
    auto ky = total_order_key(y.cost_usd);
    // Costliest first, then the most recently used; the stable sort leaves full ties in the order
    // first seen.
    if (kx != ky) return kx > ky;
    return x.last_at > y.last_at;
  });
  std::vector<UsageThread> top;
  top.reserve(std::min(order.size(), kTopThreads));
  for (std::size_t k = 0; k < order.size() && k < kTopThreads; ++k) {
    UsageThread& thread = top.emplace_back(std::move(report_.threads[order[k]]));
    const ThreadSums& sums = thread_sums_[order[k]];
    thread.turns = sums.turns;
    thread.cost_usd = sums.cost_usd;
    thread.last_at = sums.last_at;
  }
  report_.threads = std::move(top);
  std::stable_sort(
      report_.initiatives.begin(), report_.initiatives.end(),
      [](const UsageInitiative& a, const UsageInitiative& b) { return a.start < b.start; });
  report_.median_ms = median_of(std::move(now_durations_));
  report_.median_before_ms = median_of(std::move(before_durations_));
  // A member is not moved implicitly on return, so without std::move the whole report would be
  // copied.
  return std::move(report_);
}

UsageReport usage_report(const std::vector<UsageEntry>& entries, std::int64_t now,
                         const Filter& filter) {
  UsageReportBuilder builder(now, filter);
  for (const auto& entry : entries) builder.add(entry);
  return builder.finish();
}

PELKO_JSON_WRITER(UsageWeek, start, claude_usd, codex_usd, turns, claude_turns, codex_turns,
                  median_ms)
PELKO_JSON_WRITER(UsageThread, id, title, project_id, status, tag, turns, cost_usd, last_at)
PELKO_JSON_WRITER(UsageInitiative, tag, title, start, end, turns, cost_usd)
PELKO_JSON_WRITER(UsageReport, weeks, turns_now, turns_before, cost_now, cost_before, median_ms,
                  median_before_ms, heatmap, threads, initiatives)

OJson usage_report_json(const UsageReport& report) {
  return report;
}

}  // namespace pelko::sources
