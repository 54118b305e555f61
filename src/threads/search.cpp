#include "threads/search.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "db/item_grams.h"
#include "db/query.h"
#include "db/store.h"
#include "platform/text.h"

namespace pelko::threads {

namespace {

// clang-format off
constexpr const char* kTitleHits = "SELECT id FROM threads WHERE title LIKE ?1 ESCAPE '\\' ORDER BY updated_at DESC";
// clang-format on
// clang-format off
// The item rows that count are the first 2000 that match in the order of the threads' updated_at,
// newest first, then of the item ids, newest first. Both ways of reading them below keep that.
//
// Threads in the order of the thread list (ties keep the table's own order, as its sort does),
// a page at a time after the last one read (none at first): a page costs a scan of the threads
// but no sort of them all.
constexpr const char* kThreadOrder = "SELECT id, updated_at, rowid FROM threads WHERE ?1 IS NULL OR updated_at < ?1 OR (updated_at = ?1 AND rowid > ?2) ORDER BY updated_at DESC, rowid LIMIT ?3";
// Every conversation item of some threads, its text only where it matches.
constexpr const char* kThreadItems = "SELECT i.id, i.thread_id, CASE WHEN i.data LIKE ?2 ESCAPE '\\' THEN i.data END FROM items i WHERE i.thread_id IN (SELECT value FROM json_each(?1)) AND i.kind IN ('user', 'assistant')";
// The matching items, all read and sorted: for a query the index cannot serve.
constexpr const char* kItemHits = "SELECT i.thread_id, i.data FROM items i JOIN threads t ON t.id = i.thread_id WHERE i.kind IN ('user', 'assistant') AND i.data LIKE ?1 ESCAPE '\\' ORDER BY t.updated_at DESC, i.id DESC LIMIT 2000";
// The same among the candidates the index offers; the LIKE decides.
constexpr const char* kIndexedItemHits = "SELECT i.thread_id, i.data FROM items i JOIN threads t ON t.id = i.thread_id WHERE i.id IN (SELECT rowid FROM items_search WHERE items_search MATCH ?2) AND i.kind IN ('user', 'assistant') AND i.data LIKE ?1 ESCAPE '\\' ORDER BY t.updated_at DESC, i.id DESC LIMIT 2000";
// Whether the index offers fewer candidates than the limit.
constexpr const char* kCandidateCount = "SELECT count(*) FROM (SELECT rowid FROM items_search WHERE items_search MATCH ?1 LIMIT ?2)";
constexpr const char* kThreadRanks = "SELECT id, updated_at, rowid FROM threads WHERE id IN (SELECT value FROM json_each(?1))";
// clang-format on

// Threads per page of the thread order at most.
constexpr std::int64_t kMaxPage = 4096;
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

std::string item_text(const std::string& data) {
  auto value = parse_json(data);
  if (!value || !value->is_object()) return {};
  auto it = value->find("text");
  if (it == value->end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// A thread's place in the thread list: newer first, then the table's order.
struct Rank {
  std::int64_t updated_at = 0;
  std::int64_t rowid = 0;
  bool operator<(const Rank& o) const {
    return updated_at != o.updated_at ? updated_at > o.updated_at : rowid < o.rowid;
  }
};

struct RankedThread {
  std::string id;
  Rank rank;
};

db::Result<RankedThread> read_ranked_thread(const db::Statement& row) {
  auto id = row.text(0);
  if (!id) return std::unexpected(id.error());
  auto updated_at = row.integer(1);
  if (!updated_at) return std::unexpected(updated_at.error());
  auto rowid = row.integer(2);
  if (!rowid) return std::unexpected(rowid.error());
  return RankedThread{std::move(*id), {*updated_at, *rowid}};
}

std::string json_list(const std::vector<std::string_view>& ids) {
  Json list = Json::array();
  for (auto id : ids) list.push_back(id);
  return list.dump();
}

// The item hits, one per thread, from the matching item rows taken in order: the first row of a
// thread whose text holds the query gives its excerpt.
class ItemHits {
 public:
  explicit ItemHits(std::string_view query) : query_(query) {}

  void take(const std::string& thread_id, const std::string& data) {
    ++rows_;
    if (listed_.contains(thread_id)) return;
    auto excerpt = search_excerpt(item_text(data), query_);
    if (!excerpt) return;
    listed_.insert(thread_id);
    hits_.push_back({thread_id, std::move(*excerpt)});
  }
  bool full() const { return rows_ >= kMaxItemRows; }
  bool contains(const std::string& thread_id) const { return listed_.contains(thread_id); }
  std::vector<SearchHit> take_hits() { return std::move(hits_); }

 private:
  std::string_view query_;
  std::size_t rows_ = 0;
  std::unordered_set<std::string> listed_;
  std::vector<SearchHit> hits_;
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

// As many threads as the hits so far say the page still needs, with a quarter more; at most
// twice the last chunk (hits may thin out), at least the first chunk's size.
std::size_t next_chunk(std::size_t last, std::size_t hit_threads, std::size_t read_threads) {
  std::size_t size = last * 2;
  if (hit_threads > 0) {
    const std::size_t needed = kMaxResults - hit_threads;
    size = std::min(size, (needed * read_threads * 5 + hit_threads * 4 - 1) / (hit_threads * 4));
  }
  return std::clamp(size, kFirstChunk, kMaxChunk);
}

// Reads the item rows in their order, a chunk of threads at a time (never splitting threads of
// one updated_at), until the 2000 rows are read or the threads read hold a full page of hits
// (later threads can only rank below them). Gives up, answering false, once more than `budget`
// items were read (0: no limit). The threads read are added to `ranks` in order.
db::Result<bool> walk_items(db::Connection& c, const std::string& pattern,
                            const std::unordered_set<std::string>& title_hits, std::size_t budget,
                            std::int64_t first_page, ItemHits& items,
                            std::vector<RankedThread>& ranks) {
  auto order = c.prepare(kThreadOrder);
  if (!order) return std::unexpected(order.error());
  std::int64_t page = std::clamp<std::int64_t>(first_page, 1, kMaxPage);
  order->bind(3, page);
  std::int64_t page_rows = 0;
  auto first = c.prepare(kThreadItems);
  if (!first) return std::unexpected(first.error());
  std::optional<db::Statement> chunk_items(std::move(*first));

  std::optional<RankedThread> next;
  auto read_thread = [&]() -> db::Result<bool> {
    auto more = order->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      // A short page was the last; otherwise the next starts after the last thread read.
      if (page_rows < page || ranks.empty()) return false;
      page = std::min(page * 2, kMaxPage);
      page_rows = 0;
      auto again = c.prepare(kThreadOrder);
      if (!again) return std::unexpected(again.error());
      order.emplace(std::move(*again));
      const Rank& last = ranks.back().rank;
      order->bind(1, last.updated_at).bind(2, last.rowid).bind(3, page);
      more = order->step();
      if (!more) return std::unexpected(more.error());
      if (!*more) return false;
    }
    ++page_rows;
    auto t = read_ranked_thread(*order);
    if (!t) return std::unexpected(t.error());
    next = std::move(*t);
    return true;
  };
  auto more = read_thread();
  if (!more) return std::unexpected(more.error());

  std::size_t read_items = 0;
  std::size_t hit_threads = 0;
  std::size_t chunk_size = kFirstChunk;
  while (next) {
    const std::size_t begin = ranks.size();
    while (next && (ranks.size() - begin < chunk_size ||
                    next->rank.updated_at == ranks.back().rank.updated_at)) {
      ranks.push_back(std::move(*next));
      next.reset();
      auto again = read_thread();
      if (!again) return std::unexpected(again.error());
    }

    std::unordered_map<std::string_view, std::size_t> place;
    std::vector<std::string_view> ids;
    for (std::size_t i = begin; i < ranks.size(); ++i) {
      place.emplace(ranks[i].id, i);
      ids.push_back(ranks[i].id);
    }
    if (!chunk_items) {
      auto stmt = c.prepare(kThreadItems);
      if (!stmt) return std::unexpected(stmt.error());
      chunk_items.emplace(std::move(*stmt));
    }
    chunk_items->bind(1, json_list(ids)).bind(2, pattern);
    struct Row {
      std::int64_t id;
      std::size_t thread;
      std::string data;
    };
    std::vector<Row> rows;
    for (;;) {
      auto row = chunk_items->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      ++read_items;
      if (chunk_items->column_type(2) == SQLITE_NULL) continue;
      auto id = chunk_items->integer(0);
      if (!id) return std::unexpected(id.error());
      auto thread_id = chunk_items->text(1);
      if (!thread_id) return std::unexpected(thread_id.error());
      auto data = chunk_items->text(2);
      if (!data) return std::unexpected(data.error());
      auto at = place.find(*thread_id);
      if (at == place.end()) continue;
      rows.push_back({*id, at->second, std::move(*data)});
    }
    chunk_items.reset();
    std::sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
      const std::int64_t ua = ranks[a.thread].rank.updated_at;
      const std::int64_t ub = ranks[b.thread].rank.updated_at;
      return ua != ub ? ua > ub : a.id > b.id;
    });
    for (const Row& row : rows) {
      items.take(ranks[row.thread].id, row.data);
      if (items.full()) return true;
    }
    for (std::size_t i = begin; i < ranks.size(); ++i) {
      if (items.contains(ranks[i].id) || title_hits.contains(ranks[i].id)) ++hit_threads;
    }
    if (hit_threads >= kMaxResults) return true;
    if (budget != 0 && read_items > budget) return false;
    chunk_size = next_chunk(chunk_size, hit_threads, ranks.size());
  }
  return true;
}

// Counts the index's candidates only up to the limit: a common key's list is long.
db::Result<bool> fewer_candidates_than(db::Connection& c, const std::string& match,
                                       std::int64_t limit) {
  auto count = db::required(db::query_optional_on(
      c, kCandidateCount, [&](db::Statement& s) { s.bind(1, match).bind(2, limit); },
      [](const db::Statement& row) { return row.integer(0); }));
  if (!count) return std::unexpected(count.error());
  return *count < limit;
}

// The item rows from one statement: through the index when there is a match expression.
db::Result<void> statement_items(db::Connection& c, const std::string& pattern,
                                 const std::optional<std::string>& match, ItemHits& items) {
  auto rows = db::query_list_on(
      c, match ? kIndexedItemHits : kItemHits,
      [&](db::Statement& s) {
        s.bind(1, pattern);
        if (match) s.bind(2, *match);
      },
      db::next_string_pair_row);
  if (!rows) return std::unexpected(rows.error());
  for (const auto& [thread_id, data] : *rows) items.take(thread_id, data);
  return {};
}

// The hits in the thread list's order, at most a page. `known` is a leading part of that order;
// only hits past it are looked up, and not at all once it holds a page.
db::Result<std::vector<SearchHit>> rank_hits(db::Connection& c, std::vector<SearchHit> hits,
                                             const std::vector<RankedThread>& known) {
  std::unordered_map<std::string_view, Rank> rank;
  for (const auto& t : known) rank.emplace(t.id, t.rank);
  std::size_t known_hits = 0;
  std::vector<std::string_view> unknown;
  for (const auto& h : hits) {
    if (rank.contains(h.thread_id))
      ++known_hits;
    else
      unknown.push_back(h.thread_id);
  }
  std::vector<RankedThread> looked_up;  // owns the keys it adds to `rank`
  if (known_hits < kMaxResults && !unknown.empty()) {
    const std::string ids = json_list(unknown);
    auto found = db::query_list_on(c, kThreadRanks, db::bind_key(ids), read_ranked_thread);
    if (!found) return std::unexpected(found.error());
    looked_up = std::move(*found);
    for (const auto& t : looked_up) rank.emplace(t.id, t.rank);
  }
  // A thread gone from the list ranks last.
  auto rank_of = [&](const SearchHit& h) -> std::optional<Rank> {
    auto it = rank.find(h.thread_id);
    if (it == rank.end()) return std::nullopt;
    return it->second;
  };
  std::stable_sort(hits.begin(), hits.end(), [&](const SearchHit& a, const SearchHit& b) {
    auto ra = rank_of(a);
    auto rb = rank_of(b);
    if (!ra || !rb) return ra.has_value() && !rb.has_value();
    return *ra < *rb;
  });
  if (hits.size() > kMaxResults) hits.resize(kMaxResults);
  return hits;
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
  auto title_hits = db::query_list_on(c, kTitleHits, db::bind_key(pattern), db::next_string_row);
  if (!title_hits) return std::unexpected(title_hits.error());
  const std::unordered_set<std::string> title_set(title_hits->begin(), title_hits->end());

  // Few candidates are read through the index; otherwise threads in order, which finds a common
  // word's rows soonest, until the budget is spent and one statement reads them all after all:
  // through the index unless its candidates are so many that scanning every item costs less.
  ItemHits items(trimmed);
  std::vector<RankedThread> walked;
  std::optional<std::string> index_match;
  bool one_statement = false;
  if (match) {
    auto few = fewer_candidates_than(c, *match, tuning.few_candidates);
    if (!few) return std::unexpected(few.error());
    one_statement = *few;
    if (one_statement) index_match = match;
  }
  if (!one_statement) {
    auto complete =
        walk_items(c, pattern, title_set, tuning.walk_budget, tuning.thread_page, items, walked);
    if (!complete) return std::unexpected(complete.error());
    if (!*complete) {
      items = ItemHits(trimmed);
      one_statement = true;
      if (match) {
        auto not_many = fewer_candidates_than(c, *match, tuning.many_candidates);
        if (!not_many) return std::unexpected(not_many.error());
        if (*not_many) index_match = match;
      }
    }
  }
  if (one_statement) {
    if (auto r = statement_items(c, pattern, index_match, items); !r)
      return std::unexpected(r.error());
  }

  std::vector<SearchHit> hits = items.take_hits();
  for (auto& id : *title_hits) {
    if (items.contains(id)) continue;
    hits.push_back({std::move(id), ""});
  }
  return rank_hits(c, std::move(hits), walked);
}

}  // namespace pelko::threads
