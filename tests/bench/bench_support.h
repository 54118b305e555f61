#pragma once
// What the benchmarks share: a temporary folder of their own, a store filled in it, and timing.
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "db/database.h"

namespace pelko::bench {

// A fresh folder "pelko-bench-XXXXXX" in the temporary folder.
inline std::filesystem::path temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pelko-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) std::abort();
  return pattern;
}

inline double millis_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// A store in a folder of its own, filled by `sql`; the folder goes with it.
struct BenchStore {
  std::filesystem::path dir = temp_folder();
  db::DatabasePtr db;

  explicit BenchStore(const std::string& sql) {
    db = *db::prepare_database(dir);
    auto c = db->lock();
    if (!(*c)->exec(sql)) std::abort();
  }
  ~BenchStore() { std::filesystem::remove_all(dir); }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;
};

}  // namespace pelko::bench
