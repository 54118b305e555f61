#pragma once
// A temporary application data folder with a prepared database.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "db/database.h"
#include "support/temp_folder.h"

namespace pelko::db::testing {

using TempDir = pelko::testing::TempFolder;

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs SQL on a database file through a connection of its own.
inline void run_sql(const std::filesystem::path& file, const std::string& sql) {
  auto c = Connection::open(file.string(), 1000);
  ASSERT_TRUE(c) << c.error();
  auto r = c->exec(sql);
  ASSERT_TRUE(r) << r.error();
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto prepared = prepare_database(dir_.path());
    ASSERT_TRUE(prepared) << prepared.error();
    db_ = *prepared;
  }
  void sql(const std::string& text) {
    auto c = db_->lock();
    ASSERT_TRUE(c);
    auto r = (*c)->exec(text);
    ASSERT_TRUE(r) << r.error();
  }

  TempDir dir_;
  DatabasePtr db_;
};

}  // namespace pelko::db::testing
