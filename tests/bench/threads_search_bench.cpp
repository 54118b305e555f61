// Thread search over 10,000 threads and 1,000,000 items: a word in many messages (the item
// statement stops at 2000 rows), a word in a few old messages (the whole table is scanned), a
// word only in titles, and a word nowhere.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "db/store.h"
#include "threads/search.h"

namespace {

using namespace pelko;

constexpr int kThreads = 10'000;
constexpr int kItems = 1'000'000;

struct Corpus {
  std::filesystem::path dir;
  db::DatabasePtr db;

  Corpus() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pelko-bench-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
    db = *db::prepare_database(dir);
    auto c = db->lock();
    auto r = (*c)->exec(fmt::format(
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
        kThreads, kItems));
    if (!r) std::abort();
  }
  ~Corpus() { std::filesystem::remove_all(dir); }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void search(benchmark::State& state, const char* query, std::size_t expected) {
  Corpus& c = corpus();
  for (auto _ : state) {
    auto hits = threads::threads_search(*c.db, query);
    if (!hits || hits->size() != expected) state.SkipWithError("unexpected result");
    benchmark::DoNotOptimize(hits);
  }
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

}  // namespace

BENCHMARK_MAIN();
