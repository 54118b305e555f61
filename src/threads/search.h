#pragma once
// Finding threads by a piece of text in their titles or conversations, with a short excerpt of
// the newest message that holds it. Matching ignores case; lengths count characters.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "platform/json.h"
#include "platform/json_record.h"

namespace pelko::threads {

inline constexpr std::size_t kMinQueryChars = 2;
inline constexpr std::size_t kMaxItemRows = 2000;
inline constexpr std::size_t kExcerptBefore = 40;
inline constexpr std::size_t kExcerptAfter = 80;
inline constexpr std::size_t kMaxResults = 30;

struct SearchHit {
  std::string thread_id;
  std::string snippet;  // empty when only the title matched
};
PELKO_JSON_WRITER(SearchHit, thread_id, snippet)

// [{"thread_id","snippet"}] in that key order.
OJson serialize_search_hits(const std::vector<SearchHit>& hits);

// "%" + the query with "\", "%" and "_" escaped by "\" + "%".
std::string like_pattern(std::string_view query);

// The excerpt of `text` around the first place that holds `query` (ignoring case), or none.
std::optional<std::string> search_excerpt(std::string_view text, std::string_view query);

// How the matching conversation items are read: the answer is the same under any values, only
// the time it takes changes.
struct SearchTuning {
  // With fewer candidates than this from the index, they are read through it: cheap.
  std::int64_t few_candidates = 5'000;
  // Unless `first_walk` is 0, only fewer than `surely_few` are read so at once; otherwise
  // threads are read in order (below) for `first_walk` items first, and only if that has not
  // answered are the candidates counted up to `few_candidates`.
  std::int64_t surely_few = 256;
  std::size_t first_walk = 4'000;
  // Otherwise (or for a query the index cannot serve) threads are read newest first, which
  // finds a common word's rows soonest, until this many items were read (0: no limit); then one
  // statement reads every match, through the index where it can.
  std::size_t walk_budget = 20'000;
  // That statement goes through the index unless it offers at least this many candidates: a
  // scan of every item costs less per row than reading a candidate.
  std::int64_t many_candidates = 20'000;
  // Threads are put in order this many at first, then twice as many each time.
  std::int64_t thread_page = 64;
  // Threads updated at or after this time are read first, the older ones once the order
  // reaches them; none: a time the last search that read threads in order found.
  std::optional<std::int64_t> threads_since;
};

// The matching threads, most recently updated first, at most 30; a query of fewer than two
// characters (after trimming) matches nothing and reads nothing.
std::expected<std::vector<SearchHit>, std::string> threads_search(db::Database& db,
                                                                  std::string_view query,
                                                                  const SearchTuning& tuning = {});

}  // namespace pelko::threads
