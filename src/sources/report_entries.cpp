#include "sources/report_entries.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pelko/mcp.h"
#include "pelko/workspace.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace pelko::sources {

namespace {

// clang-format off
constexpr const char* kResultQuery = "SELECT i.created_at, t.provider, i.data, t.id, t.project_id, t.title, t.status, t.origin FROM items i JOIN threads t ON t.id = i.thread_id WHERE i.kind = 'result'";
// clang-format on

Json object_of(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A JSON integer within the signed 64-bit range.
std::optional<std::int64_t> whole_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<double> number_of(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

// A decimal integer with an optional sign, the whole text.
std::optional<std::int64_t> read_integer(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::optional<double> read_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  while (true) {
    auto pos = text.find(at);
    parts.push_back(text.substr(0, pos));
    if (pos == std::string_view::npos) return parts;
    text.remove_prefix(pos + 1);
  }
}

// Days from 1970-01-01 in the proleptic Gregorian calendar, computed through for any numbers.
__int128 days_from_civil(__int128 y, __int128 m, __int128 d) {
  y -= m <= 2 ? 1 : 0;
  __int128 era = (y >= 0 ? y : y - 399) / 400;
  __int128 yoe = y - era * 400;
  __int128 mp = m > 2 ? m - 3 : m + 9;
  __int128 doy = (153 * mp + 2) / 5 + d - 1;
  __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::int64_t saturate(long double value) {
  if (std::isnan(value)) return 0;
  constexpr auto kMax = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
  constexpr auto kMin = static_cast<long double>(std::numeric_limits<std::int64_t>::min());
  if (value >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (value <= kMin) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

struct OriginFields {
  std::string tag;
  std::string initiative_title;
};

OriginFields origin_fields(const std::optional<std::string>& text) {
  Json origin = text ? object_of(*text) : Json::object();
  return {text_of(origin, "tag").value_or(""), text_of(origin, "initiative").value_or("")};
}

// The two members of a result's data that the report reads, taken from the parser's events
// without building the value. What it finds is what the full parse would give: the last of a key
// named twice counts, and text that parse_json refuses (too deep, a real too large) or that is no
// object gives neither.
class ResultDataSax {
 public:
  struct Found {
    double cost_usd = 0;
    std::int64_t duration_ms = 0;
  };

  static Found read(std::string_view text) {
    if (auto flat = read_flat(text)) return *flat;
    ResultDataSax sax;
    if (!Json::sax_parse(text, &sax) || !sax.top_is_object_) return {};
    return {sax.cost_.value_or(0), sax.duration_.value_or(0)};
  }

  bool null() { return scalar(std::nullopt, std::nullopt); }
  bool boolean(bool) { return scalar(std::nullopt, std::nullopt); }
  bool number_integer(Json::number_integer_t v) { return scalar(static_cast<double>(v), v); }
  bool number_unsigned(Json::number_unsigned_t v) {
    std::optional<std::int64_t> whole;
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      whole = static_cast<std::int64_t>(v);
    return scalar(static_cast<double>(v), whole);
  }
  bool number_float(Json::number_float_t v, const std::string&) {
    if (!std::isfinite(v)) return false;
    return scalar(v, std::nullopt);
  }
  bool string(std::string&) { return scalar(std::nullopt, std::nullopt); }
  bool binary(Json::binary_t&) { return scalar(std::nullopt, std::nullopt); }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ == 1)
      member_ = k == "cost_usd"      ? Member::cost
                : k == "duration_ms" ? Member::duration
                                     : Member::other;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  enum class Member { other, cost, duration };

  // The N - 1 bytes at `p` are those of `name` (4 to 16 of them), compared as two words that may
  // overlap: a memcmp of such a length stays a call.
  template <std::size_t N>
  static bool same(const char* p, const char (&name)[N]) {
    constexpr std::size_t n = N - 1;
    static_assert(n >= 4 && n <= 16);
    using Word = std::conditional_t<(n >= 8), std::uint64_t, std::uint32_t>;
    constexpr std::size_t w = sizeof(Word);
    Word a, b, c, d;
    std::memcpy(&a, p, w);
    std::memcpy(&b, name, w);
    std::memcpy(&c, p + n - w, w);
    std::memcpy(&d, name + n - w, w);
    return a == b && c == d;
  }

  // Steps `p` over `name` when the text goes on with it.
  template <std::size_t N>
  static bool word(const char*& p, const char* end, const char (&name)[N]) {
    if (static_cast<std::size_t>(end - p) < N - 1 || !same(p, name)) return false;
    p += N - 1;
    return true;
  }

  // The value of a JSON number token (checked already), and its whole value when it is an
  // integer in the signed 64-bit range; false for a number the full parse refuses. Short tokens
  // are converted here; the exact result of the library's conversion is kept for the others.
  static bool read_number(std::string_view token, bool integer, std::optional<double>& number,
                          std::optional<std::int64_t>& whole) {
    const bool negative = token.starts_with('-');
    std::string_view digits = token.substr(negative ? 1 : 0);
    if (integer && digits.size() <= 18) {
      // Below 10^18: no overflow.
      std::int64_t v = 0;
      for (char c : digits) v = v * 10 + (c - '0');
      if (negative) v = -v;
      number = static_cast<double>(v);
      whole = v;
      return true;
    }
    if (!integer) {
      if (auto exact = short_decimal(digits)) {
        number = negative ? -*exact : *exact;
        return true;
      }
    }
    const char* first = token.data();
    const char* last = token.data() + token.size();
    if (integer) {
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(first, last, v);
      if (ec == std::errc() && end == last) {
        number = static_cast<double>(v);
        whole = v;
        return true;
      }
      std::uint64_t u = 0;
      auto [uend, uec] = std::from_chars(first, last, u);
      if (uec != std::errc() || uend != last) return false;
      number = static_cast<double>(u);
      return true;
    }
    double v = 0;
    auto [end, ec] = std::from_chars(first, last, v);
    if (ec != std::errc() || end != last || !std::isfinite(v)) return false;
    number = v;
    return true;
  }

  // A decimal without its sign of at most 16 digits that read as a whole number of at most 2^53,
  // and whose power of ten is at most 22 either way: both are exact doubles, so one
  // multiplication or division rounds correctly, as the library's conversion does. None for any
  // other.
  static std::optional<double> short_decimal(std::string_view text) {
    static constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t mantissa = 0;
    int shown = 0;  // digits taken into the mantissa
    int scale = 0;  // digits after the point
    std::size_t i = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '.') {
        point = true;
        continue;
      }
      if (c < '0' || c > '9') break;
      if (++shown > 16) return std::nullopt;
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(c - '0');
      if (point) ++scale;
    }
    int power = -scale;
    if (i < text.size()) {
      // [eE][+-]?[0-9]+, as the token was checked.
      ++i;
      bool down = text[i] == '-';
      if (text[i] == '+' || text[i] == '-') ++i;
      if (text.size() - i > 3) return std::nullopt;
      int e = 0;
      for (; i < text.size(); ++i) e = e * 10 + (text[i] - '0');
      power += down ? -e : e;
    }
    if (mantissa > (std::uint64_t{1} << 53) || power < -22 || power > 22) return std::nullopt;
    const auto m = static_cast<double>(mantissa);
    return power < 0 ? m / kTens[-power] : m * kTens[power];
  }

  // The data as the driver writes it: a compact object of scalars, keys and strings of printable
  // ASCII without escapes. None for any other text, which then takes the parser's road.
  static std::optional<Found> read_flat(std::string_view text) {
    const char* p = text.data();
    const char* const end = p + text.size();
    auto at = [&](char c) { return p != end && *p == c; };
    // A string of printable ASCII without escapes, its text put in `out`.
    auto plain_string = [&](std::string_view& out) {
      if (!at('"')) return false;
      const char* start = ++p;
      while (p != end && *p != '"') {
        auto u = static_cast<unsigned char>(*p);
        if (u < 0x20 || u >= 0x7f || u == '\\') return false;
        ++p;
      }
      if (p == end) return false;
      out = std::string_view(start, static_cast<std::size_t>(p++ - start));
      return true;
    };
    auto digits = [&] {
      const char* start = p;
      while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
      return p != start;
    };
    Found found;
    if (!at('{')) return std::nullopt;
    ++p;
    if (at('}')) return ++p == end ? std::optional<Found>(found) : std::nullopt;
    for (;;) {
      // The two keys read are matched whole before any other is scanned.
      Member member = Member::other;
      std::string_view key;
      if (word(p, end, "\"cost_usd\"")) {
        member = Member::cost;
      } else if (word(p, end, "\"duration_ms\"")) {
        member = Member::duration;
      } else if (!plain_string(key)) {
        return std::nullopt;
      }
      if (!at(':')) return std::nullopt;
      ++p;
      std::optional<double> number;
      std::optional<std::int64_t> whole;
      std::string_view ignored;
      if (at('"')) {
        if (!plain_string(ignored)) return std::nullopt;
      } else if (word(p, end, "true") || word(p, end, "null") || word(p, end, "false")) {
        // Neither a cost nor a duration.
      } else {
        // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
        const char* start = p;
        if (at('-')) ++p;
        if (at('0')) {
          ++p;
        } else if (!digits()) {
          return std::nullopt;
        }
        bool integer = true;
        if (at('.')) {
          ++p;
          integer = false;
          if (!digits()) return std::nullopt;
        }
        if (at('e') || at('E')) {
          ++p;
          integer = false;
          if (at('+') || at('-')) ++p;
          if (!digits()) return std::nullopt;
        }
        std::string_view token(start, static_cast<std::size_t>(p - start));
        if (!read_number(token, integer, number, whole)) return std::nullopt;
      }
      if (member == Member::cost) found.cost_usd = number.value_or(0);
      if (member == Member::duration) found.duration_ms = whole.value_or(0);
      if (at(',')) {
        ++p;
        continue;
      }
      if (!at('}')) return std::nullopt;
      return ++p == end ? std::optional<Found>(found) : std::nullopt;
    }
  }

  // A value of the top object's current member (or the top value itself).
  bool scalar(std::optional<double> number, std::optional<std::int64_t> whole) {
    if (depth_ == 1 && top_is_object_) place(number, whole);
    return true;
  }
  bool open(bool object) {
    if (depth_ >= kMaxJsonDepth) return false;
    if (depth_ == 0) top_is_object_ = object;
    if (depth_ == 1 && top_is_object_) place(std::nullopt, std::nullopt);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  void place(std::optional<double> number, std::optional<std::int64_t> whole) {
    if (member_ == Member::cost) cost_ = number;
    if (member_ == Member::duration) duration_ = whole;
  }

  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  Member member_ = Member::other;
  std::optional<double> cost_;
  std::optional<std::int64_t> duration_;
};

// The texts of a row's entry, from its thread's columns and origin; its figures are left at 0.
UsageEntry thread_entry(ResultRow row) {
  auto origin = origin_fields(row.origin);
  UsageEntry entry{.agent = std::move(row.provider),
                   .thread = std::move(row.thread),
                   .initiative_title = std::move(origin.initiative_title)};
  entry.thread.tag = std::move(origin.tag);
  return entry;
}

}  // namespace

UsageEntry entry_from_result_row(const ResultRow& row) {
  UsageEntry entry = thread_entry(row);
  auto data = ResultDataSax::read(row.data);
  entry.at = row.created_at;
  entry.cost_usd = data.cost_usd;
  entry.duration_ms = data.duration_ms;
  return entry;
}

namespace {

// A quick hash of a short text such as a thread's id: eight bytes at a time, each folded in by
// a 128-bit multiplication.
std::uint64_t id_hash(std::string_view text) {
  constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15;
  constexpr std::uint64_t kMix = 0xbf58476d1ce4e5b9;
  auto fold = [](std::uint64_t a, std::uint64_t b) {
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
  };
  std::uint64_t h = text.size() * kOdd;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    h = fold(h ^ word, kMix);
  }
  std::uint64_t tail = 0;
  if (n > 0) std::memcpy(&tail, p, n);
  return fold(h ^ tail ^ kMix, kOdd);
}

// Numbers for ids, 0, 1, 2... in the order first added, found through an open-addressed table
// of hashes; the ids are kept one after another in one text. The last id found is tried first:
// a thread's results often come one after another.
class IdNumbers {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  IdNumbers() { slots_.resize(64); }

  // The number of `id`, or kNone.
  std::size_t find(std::string_view id) {
    if (last_.number != kEmpty && text_of(last_) == id) return last_.number;
    const std::uint64_t hash = id_hash(id);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.number == kEmpty) return kNone;
      if (slot.hash == hash && text_of(slot) == id) {
        last_ = slot;
        return slot.number;
      }
    }
  }

  // Numbers an id that find() has not found.
  std::size_t add(std::string_view id) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    Slot slot{id_hash(id), ids_.size(), static_cast<std::uint32_t>(id.size()),
              static_cast<std::uint32_t>(count_++)};
    ids_.append(id);
    place(slot);
    last_ = slot;
    return slot.number;
  }

 private:
  static constexpr std::uint32_t kEmpty = static_cast<std::uint32_t>(-1);
  // 24 bytes, so that the table of a few thousand threads stays in the near caches. An id's size
  // fits in 32 bits: SQLite's texts are at most 1 GB.
  struct Slot {
    std::uint64_t hash = 0;
    std::size_t offset = 0;  // of the id in ids_
    std::uint32_t size = 0;
    std::uint32_t number = kEmpty;
  };

  std::string_view text_of(const Slot& slot) const {
    return std::string_view(ids_).substr(slot.offset, slot.size);
  }

  void place(const Slot& slot) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = slot.hash & mask;
    while (slots_[at].number != kEmpty) at = (at + 1) & mask;
    slots_[at] = slot;
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.number != kEmpty) place(slot);
    }
  }

  std::vector<Slot> slots_;
  std::string ids_;
  std::size_t count_ = 0;
  Slot last_;
};

// Calls `take(thread, slots, turn)` for each stored result, in the order the database gives
// them: `thread` holds the texts of the row's thread (its figures are not the row's), `slots` are
// the thread's report slots and `turn` the row's own figures. What is lent is valid only during
// the call.
template <typename Take>
std::expected<void, std::string> each_local_entry(db::Database& db, Take take) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto statement = (*conn)->prepare_cached(kResultQuery);
  if (!statement) return std::unexpected(statement.error());
  // The thread's columns and origin are the same on each of its rows: read once per thread.
  // What each row needs of its thread is kept apart from those texts, a few bytes a thread.
  IdNumbers numbers;
  std::vector<UsageEntry> firsts;
  std::vector<UsageReportBuilder::Slots> slots;
  while (true) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto at = statement->integer(0);
    auto data = statement->text_view(2);
    auto id = statement->text_view(3);
    std::size_t known = id ? numbers.find(*id) : IdNumbers::kNone;
    if (known == IdNumbers::kNone) {
      // The thread's columns are read on its first row; its later rows hold the same.
      auto provider = statement->text_view(1);
      auto project = statement->text_view(4);
      auto title = statement->text_view(5);
      auto status = statement->text_view(6);
      for (const auto* failed : {&provider, &data, &id, &project, &title, &status}) {
        if (!*failed) return std::unexpected(failed->error());
      }
      if (!at) return std::unexpected(at.error());
      auto origin = statement->optional_text(7);
      if (!origin) return std::unexpected(origin.error());
      ResultRow row{.provider = std::string(*provider),
                    .thread = {.id = std::string(*id),
                               .title = std::string(*title),
                               .project_id = std::string(*project),
                               .status = std::string(*status)},
                    .origin = std::move(*origin)};
      known = numbers.add(*id);
      firsts.push_back(thread_entry(std::move(row)));
      slots.emplace_back();
    }
    // A thread seen before had its own columns read well.
    if (!data) return std::unexpected(data.error());
    if (!at) return std::unexpected(at.error());
    auto found = ResultDataSax::read(*data);
    take(firsts[known], slots[known],
         UsageReportBuilder::Turn{*at, found.cost_usd, found.duration_ms});
  }
  return {};
}

}  // namespace

std::expected<std::vector<UsageEntry>, std::string> local_usage_entries(db::Database& db) {
  std::vector<UsageEntry> entries;
  auto read = each_local_entry(db, [&](const UsageEntry& thread, UsageReportBuilder::Slots&,
                                       const UsageReportBuilder::Turn& turn) {
    UsageEntry& entry = entries.emplace_back(thread);
    entry.at = turn.at;
    entry.cost_usd = turn.cost_usd;
    entry.duration_ms = turn.duration_ms;
  });
  if (!read) return std::unexpected(read.error());
  return entries;
}

std::expected<UsageReport, std::string> local_usage_report(db::Database& db, std::int64_t now,
                                                           const Filter& filter) {
  UsageReportBuilder builder(now, filter);
  auto read = each_local_entry(
      db, [&](const UsageEntry& thread, UsageReportBuilder::Slots& slots,
              const UsageReportBuilder::Turn& turn) { builder.add(thread, slots, turn); });
  if (!read) return std::unexpected(read.error());
  return builder.finish();
}

std::optional<std::int64_t> read_run_time(std::string_view text) {
  auto t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  auto date = split(text.substr(0, t), '-');
  if (date.size() < 3) return std::nullopt;
  auto year = read_integer(date[0]);
  auto month = read_integer(date[1]);
  auto day = read_integer(date[2]);
  if (!year || !month || !day) return std::nullopt;
  __int128 y = *year;

  std::string_view clock = text.substr(t + 1);
  while (clock.ends_with('Z')) clock.remove_suffix(1);
  __int128 offset_min = 0;
  auto zone_at = clock.find_last_of("+-");
  if (zone_at != std::string_view::npos && zone_at >= 5) {
    std::string_view zone = clock.substr(zone_at);
    clock = clock.substr(0, zone_at);
    bool west = zone.starts_with('-');
    auto parts = split(zone.substr(1), ':');
    auto hours = read_integer(parts[0]);
    if (!hours) return std::nullopt;
    std::int64_t minutes = parts.size() > 1 ? read_integer(parts[1]).value_or(0) : 0;
    offset_min = static_cast<__int128>(*hours) * 60 + minutes;
    if (west) offset_min = -offset_min;
  }
  auto fields = split(clock, ':');
  if (fields.size() < 2) return std::nullopt;
  auto hour = read_integer(fields[0]);
  auto minute = read_integer(fields[1]);
  if (!hour || !minute) return std::nullopt;
  double seconds = 0;
  if (fields.size() > 2) {
    auto read = read_decimal(fields[2]);
    if (!read) return std::nullopt;
    seconds = *read;
  }
  long double ms = static_cast<long double>(days_from_civil(y, *month, *day)) * kDayMs +
                   static_cast<long double>(*hour) * kHourMs +
                   static_cast<long double>(*minute) * 60'000 +
                   static_cast<long double>(saturate(static_cast<long double>(seconds) * 1000)) -
                   static_cast<long double>(offset_min) * 60'000;
  return saturate(ms);
}

std::optional<UsageEntry> entry_from_run(const Json& run) {
  if (!run.is_object()) return std::nullopt;
  auto at_text = text_of(run, "at");
  if (!at_text) return std::nullopt;
  auto at = read_run_time(*at_text);
  if (!at) return std::nullopt;

  UsageEntry entry;
  entry.at = *at;
  auto agent = text_of(run, "agent");
  entry.agent =
      agent && text::to_lower(*agent).find("codex") != std::string::npos ? "codex" : "claude";
  ThreadFacts& thread = entry.thread;
  thread.id = text_of(run, "workItemId").value_or(text_of(run, "id").value_or(""));
  thread.project_id = text_of(run, "project").value_or("");
  if (auto title = text_of(run, "workItemTitle")) {
    thread.title = *title;
  } else if (auto initiative = text_of(run, "initiativeTitle")) {
    thread.title = *initiative;
  } else if (!thread.id.empty()) {
    thread.title = "Piece " + std::string(text::take_chars(thread.id, 8));
  } else {
    thread.title = "A run";
  }
  thread.status = "idle";
  thread.tag = text_of(run, "initiative").value_or("");
  entry.initiative_title = text_of(run, "initiativeTitle").value_or("");
  entry.cost_usd = number_of(run, "costCents").value_or(0) / 100;
  entry.duration_ms = whole_of(run, "durationMs").value_or(0);
  return entry;
}

std::vector<UsageEntry> entries_from_runs(const Json& answer) {
  const Json* runs = &answer;
  if (answer.is_object()) {
    runs = member(answer, "runs");
    if (!runs) return {};
  }
  std::vector<UsageEntry> entries;
  if (!runs->is_array()) return entries;
  for (const auto& run : *runs) {
    if (auto entry = entry_from_run(run)) entries.push_back(std::move(*entry));
  }
  return entries;
}

std::string runs_since(std::int64_t now, std::uint64_t weeks) {
  auto back = static_cast<std::int64_t>(std::max<std::uint64_t>(clamped_weeks(weeks), 2));
  return format_utc_timestamp(monday_of(now) - back * kWeekMs);
}

std::expected<OJson, std::string> workspace_usage_report(const Filter& filter,
                                                         const std::function<std::int64_t()>& now) {
  auto workspace = cloud::workspace_slug();
  if (!workspace) return std::unexpected(workspace.error());
  Json arguments{{"workspace", *workspace}, {"since", runs_since(now(), filter.weeks)}};
  if (!filter.project.empty()) arguments["project"] = filter.project;
  auto answer = cloud::call_mcp_tool("list_runs", arguments);
  if (!answer) return std::unexpected(answer.error());
  auto entries = entries_from_runs(*answer);
  return usage_report_json(usage_report(entries, now(), filter));
}

}  // namespace pelko::sources
