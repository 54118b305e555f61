#include "personas/subagents.h"

#include <fmt/format.h>

#include "db/store.h"
#include "personas/personas.h"
#include "personas/record_fields.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::personas {

namespace {

std::string trimmed(std::string_view s) {
  return std::string(text::trim(s));
}

// The checks that need no database, in their order.
db::Result<void> check_subagent(const SubAgentInput& in) {
  if (auto ok = check_effort_level("claude", in.effort); !ok) return ok;
  if (slugify(text::trim(in.name)).empty()) return std::unexpected(std::string(kSubagentNeedsName));
  if (text::trim(in.description).empty()) return std::unexpected(std::string(kSayWhenCalled));
  if (in.played_by != "agent" && in.played_by != "me" && in.played_by != "teammate")
    return std::unexpected(std::string(kUnknownPlayer));
  if (in.played_by == "teammate" && text::trim(in.teammate_id).empty())
    return std::unexpected(std::string(kChooseTeammate));
  if (in.access != "read" && in.access != "edit" && in.access != "ux")
    return std::unexpected(std::string(kSubagentAccess));
  if (in.description.size() > kSubagentTextBytes || in.instructions.size() > kSubagentTextBytes)
    return std::unexpected(std::string(kSubagentTextTooLong));
  if (in.cap_cents < 0 || in.cap_cents > kMaxCapCents)
    return std::unexpected(std::string(kCapRange));
  if (in.max_parallel < 0 || in.max_parallel > kMaxParallel)
    return std::unexpected(std::string(kParallelRange));
  return {};
}

// clang-format off
// The upsert changes a row only when it belongs to the same persona, so an id of another
// persona's subagent changes nothing.
constexpr const char* kUpsertTail = "\n                  ON CONFLICT(id) DO UPDATE SET name=excluded.name, role=excluded.role, description=excluded.description,\n                  model=excluded.model, access=excluded.access, instructions=excluded.instructions, played_by=excluded.played_by,\n                  cap_cents=excluded.cap_cents, max_parallel=excluded.max_parallel, skills=excluded.skills, color=excluded.color,\n                  teammate_id=excluded.teammate_id, teammate_name=excluded.teammate_name, effort=excluded.effort\n                  WHERE subagents.persona_id = excluded.persona_id";
// clang-format on

db::Result<void> write_subagent(db::Database& db, const std::string& id, const SubAgentInput& in,
                                const std::vector<std::string>& skills) {
  std::string skills_text = dump(Json(skills));
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto stmt =
      (*conn)->prepare(fmt::format("INSERT INTO subagents ({}) VALUES "
                                   "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17){}",
                                   db::SUBAGENT_COLUMNS, kUpsertTail));
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id)
      .bind(2, in.persona_id)
      .bind(3, trimmed(in.name))
      .bind(4, trimmed(in.role))
      .bind(5, trimmed(in.description))
      .bind(6, trimmed(in.model))
      .bind(7, in.access)
      .bind(8, in.instructions)
      .bind(9, now_millis())
      .bind(10, in.played_by)
      .bind(11, in.cap_cents)
      .bind(12, in.max_parallel)
      .bind(13, skills_text)
      .bind(14, in.color)
      .bind(15, in.teammate_id)
      .bind(16, in.teammate_name)
      .bind(17, in.effort);
  if (auto ran = stmt->run(); !ran) return ran;
  if ((*conn)->changes() == 0) return std::unexpected(std::string(kSubagentOfAnother));
  return {};
}

db::Result<db::Subagent> reload_subagent(db::Database& db, const std::string& id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto stmt =
      (*conn)->prepare(fmt::format("SELECT {} FROM subagents WHERE id = ?1", db::SUBAGENT_COLUMNS));
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(std::string(db::kNoRows));
  return db::read_subagent_row(*stmt);
}

// The key a stored item counts under, if it is a subagent call.
std::optional<std::string> call_key(std::string_view kind, std::string_view data) {
  auto parsed = parse_json(data);
  Json value = parsed ? std::move(*parsed) : Json();
  const Json input = json_member_or(value, "input", Json());
  if (kind == "tool") {
    auto name = json_string(value, "name");
    if (name != "Agent" && name != "Task") return std::nullopt;
    return json_string(input, "subagent_type");
  }
  if (kind == "approval") {
    if (json_string(value, "tool") != "ask_person") return std::nullopt;
    auto role = json_string(input, "role");
    if (!role) return std::nullopt;
    return slugify(*role);
  }
  return std::nullopt;
}

}  // namespace

db::Result<SubAgentInput> subagent_input_from_json(const Json& value) {
  if (auto ok = fields::expect_object(value, "SubAgentInput"); !ok)
    return std::unexpected(ok.error());
  SubAgentInput in;
  for (auto read :
       {fields::text(value, "id", false, in.id),
        fields::text(value, "persona_id", true, in.persona_id),
        fields::text(value, "name", true, in.name), fields::text(value, "role", false, in.role),
        fields::text(value, "description", true, in.description),
        fields::text(value, "model", false, in.model),
        fields::text(value, "effort", false, in.effort),
        fields::text(value, "access", true, in.access),
        fields::text(value, "instructions", false, in.instructions),
        fields::text(value, "played_by", false, in.played_by),
        fields::whole(value, "cap_cents", false, in.cap_cents),
        fields::whole(value, "max_parallel", false, in.max_parallel),
        fields::texts(value, "skills", false, in.skills),
        fields::text(value, "color", false, in.color),
        fields::text(value, "teammate_id", false, in.teammate_id),
        fields::text(value, "teammate_name", false, in.teammate_name)}) {
    if (!read) return std::unexpected(read.error());
  }
  return in;
}

std::optional<std::string> SkillWalk::next_subagent_skill() {
  while (at_ < entries_->size()) {
    std::string entry = trimmed((*entries_)[at_++]);
    if (!entry.empty() && entry.size() <= kSkillNameBytes) return entry;
  }
  return std::nullopt;
}

std::vector<std::string> collect_subagent_skills(const std::vector<std::string>& entries,
                                                 std::size_t limit) {
  std::vector<std::string> out;
  SkillWalk walk(entries);
  while (out.size() < limit) {
    auto next = walk.next_subagent_skill();
    if (!next) break;
    out.push_back(std::move(*next));
  }
  return out;
}

db::Result<db::Subagent> save_subagent(db::Database& db, const SubAgentInput& input) {
  if (auto ok = check_subagent(input); !ok) return std::unexpected(ok.error());
  auto skills = collect_subagent_skills(input.skills);
  if (auto persona = load_agent(db, input.persona_id); !persona)
    return std::unexpected(persona.error());
  auto siblings = db::list_subagents(db, input.persona_id);
  if (!siblings) return std::unexpected(siblings.error());
  std::string name = trimmed(input.name);
  std::string slug = slugify(name);
  for (const auto& s : *siblings) {
    if (s.id != input.id && slugify(s.name) == slug)
      return std::unexpected(fmt::format(kSubagentNameTaken, name));
  }
  std::string id = input.id.empty() ? new_uuid_v4() : input.id;
  if (auto ok = write_subagent(db, id, input, skills); !ok) return std::unexpected(ok.error());
  return reload_subagent(db, id);
}

db::Result<void> delete_subagent(db::Database& db, std::string_view id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto stmt = (*conn)->prepare("DELETE FROM subagents WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return stmt->run();
}

db::Result<Json> subagent_calls(db::Database& db, std::string_view persona_id,
                                std::int64_t now_ms) {
  std::int64_t since = now_ms - kCallsWindowMs;
  db::Result<std::vector<std::pair<std::string, std::string>>> rows;
  {
    auto conn = db.lock();
    if (!conn) return std::unexpected(conn.error());
    auto stmt = (*conn)->prepare(
        "SELECT i.kind, i.data FROM items i JOIN threads t ON t.id = i.thread_id WHERE "
        "t.persona_id = ?1 AND i.created_at >= ?2 AND i.kind IN ('tool', 'approval')");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, persona_id).bind(2, since);
    rows = db::collect_rows(*stmt, db::next_string_pair_row);
  }
  if (!rows) return std::unexpected(rows.error());
  Json counts = Json::object();
  for (const auto& [kind, data] : *rows) {
    auto key = call_key(kind, data);
    if (!key) continue;
    auto& count = counts[*key];
    count = count.is_number_integer() ? count.get<std::int64_t>() + 1 : std::int64_t{1};
  }
  return counts;
}

}  // namespace pelko::personas
