#pragma once
// A store fixture that records the text of every statement SQLite runs, and helpers to make
// persona and subagent inputs.
#include <sqlite3.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/db_fixture.h"
#include "personas/personas.h"
#include "personas/subagents.h"

namespace pelko::personas::testing {

class PersonaStore : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    auto c = db_->lock();
    ASSERT_TRUE(c);
    // Told once per statement as it ends, so that what a statement runs inside it (the
    // actions of cascading foreign keys) does not count as a statement of its own.
    sqlite3_trace_v2((*c)->raw(), SQLITE_TRACE_PROFILE, &PersonaStore::on_statement, this);
  }
  void TearDown() override {
    auto c = db_->lock();
    if (c) sqlite3_trace_v2((*c)->raw(), 0, nullptr, nullptr);
  }

  // The statements run since the last call, as their text was prepared.
  std::vector<std::string> take_statements() { return std::exchange(statements_, {}); }

  static PersonaInput persona(std::string name, std::string provider = "claude") {
    PersonaInput in;
    in.name = std::move(name);
    in.provider = std::move(provider);
    in.access = "edit";
    return in;
  }

  db::Persona saved(const PersonaInput& in) {
    auto p = save_persona(*db_, in);
    EXPECT_TRUE(p) << p.error();
    return p ? *p : db::Persona{};
  }

  static SubAgentInput subagent(std::string persona_id, std::string name) {
    SubAgentInput in;
    in.persona_id = std::move(persona_id);
    in.name = std::move(name);
    in.description = "When a piece needs tests.";
    in.access = "read";
    return in;
  }

  std::string one_text(const std::string& query) {
    auto c = db_->lock();
    EXPECT_TRUE(c);
    auto stmt = (*c)->prepare(query);
    EXPECT_TRUE(stmt) << stmt.error();
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << query;
    auto t = stmt->text(0);
    return t ? *t : "";
  }

 private:
  static int on_statement(unsigned, void* self, void* stmt, void*) {
    auto* store = static_cast<PersonaStore*>(self);
    store->statements_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  }
  std::vector<std::string> statements_;
};

}  // namespace pelko::personas::testing
