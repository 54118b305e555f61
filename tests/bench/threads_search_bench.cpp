// Thread search over 10,000 threads and 1,000,000 items: a word in many messages (the item
// statement stops at 2000 rows), a word in a few old messages, a word only in titles, and a word
// nowhere; words whose every trigram is in nearly every message, though not in that order (the
// index's worst case); and two-character queries, which the index cannot serve. Beside each time:
//   floor_ms  one run of the title statement the search runs as it is (a LIKE over all 10,000
//             titles): the part of every search no index serves, so the least any search costs;
//   x_floor   the search's mean time over that floor;
//   plain_ms  one run of the two plain statements (a LIKE over every title and every item,
//             sorted, the first 2000 kept), before any ranking: what the index spares;
//   index_mb  the trigram index's pages on disk (dbstat), beside items_mb for the items table.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "bench_support.h"
#include "db/store.h"
#include "threads/search.h"

namespace {

using namespace pelko;

constexpr int kThreads = 10'000;
constexpr int kItems = 1'000'000;

std::string corpus_sql() {
  return fmt::format(
      "INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
      "updated_at) SELECT 'th' || i, 'p', 'Thread ' || i || CASE WHEN i % 500 = 0 THEN "
      "' titleonly' ELSE '' END, 'claude', 'edit', '/p', i, i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
      "INSERT INTO items (thread_id, kind, data, created_at) SELECT 'th' || (1 + i % {0}), "
      "CASE i % 3 WHEN 0 THEN 'user' WHEN 1 THEN 'assistant' ELSE 'tool' END, "
      "'{{\"text\":\"Checking the build of module ' || i || ', the tests pass and the "
      "coverage report is written to the output folder' || CASE WHEN i % 99991 = 7 THEN "
      "' rareword' ELSE '' END || '.\"}}', i FROM n;",
      kThreads, kItems);
}

bench::BenchStore& corpus() {
  static bench::BenchStore c(corpus_sql());
  return c;
}

using bench::millis_since;

// Milliseconds of one run of `sql` with the query's LIKE pattern, stepped to its end; the best
// of `runs`.
double statement_millis(db::Database& db, const std::string& sql, const char* query, int runs) {
  const std::string pattern = threads::like_pattern(query);
  double best = 0;
  for (int i = 0; i < runs; ++i) {
    auto c = db.lock();
    const auto start = std::chrono::steady_clock::now();
    auto s = (*c)->prepare(sql);
    if (!s) std::abort();
    s->bind(1, pattern);
    while (*s->step()) {
    }
    const double ms = millis_since(start);
    if (i == 0 || ms < best) best = ms;
  }
  return best;
}

double megabytes(db::Database& db, const char* name_pattern) {
  auto c = db.lock();
  auto s = (*c)->prepare("SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE ?1");
  if (!s) return -1;  // dbstat not compiled in
  s->bind(1, name_pattern);
  if (!*s->step()) return -1;
  return static_cast<double>(*s->integer(0)) / (1024.0 * 1024.0);
}

void search(benchmark::State& state, const char* query, std::size_t expected) {
  bench::BenchStore& c = corpus();
  double total_ms = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto hits = threads::threads_search(*c.db, query);
    total_ms += millis_since(start);
    if (!hits || hits->size() != expected) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(hits);
  }
  const double floor_ms = statement_millis(
      *c.db, "SELECT id FROM threads WHERE title LIKE ?1 ESCAPE '\\' ORDER BY updated_at DESC",
      query, 20);
  const double mean_ms = state.iterations() ? total_ms / state.iterations() : 0;
  state.counters["floor_ms"] = floor_ms;
  state.counters["x_floor"] = floor_ms > 0 ? mean_ms / floor_ms : 0;
  state.counters["plain_ms"] =
      statement_millis(
          *c.db, "SELECT id FROM threads WHERE title LIKE ?1 ESCAPE '\\' ORDER BY updated_at DESC",
          query, 1) +
      statement_millis(*c.db,
                       "SELECT i.thread_id, i.data FROM items i JOIN threads t ON t.id = "
                       "i.thread_id WHERE i.kind IN ('user', 'assistant') AND i.data LIKE ?1 "
                       "ESCAPE '\\' ORDER BY t.updated_at DESC, i.id DESC LIMIT 2000",
                       query, 1);
  state.counters["index_mb"] = megabytes(*c.db, "items_search%");
  state.counters["items_mb"] = megabytes(*c.db, "items");
}

void BM_SearchCommonWord(benchmark::State& state) {
  search(state, "coverage", 30);
}
void BM_SearchRareWord(benchmark::State& state) {
  search(state, "rareword", 7);
}
void BM_SearchTitleOnly(benchmark::State& state) {
  search(state, "titleonly", 20);
}
void BM_SearchNoMatch(benchmark::State& state) {
  search(state, "nowhere", 0);
}

BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTitleOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoMatch)->Unit(benchmark::kMillisecond);
void BM_SearchScatteredTrigrams(benchmark::State& state) {
  search(state, "the coverage tests", 0);
}
BENCHMARK(BM_SearchScatteredTrigrams)->Unit(benchmark::kMillisecond);
void BM_SearchTwoCharactersNowhere(benchmark::State& state) {
  search(state, "qj", 0);
}
void BM_SearchTwoCharactersCommon(benchmark::State& state) {
  search(state, "ov", 30);
}
BENCHMARK(BM_SearchTwoCharactersNowhere)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchTwoCharactersCommon)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
