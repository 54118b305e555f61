// Thread search through the command, as the page calls it: the built pelko-ipc on a data folder
// of 1,000,000 and then 3,000,000 items (100 per thread, a third of each thread's items tool
// calls), each query one call answered on its line. Shapes: common words (the item statement stops
// at 2000 rows), a word in a few old messages, a word only in titles, a word nowhere, words whose
// every piece is in nearly every message though not in that order, and two-character queries found
// in every message or in none. Beside each time (the mean of the calls; p50_ms their median):
//   floor_ms  one run of the title statement the search runs as it is (a LIKE over every title):
//             the part of every search no index serves, so the least any search costs;
//   x_floor   the mean over that floor;
//   call_ms   a call of a one-character query, which reads nothing: the command path alone;
//   index_mb  the search index's pages on disk (dbstat), beside items_mb for the items table;
//   build_s   the seconds to write the corpus and fill its index.
// The load average when the benchmark started is in its context ("load").
#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "db/item_grams.h"
#include "db/store.h"
#include "platform/json.h"
#include "platform/process.h"
#include "threads/search.h"

namespace {

using namespace pelko;
using bench::millis_since;

constexpr int kItemsPerThread = 100;

std::string corpus_sql(int items) {
  const int threads = items / kItemsPerThread;
  return fmt::format(
      "BEGIN;"
      "INSERT INTO projects (id, name, path, created_at) VALUES ('p', 'P', '/p', 1);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {0}) "
      "INSERT INTO threads (id, project_id, title, provider, access, cwd, created_at, "
      "updated_at) SELECT 'th' || i, 'p', 'Thread ' || i || CASE WHEN i % 500 = 0 THEN "
      "' titleonly' ELSE '' END, 'claude', 'edit', '/p', i, i FROM n;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
      "INSERT INTO items (thread_id, kind, data, created_at) SELECT 'th' || (1 + i % {0}), "
      "CASE (i + i / {0}) % 3 WHEN 0 THEN 'user' WHEN 1 THEN 'assistant' ELSE 'tool' END, "
      "'{{\"text\":\"Checking the build of module ' || i || ', the tests pass and the "
      "coverage report is written to the output folder' || CASE WHEN i % 99991 = 7 THEN "
      "' rareword' ELSE '' END || '.\"}}', i FROM n;"
      "COMMIT;",
      threads, items);
}

// A line reader over the answers of the command process.
class Lines {
 public:
  explicit Lines(int fd) : fd_(fd) {}
  std::optional<std::string> next() {
    for (;;) {
      if (auto at = buffer_.find('\n'); at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
};

// A data folder with a corpus of `items` items and pelko-ipc started on it; all removed after.
class Corpus {
 public:
  explicit Corpus(int items) : items_(items) {
    const auto app_dir = dir_ / "com.pelko.desktop";
    {
      auto db = db::prepare_database(app_dir);
      if (!db) std::abort();
      auto c = (*db)->lock();
      const auto start = std::chrono::steady_clock::now();
      if (!(*c)->exec(corpus_sql(items))) std::abort();
      // The triggers' queue moved into the index here, as the program would on open, so that
      // the build's time holds the index's.
      if (!db::flush_item_search(**c)) std::abort();
      build_s_ = millis_since(start) / 1000.0;
    }
    auto conn = db::Connection::open((app_dir / db::kDatabaseFile).string(), 5000);
    if (!conn) std::abort();
    reader_ = std::make_unique<db::Connection>(std::move(*conn));

    process::Command cmd;
    cmd.argv = {PELKO_IPC_BINARY};
    cmd.env_set = {{"XDG_DATA_HOME", dir_.string()}, {"HOME", dir_.string()}};
    cmd.in = process::Stdio::Pipe;
    cmd.out = process::Stdio::Pipe;
    cmd.err = process::Stdio::Null;
    auto child = process::spawn(cmd);
    if (!child) std::abort();
    child_ = std::move(*child);
    lines_ = std::make_unique<Lines>(child_.stdout_pipe().get());
  }
  ~Corpus() {
    child_.stdin_pipe().reset();
    (void)child_.wait();
    reader_.reset();
    std::filesystem::remove_all(dir_);
  }
  Corpus(const Corpus&) = delete;
  Corpus& operator=(const Corpus&) = delete;

  int items() const { return items_; }
  double build_seconds() const { return build_s_; }

  // One call; answers its number of hits, or -1 for an error.
  int call(const std::string& query) {
    const std::string line =
        dump(Json{{"cmd", "threads_search"}, {"args", {{"query", query}}}}) + "\n";
    if (::write(child_.stdin_pipe().get(), line.data(), line.size()) !=
        static_cast<ssize_t>(line.size()))
      return -1;
    for (;;) {
      auto answer = lines_->next();
      if (!answer) return -1;
      auto value = parse_json(*answer);
      // An event, or a message of the shell (whose "id" is a text).
      if (!value || !value->is_object()) continue;
      auto id = value->find("id");
      if (id == value->end() || !id->is_number_integer()) continue;
      auto ok = value->find("ok");
      if (ok == value->end() || !ok->is_array()) return -1;
      return static_cast<int>(ok->size());
    }
  }

  // Milliseconds of one run of `sql` with the query's LIKE pattern, stepped to its end; the
  // best of `runs`.
  double statement_millis(const std::string& sql, const std::string& query, int runs) {
    const std::string pattern = threads::like_pattern(query);
    double best = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto s = reader_->prepare(sql);
      if (!s) std::abort();
      s->bind(1, pattern);
      while (*s->step()) {
      }
      const double ms = millis_since(start);
      if (i == 0 || ms < best) best = ms;
    }
    return best;
  }

  // The threads the plain statements find, at most a page: for the shapes whose hits grow with
  // the corpus.
  int plain_hits(const std::string& query) {
    auto s = reader_->prepare(
        "SELECT count(*) FROM (SELECT id FROM threads WHERE title LIKE ?1 ESCAPE '\\' UNION "
        "SELECT thread_id FROM items WHERE kind IN ('user', 'assistant') AND data LIKE ?1 "
        "ESCAPE '\\')");
    if (!s) std::abort();
    s->bind(1, threads::like_pattern(query));
    if (!*s->step()) std::abort();
    return static_cast<int>(std::min<std::int64_t>(*s->integer(0), threads::kMaxResults));
  }

  double megabytes(const char* name_pattern) {
    auto s = reader_->prepare("SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name LIKE ?1");
    if (!s) return -1;  // dbstat not compiled in
    s->bind(1, name_pattern);
    if (!*s->step()) return -1;
    return static_cast<double>(*s->integer(0)) / (1024.0 * 1024.0);
  }

 private:
  int items_;
  std::filesystem::path dir_ = bench::temp_folder();
  double build_s_ = 0;
  std::unique_ptr<db::Connection> reader_;
  process::Child child_;
  std::unique_ptr<Lines> lines_;
};

// One corpus at a time: the disk is shared.
std::unique_ptr<Corpus> current;

Corpus& corpus(int items) {
  if (!current || current->items() != items) {
    current.reset();
    current = std::make_unique<Corpus>(items);
  }
  return *current;
}

void search(benchmark::State& state, int items, std::vector<std::string> queries, int expected) {
  Corpus& c = corpus(items);
  if (expected < 0) expected = c.plain_hits(queries.front());
  for (const auto& q : queries) c.call(q);  // warm
  std::vector<double> samples;
  std::size_t next = 0;
  for (auto _ : state) {
    const std::string& q = queries[next++ % queries.size()];
    const auto start = std::chrono::steady_clock::now();
    const int hits = c.call(q);
    const double ms = millis_since(start);
    state.SetIterationTime(ms / 1000.0);
    samples.push_back(ms);
    if (hits != expected) state.SkipWithError(fmt::format("{} hits for '{}'", hits, q).c_str());
  }
  double total = 0;
  for (double s : samples) total += s;
  const double mean_ms = samples.empty() ? 0 : total / samples.size();
  std::sort(samples.begin(), samples.end());
  const double p50_ms = samples.empty() ? 0 : samples[samples.size() / 2];

  const char* title_sql =
      "SELECT id FROM threads WHERE title LIKE ?1 ESCAPE '\\' ORDER BY updated_at DESC";
  const double floor_ms = c.statement_millis(title_sql, queries.front(), 20);
  std::vector<double> calls;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    c.call("x");
    calls.push_back(millis_since(start));
  }
  std::sort(calls.begin(), calls.end());
  state.counters["p50_ms"] = p50_ms;
  state.counters["floor_ms"] = floor_ms;
  state.counters["x_floor"] = floor_ms > 0 ? mean_ms / floor_ms : 0;
  state.counters["call_ms"] = calls[calls.size() / 2];
  state.counters["index_mb"] = c.megabytes("items_search%");
  state.counters["items_mb"] = c.megabytes("items");
  state.counters["build_s"] = c.build_seconds();
}

struct Shape {
  const char* name;
  std::vector<std::string> queries;
  int expected;
};

const Shape kShapes[] = {
    {"CommonWords", {"coverage", "the tests", "output", "report", "module", "Checking"}, 30},
    {"RareWord", {"rareword"}, -1},
    {"TitleOnly", {"titleonly"}, -1},
    {"NoMatch", {"nowhere"}, 0},
    {"ScatteredPieces", {"the coverage tests"}, 0},
    {"TwoCharactersNowhere", {"qj"}, 0},
    {"TwoCharactersCommon", {"ov"}, 30},
};

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("load", load_average());
  for (int items : {1'000'000, 3'000'000}) {
    for (const Shape& s : kShapes) {
      benchmark::RegisterBenchmark(
          fmt::format("BM_Search{}/{}M", s.name, items / 1'000'000).c_str(),
          [&s, items](benchmark::State& state) { search(state, items, s.queries, s.expected); })
          ->UseManualTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  current.reset();
  benchmark::Shutdown();
  return 0;
}
