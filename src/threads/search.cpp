#include "threads/search.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "db/item_grams.h"
#include "db/query.h"
#include "db/store.h"
#include "platform/text.h"

namespace pelko::threads {

namespace {

// clang-format off
// The item rows that count are the first 2000 that match in the order of the threads' updated_at,
// newest first, then of the item ids, newest first; threads of one updated_at keep the table's
// own order, as the thread list's sort does. Every way of reading them below keeps that.
//
// The threads whose titles hold the query.
constexpr const char* kTitleHits = "SELECT rowid, updated_at FROM threads WHERE title LIKE ?1 ESCAPE '\\'";
// The threads updated at or after a time (every thread without one) and those whose titles hold
// the query, with whether they do: one scan and no sort, the order being made in memory only as
// far as it is read. Then, if the order goes on past them, the threads updated before that time.
constexpr const char* kNewThreads = "SELECT rowid, updated_at, title LIKE ?1 ESCAPE '\\' FROM threads WHERE ?2 IS NULL OR updated_at >= ?2 OR title LIKE ?1 ESCAPE '\\'";
constexpr const char* kOlderThreads = "SELECT rowid, updated_at, title LIKE ?2 ESCAPE '\\' FROM threads WHERE updated_at < ?1";
// Every conversation item of some threads (by rowid), its text only where it matches.
constexpr const char* kThreadItems = "SELECT i.id, t.rowid, CASE WHEN i.data LIKE ?2 ESCAPE '\\' THEN i.data END FROM threads t JOIN items i ON i.thread_id = t.id WHERE t.rowid IN (SELECT value FROM json_each(?1)) AND i.kind IN ('user', 'assistant')";
// The matching items, all read and sorted: for a query the index cannot serve.
constexpr const char* kItemHits = "SELECT t.rowid, t.updated_at, i.data FROM items i JOIN threads t ON t.id = i.thread_id WHERE i.kind IN ('user', 'assistant') AND i.data LIKE ?1 ESCAPE '\\' ORDER BY t.updated_at DESC, i.id DESC LIMIT 2000";
// The same among the candidates the index offers; the LIKE decides.
constexpr const char* kIndexedItemHits = "SELECT t.rowid, t.updated_at, i.data FROM items i JOIN threads t ON t.id = i.thread_id WHERE i.id IN (SELECT rowid FROM items_search WHERE items_search MATCH ?2) AND i.kind IN ('user', 'assistant') AND i.data LIKE ?1 ESCAPE '\\' ORDER BY t.updated_at DESC, i.id DESC LIMIT 2000";
// Whether the index offers fewer candidates than the limit.
constexpr const char* kCandidateCount = "SELECT count(*) FROM (SELECT rowid FROM items_search WHERE items_search MATCH ?1 LIMIT ?2)";
constexpr const char* kThreadId = "SELECT id FROM threads WHERE rowid = ?1";
// clang-format on

// Threads ordered in memory at most this many more at a time.
constexpr std::size_t kMaxPage = 4096;
// Threads per chunk of the ordered read, doubling from the first.
constexpr std::size_t kFirstChunk = 8;
constexpr std::size_t kMaxChunk = 512;

constexpr const char* kEllipsis = "\u2026";

// Each character replaced by its own lowercase mapping (no context rules), with the number of
// characters of the result.
std::string lower_each(std::string_view s, std::size_t& chars) {
  std::string out;
  out.reserve(s.size());
  chars = 0;
  for (std::size_t pos = 0; pos < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out += text::ascii_lower(static_cast<char>(b));
      ++pos;
      ++chars;
      continue;
    }
    std::size_t start = pos;
    text::next_char(s, pos);
    std::string lowered = text::to_lower(s.substr(start, pos - start));
    chars += text::char_count(lowered);
    out += lowered;
  }
  return out;
}

// The pieces between runs of white space, joined by single spaces.
std::string squeeze_white_space(std::string_view s) {
  std::string out;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t start = pos;
    char32_t c = text::next_char(s, pos);
    if (text::is_white_space(c)) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    out.append(s.substr(start, pos - start));
  }
  return out;
}

std::string item_text(std::string_view data) {
  auto value = parse_json(data);
  if (!value || !value->is_object()) return {};
  auto it = value->find("text");
  if (it == value->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A thread's place in the thread list: newer first, then the table's order. No two threads
// share one.
struct Rank {
  std::int64_t updated_at = 0;
  std::int64_t rowid = 0;
  bool operator<(const Rank& o) const {
    return updated_at != o.updated_at ? updated_at > o.updated_at : rowid < o.rowid;
  }
};

// A thread that holds the query: in an item (with its excerpt) or only in its title.
struct Hit {
  Rank rank;
  std::string snippet;
};

// Steps a statement, calling `row()` for each row until it fails.
template <typename Row>
db::Result<void> each_row(db::Statement& s, Row row) {
  for (;;) {
    auto more = s.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
    if (auto r = row(); !r) return r;
  }
}

db::Result<Rank> read_rank(const db::Statement& row) {
  auto rowid = row.integer(0);
  if (!rowid) return std::unexpected(rowid.error());
  auto updated_at = row.integer(1);
  if (!updated_at) return std::unexpected(updated_at.error());
  return Rank{*updated_at, *rowid};
}

// The time from which the last search that read threads in order held as many threads as that
// reading took, twice over: the next search reads the threads updated since first. A guess
// only, so one for every store: it decides how much is read at first, never the answer.
std::atomic<std::int64_t> newest_threads_since{std::numeric_limits<std::int64_t>::min()};

// Every thread, put in the thread list's order a page at a time as far as it is read: those
// updated since a time first, the older ones only once the order reaches them.
class ThreadOrder {
 public:
  struct Thread {
    Rank rank;
    bool title_hit = false;
  };

  // `since`: none reads every thread at once.
  static db::Result<ThreadOrder> read(db::Connection& c, const std::string& pattern,
                                      std::int64_t first_page, std::optional<std::int64_t> since) {
    ThreadOrder order(c, pattern);
    order.page_ = static_cast<std::size_t>(std::clamp<std::int64_t>(first_page, 1, kMaxPage));
    order.since_ = since;
    auto s = c.prepare_cached(kNewThreads);
    if (!s) return std::unexpected(s.error());
    s->bind(1, pattern);
    if (since)
      s->bind(2, *since);
    else
      s->bind(2, nullptr);
    std::vector<Thread> all;
    if (auto r = read_threads(*s, all); !r) return std::unexpected(r.error());
    for (const Thread& t : all) {
      if (!since || t.rank.updated_at >= *since)
        order.threads_.push_back(t);
      else
        order.older_title_hits_.push_back(t.rank);
    }
    return order;
  }

  // Whether there is a thread at `place` in the list.
  db::Result<bool> has(std::size_t place) {
    if (place >= threads_.size() && since_) {
      auto s = c_.prepare_cached(kOlderThreads);
      if (!s) return std::unexpected(s.error());
      s->bind(1, *since_).bind_unowned(2, pattern_);
      since_.reset();
      older_title_hits_.clear();  // among the older threads now
      if (auto r = read_threads(*s, threads_); !r) return std::unexpected(r.error());
    }
    return place < threads_.size();
  }
  // The thread at `place` in the list, which `has` said is there.
  Thread at(std::size_t place) {
    while (place >= sorted_) {
      const std::size_t upto = std::min(threads_.size(), sorted_ + page_);
      const auto from = threads_.begin() + static_cast<std::ptrdiff_t>(sorted_);
      const auto to = threads_.begin() + static_cast<std::ptrdiff_t>(upto);
      auto before = [](const Thread& a, const Thread& b) { return a.rank < b.rank; };
      // The page's threads first (in linear time), then in order.
      if (upto < threads_.size()) std::nth_element(from, to - 1, threads_.end(), before);
      std::sort(from, to, before);
      sorted_ = upto;
      page_ = std::min(page_ * 2, kMaxPage);
    }
    return threads_[place];
  }
  // The threads whose titles hold the query, in no order.
  std::vector<Rank> title_hits() const {
    std::vector<Rank> out = older_title_hits_;
    for (const auto& t : threads_) {
      if (t.title_hit) out.push_back(t.rank);
    }
    return out;
  }
  // A time since which twice `read` threads were updated: that of the thread at that place, or
  // the time this order was read since when it holds fewer (none when that was every thread).
  std::optional<std::int64_t> since_for(std::size_t read) {
    const std::size_t place = std::max<std::size_t>(read * 2, kFirstChunk);
    if (place < threads_.size()) return at(place).rank.updated_at;
    return since_;
  }

 private:
  ThreadOrder(db::Connection& c, const std::string& pattern) : c_(c), pattern_(pattern) {}

  static db::Result<void> read_threads(db::Statement& s, std::vector<Thread>& out) {
    return each_row(s, [&]() -> db::Result<void> {
      auto rank = read_rank(s);
      if (!rank) return std::unexpected(rank.error());
      auto title_hit = s.integer(2);
      if (!title_hit) return std::unexpected(title_hit.error());
      out.push_back({*rank, *title_hit != 0});
      return {};
    });
  }

  db::Connection& c_;
  const std::string& pattern_;
  std::vector<Thread> threads_;  // [0, sorted_) in the list's order
  std::vector<Rank> older_title_hits_;
  std::optional<std::int64_t> since_;  // threads updated before it are not read yet
  std::size_t sorted_ = 0;
  std::size_t page_ = 1;
};

// The item hits, one per thread, from the matching item rows taken in order: the first row of a
// thread whose text holds the query gives its excerpt.
class ItemHits {
 public:
  explicit ItemHits(std::string_view query) : query_(query) {}

  void take(const Rank& thread, std::string_view data) {
    ++rows_;
    if (listed_.contains(thread.rowid)) return;
    auto excerpt = search_excerpt(item_text(data), query_);
    if (!excerpt) return;
    listed_.insert(thread.rowid);
    hits_.push_back({thread, std::move(*excerpt)});
  }
  bool full() const { return rows_ >= kMaxItemRows; }
  bool contains(std::int64_t thread_rowid) const { return listed_.contains(thread_rowid); }
  std::vector<Hit> take_hits() { return std::move(hits_); }

 private:
  std::string_view query_;
  std::size_t rows_ = 0;
  std::unordered_set<std::int64_t> listed_;
  std::vector<Hit> hits_;
};

// The match expression for the index: every row whose text holds the query holds each of its
// keys (the index reads and folds characters as the LIKE does), so any set of them only
// pre-filters. None for a query the index cannot serve exactly: not UTF-8, or holding a NUL,
// where the LIKE would see a shorter pattern.
std::optional<std::string> index_match(std::string_view query) {
  if (!text::is_valid_utf8(query) || query.find('\0') != std::string_view::npos) return {};
  const std::vector<std::string> keys = db::query_gram_keys(query);
  if (keys.empty()) return {};
  std::string match;
  for (const auto& key : keys) {
    if (!match.empty()) match += " AND ";
    match += '"' + key + '"';
  }
  return match;
}

// As many threads as the hits so far say the page still needs: just that while every thread
// read held one, a quarter more once some did not; at most twice the last chunk (hits may thin
// out), at least one thread (the first chunk's size while none held one).
std::size_t next_chunk(std::size_t last, std::size_t hit_threads, std::size_t read_threads) {
  if (hit_threads == 0) return std::clamp(last * 2, kFirstChunk, kMaxChunk);
  const std::size_t needed = kMaxResults - std::min(hit_threads, kMaxResults);
  const std::size_t spread = hit_threads < read_threads ? 5 : 4;
  const std::size_t size =
      (needed * read_threads * spread + hit_threads * 4 - 1) / (hit_threads * 4);
  return std::clamp(std::min(size, last * 2), std::size_t{1}, kMaxChunk);
}

// Reads the item rows in their order, a chunk of threads at a time (never splitting threads of
// one updated_at), until the 2000 rows are read or the threads read hold a full page of hits
// (later threads can only rank below them). It can stop at a budget and go on later.
class Walk {
 public:
  Walk(db::Connection& c, const std::string& pattern, ThreadOrder& order, ItemHits& items)
      : c_(c), pattern_(pattern), order_(order), items_(items) {}

  std::size_t threads_read() const { return next_; }

  // True once the reading is complete; false as soon as more than `budget` items were read in
  // all (0: no limit).
  db::Result<bool> run(std::size_t budget) {
    while (!done_) {
      if (budget != 0 && read_items_ > budget) return false;
      if (auto r = read_chunk(); !r) return std::unexpected(r.error());
    }
    return true;
  }

 private:
  db::Result<void> read_chunk() {
    const std::size_t begin = next_;
    for (;;) {
      auto more = order_.has(next_);
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        at_end_ = true;
        break;
      }
      if (next_ - begin >= chunk_size_ &&
          order_.at(next_).rank.updated_at != order_.at(next_ - 1).rank.updated_at)
        break;
      ++next_;
    }
    if (begin == next_) {
      done_ = true;
      return {};
    }

    std::unordered_map<std::int64_t, std::size_t> place;
    std::string rowids = "[";
    for (std::size_t i = begin; i < next_; ++i) {
      const std::int64_t rowid = order_.at(i).rank.rowid;
      place.emplace(rowid, i);
      if (i != begin) rowids += ',';
      rowids += std::to_string(rowid);
    }
    rowids += ']';

    struct Row {
      std::int64_t updated_at;
      std::int64_t id;
      std::size_t place;
      std::size_t from;  // the data's place in `data`
      std::size_t size;
    };
    std::vector<Row> rows;
    std::string data;
    {
      auto s = c_.prepare_cached(kThreadItems);
      if (!s) return std::unexpected(s.error());
      s->bind_unowned(1, rowids).bind_unowned(2, pattern_);
      auto r = each_row(*s, [&]() -> db::Result<void> {
        ++read_items_;
        if (s->column_type(2) == SQLITE_NULL) return {};
        auto id = s->integer(0);
        if (!id) return std::unexpected(id.error());
        auto rowid = s->integer(1);
        if (!rowid) return std::unexpected(rowid.error());
        auto text = s->text_view(2);
        if (!text) return std::unexpected(text.error());
        auto at = place.find(*rowid);
        if (at == place.end()) return {};
        rows.push_back(
            {order_.at(at->second).rank.updated_at, *id, at->second, data.size(), text->size()});
        data.append(*text);
        return {};
      });
      if (!r) return r;
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return a.updated_at != b.updated_at ? a.updated_at > b.updated_at : a.id > b.id;
    });
    for (const Row& row : rows) {
      items_.take(order_.at(row.place).rank, std::string_view(data).substr(row.from, row.size));
      if (items_.full()) {
        done_ = true;
        return {};
      }
    }
    for (std::size_t i = begin; i < next_; ++i) {
      const auto t = order_.at(i);
      if (t.title_hit || items_.contains(t.rank.rowid)) ++hit_threads_;
    }
    if (hit_threads_ >= kMaxResults || at_end_) done_ = true;
    chunk_size_ = next_chunk(chunk_size_, hit_threads_, next_);
    return {};
  }

  db::Connection& c_;
  const std::string& pattern_;
  ThreadOrder& order_;
  ItemHits& items_;
  std::size_t next_ = 0;  // the first place not read
  std::size_t read_items_ = 0;
  std::size_t hit_threads_ = 0;
  std::size_t chunk_size_ = kFirstChunk;
  bool at_end_ = false;
  bool done_ = false;
};

// Counts the index's candidates only up to the limit: a common key's list is long.
db::Result<bool> fewer_candidates_than(db::Connection& c, const std::string& match,
                                       std::int64_t limit) {
  auto s = c.prepare_cached(kCandidateCount);
  if (!s) return std::unexpected(s.error());
  s->bind(1, match).bind(2, limit);
  auto row = s->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(db::kNoRows));
  auto count = s->integer(0);
  if (!count) return std::unexpected(count.error());
  return *count < limit;
}

// The item rows from one statement: through the index when there is a match expression.
db::Result<void> statement_items(db::Connection& c, const std::string& pattern,
                                 const std::optional<std::string>& match, ItemHits& items) {
  auto s = c.prepare_cached(match ? kIndexedItemHits : kItemHits);
  if (!s) return std::unexpected(s.error());
  s->bind(1, pattern);
  if (match) s->bind(2, *match);
  return each_row(*s, [&]() -> db::Result<void> {
    auto rank = read_rank(*s);
    if (!rank) return std::unexpected(rank.error());
    auto data = s->text_view(2);
    if (!data) return std::unexpected(data.error());
    items.take(*rank, *data);
    return {};
  });
}

db::Result<std::vector<Rank>> read_title_hits(db::Connection& c, const std::string& pattern) {
  auto s = c.prepare_cached(kTitleHits);
  if (!s) return std::unexpected(s.error());
  s->bind(1, pattern);
  std::vector<Rank> out;
  auto r = each_row(*s, [&]() -> db::Result<void> {
    auto rank = read_rank(*s);
    if (!rank) return std::unexpected(rank.error());
    out.push_back(*rank);
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

// The hits in the thread list's order, at most a page, with their threads' ids.
db::Result<std::vector<SearchHit>> page_of_hits(db::Connection& c, std::vector<Hit> hits) {
  const auto end = hits.begin() + static_cast<std::ptrdiff_t>(std::min(hits.size(), kMaxResults));
  std::partial_sort(hits.begin(), end, hits.end(),
                    [](const Hit& a, const Hit& b) { return a.rank < b.rank; });
  std::vector<SearchHit> page;
  for (auto it = hits.begin(); it != end; ++it) {
    auto s = c.prepare_cached(kThreadId);
    if (!s) return std::unexpected(s.error());
    s->bind(1, it->rank.rowid);
    auto row = s->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(std::string(db::kNoRows));
    auto id = s->text(0);
    if (!id) return std::unexpected(id.error());
    page.push_back({std::move(*id), std::move(it->snippet)});
  }
  return page;
}

}  // namespace

OJson serialize_search_hits(const std::vector<SearchHit>& hits) {
  return hits;
}

std::string like_pattern(std::string_view query) {
  std::string out = "%";
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

std::optional<std::string> search_excerpt(std::string_view text, std::string_view query) {
  const std::size_t length = text::char_count(text);
  std::size_t lowered_length = 0;
  std::string lowered = lower_each(text, lowered_length);
  std::size_t query_length = 0;
  std::string needle = lower_each(query, query_length);

  // Where lowercasing changes the number of characters, positions in the lowered text would not
  // be positions in the text, so only matches already in lowercase are looked for.
  std::string_view haystack = lowered_length == length ? std::string_view(lowered) : text;
  std::size_t at = haystack.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t p = text::char_count(haystack.substr(0, at));

  const std::size_t from = p > kExcerptBefore ? p - kExcerptBefore : 0;
  const std::size_t to = std::min(length, p + query_length + kExcerptAfter);
  std::string excerpt = squeeze_white_space(text::char_slice(text, from, to - from));
  if (p > kExcerptBefore) excerpt = kEllipsis + excerpt;
  if (p + query_length + kExcerptAfter < length) excerpt += kEllipsis;
  return excerpt;
}

std::expected<std::vector<SearchHit>, std::string> threads_search(db::Database& db,
                                                                  std::string_view query,
                                                                  const SearchTuning& tuning) {
  std::string_view trimmed = text::trim(query);
  if (text::char_count(trimmed) < kMinQueryChars) return std::vector<SearchHit>{};
  const std::string pattern = like_pattern(trimmed);
  const std::optional<std::string> match = index_match(trimmed);

  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  db::Connection& c = **conn;
  if (match) {
    if (auto r = db::flush_item_search(c); !r) return std::unexpected(r.error());
  }

  // Few candidates are read through the index at once. Otherwise threads are read in order,
  // which finds a common word's rows soonest, until the budget is spent and one statement reads
  // them all after all: through the index unless its candidates are so many that scanning every
  // item costs less. Counting many candidates costs more than a common word's whole reading, so
  // where the threads are read a little first, only candidates surely few are counted before;
  // the rest are counted only if that reading has not answered.
  ItemHits items(trimmed);
  std::vector<Rank> title_hits;
  std::optional<std::string> index_match;
  bool one_statement = false;
  const bool first_walk =
      match && tuning.first_walk != 0 && tuning.surely_few < tuning.few_candidates;
  if (match) {
    auto few =
        fewer_candidates_than(c, *match, first_walk ? tuning.surely_few : tuning.few_candidates);
    if (!few) return std::unexpected(few.error());
    one_statement = *few;
  }
  if (one_statement) {
    index_match = match;
    auto titles = read_title_hits(c, pattern);
    if (!titles) return std::unexpected(titles.error());
    title_hits = std::move(*titles);
  } else {
    constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
    std::optional<std::int64_t> since = tuning.threads_since;
    if (!since) {
      if (const std::int64_t last = newest_threads_since.load(); last != kNone) since = last;
    }
    auto order = ThreadOrder::read(c, pattern, tuning.thread_page, since);
    if (!order) return std::unexpected(order.error());
    title_hits = order->title_hits();
    Walk walk(c, pattern, *order, items);
    bool complete = false;
    if (first_walk) {
      const std::size_t first = tuning.walk_budget == 0
                                    ? tuning.first_walk
                                    : std::min(tuning.first_walk, tuning.walk_budget);
      auto r = walk.run(first);
      if (!r) return std::unexpected(r.error());
      complete = *r;
      if (!complete) {
        auto few = fewer_candidates_than(c, *match, tuning.few_candidates);
        if (!few) return std::unexpected(few.error());
        if (*few) {
          one_statement = true;
          index_match = match;
        }
      }
    }
    if (!complete && !one_statement) {
      auto r = walk.run(tuning.walk_budget);
      if (!r) return std::unexpected(r.error());
      complete = *r;
      if (!complete) {
        one_statement = true;
        if (match) {
          auto not_many = fewer_candidates_than(c, *match, tuning.many_candidates);
          if (!not_many) return std::unexpected(not_many.error());
          if (*not_many) index_match = match;
        }
      }
    }
    newest_threads_since.store(order->since_for(walk.threads_read()).value_or(kNone));
    if (one_statement) items = ItemHits(trimmed);
  }
  if (one_statement) {
    if (auto r = statement_items(c, pattern, index_match, items); !r)
      return std::unexpected(r.error());
  }

  std::vector<Hit> hits = items.take_hits();
  for (const Rank& t : title_hits) {
    if (!items.contains(t.rowid)) hits.push_back({t, ""});
  }
  return page_of_hits(c, std::move(hits));
}

}  // namespace pelko::threads
