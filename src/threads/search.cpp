#include "threads/search.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "db/store.h"
#include "platform/text.h"

namespace pelko::threads {

namespace {

constexpr const char* kTitleHits =
    "SELECT id FROM threads WHERE title LIKE ?1 ESCAPE '\\' ORDER BY updated_at DESC";
constexpr const char* kItemHits =
    "SELECT i.thread_id, i.data FROM items i JOIN threads t ON t.id = i.thread_id WHERE i.kind IN "
    "('user', 'assistant') AND i.data LIKE ?1 ESCAPE '\\' ORDER BY t.updated_at DESC, i.id DESC "
    "LIMIT 2000";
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
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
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

}  // namespace

OJson serialize_search_hits(const std::vector<SearchHit>& hits) {
  OJson out = OJson::array();
  for (const auto& h : hits) {
    OJson hit;
    hit["thread_id"] = h.thread_id;
    hit["snippet"] = h.snippet;
    out.push_back(std::move(hit));
  }
  return out;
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
                                                                  std::string_view query) {
  std::string_view trimmed = text::trim(query);
  if (text::char_count(trimmed) < kMinQueryChars) return std::vector<SearchHit>{};
  const std::string pattern = like_pattern(trimmed);

  std::vector<std::string> title_hits;
  std::vector<std::pair<std::string, std::string>> item_rows;
  {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto titles = (*conn)->prepare(kTitleHits);
    if (!titles) return std::unexpected(titles.error());
    titles->bind(1, pattern);
    auto ids = db::collect_rows(*titles, db::next_string_row);
    if (!ids) return std::unexpected(ids.error());
    title_hits = std::move(*ids);

    auto items = (*conn)->prepare(kItemHits);
    if (!items) return std::unexpected(items.error());
    items->bind(1, pattern);
    auto rows = db::collect_rows(*items, db::next_string_pair_row);
    if (!rows) return std::unexpected(rows.error());
    item_rows = std::move(*rows);
  }

  std::vector<SearchHit> hits;
  std::unordered_set<std::string> listed;
  for (const auto& [thread_id, data] : item_rows) {
    if (listed.contains(thread_id)) continue;
    auto excerpt = search_excerpt(item_text(data), trimmed);
    if (!excerpt) continue;
    listed.insert(thread_id);
    hits.push_back({thread_id, std::move(*excerpt)});
  }
  for (auto& id : title_hits) {
    if (!listed.insert(id).second) continue;
    hits.push_back({std::move(id), ""});
  }

  auto threads = db::list_threads(db);
  if (!threads) return std::unexpected(threads.error());
  std::unordered_map<std::string_view, std::size_t> position;
  for (std::size_t i = 0; i < threads->size(); ++i) position.emplace((*threads)[i].id, i);
  auto rank = [&](const SearchHit& h) {
    auto it = position.find(h.thread_id);
    return it == position.end() ? threads->size() : it->second;
  };
  std::stable_sort(hits.begin(), hits.end(),
                   [&](const SearchHit& a, const SearchHit& b) { return rank(a) < rank(b); });
  if (hits.size() > kMaxResults) hits.resize(kMaxResults);
  return hits;
}

}  // namespace pelko::threads
