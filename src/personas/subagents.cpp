/*
 * Checks and stores the subagents of a persona and counts how often they were called. A save first
 * runs the checks that need no database, then makes sure that the persona exists and that no
 * sibling shares the name's slug, and only then writes and reads the row back. The count is drawn
 * from the stored items of the persona's threads and not from the subagents table, so its keys are
 * whatever names those items carry.
 */
#include "personas/subagents.h"

#include <array>

#include <fmt/format.h>

#include "db/input_fields.h"
#include "db/query.h"
#include "db/store.h"
#include "personas/personas.h"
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
  // The input has no provider of its own, so the effort is held to the levels for "claude";
  // "ultra" is refused.
  if (auto ok = check_effort_level("claude", in.effort); !ok) return ok;
  // The name is judged by its slug because save_subagent tells siblings apart by slug, and an
  // empty one would distinguish nothing.
  if (slugify(text::trim(in.name)).empty()) return std::unexpected(std::string(kSubagentNeedsName));
  if (text::trim(in.description).empty()) return std::unexpected(std::string(kSayWhenCalled));
  if (in.played_by != "agent" && in.played_by != "me" && in.played_by != "teammate")
    return std::unexpected(std::string(kUnknownPlayer));
  // The id only has to be non-blank; whether such a teammate exists is not looked up here.
  if (in.played_by == "teammate" && text::trim(in.teammate_id).empty())
    return std::unexpected(std::string(kChooseTeammate));
  if (in.access != "read" && in.access != "edit" && in.access != "ux")
    return std::unexpected(std::string(kSubagentAccess));
  // Each text is measured on its own, untrimmed and in bytes: an accented letter that takes two
  // bytes in UTF-8 counts twice.
  if (in.description.size() > kSubagentTextBytes || in.instructions.size() > kSubagentTextBytes)
    return std::unexpected(std::string(kSubagentTextTooLong));
  // Both ends are allowed: 0, and 100,000 cents, which is the $1,000 of the message.
  if (in.cap_cents < 0 || in.cap_cents > kMaxCapCents)
    return std::unexpected(std::string(kCapRange));
  if (in.max_parallel < 0 || in.max_parallel > kMaxParallel)
    return std::unexpected(std::string(kParallelRange));
  return {};
}

// The subagent as it is stored, once its checks passed.
db::Subagent stored_subagent(const SubAgentInput& in, std::string id,
                             std::vector<std::string> skills) {
  db::Subagent row;
  // Copies the input fields in one go; the lines below replace those that are trimmed or cleaned.
  // The instructions and the teammate fields are stored as they came.
  static_cast<SubAgentInput&>(row) = in;
  row.id = std::move(id);
  row.name = trimmed(in.name);
  row.role = trimmed(in.role);
  row.description = trimmed(in.description);
  row.model = trimmed(in.model);
  row.skills = std::move(skills);
  // Set on each save, but it only takes effect for a new row: the upsert's SET list leaves
  // created_at out, so an existing subagent keeps its first time.
  row.created_at = now_millis();
  return row;
}

// clang-format off
// The upsert changes a row only when it belongs to the same persona, so an id of another
// persona's subagent changes nothing.
constexpr const char* kUpsertTail = "\n                  ON CONFLICT(id) DO UPDATE SET name=excluded.name, role=excluded.role, description=excluded.description,\n                  model=excluded.model, access=excluded.access, instructions=excluded.instructions, played_by=excluded.played_by,\n                  cap_cents=excluded.cap_cents, max_parallel=excluded.max_parallel, skills=excluded.skills, color=excluded.color,\n                  teammate_id=excluded.teammate_id, teammate_name=excluded.teammate_name, effort=excluded.effort\n                  WHERE subagents.persona_id = excluded.persona_id";
// clang-format on

db::Result<void> write_subagent(db::Database& db, const db::Subagent& row) {
  static const std::string kUpsert = db::insert_sql<db::Subagent>() + kUpsertTail;
  auto changed = db::execute(db, kUpsert, [&](db::Statement& s) { db::bind_all(s, row); });
  if (!changed) return std::unexpected(changed.error());
  // A fresh id counts one inserted row and a subagent of the same persona one updated row. Zero is
  // left for an id that exists under another persona.
  if (*changed == 0) return std::unexpected(std::string(kSubagentOfAnother));
  return {};
}

// The key a stored item counts under, if it is a subagent call.
std::optional<std::string> call_key(std::string_view kind, std::string_view data) {
  auto parsed = parse_json(data);
  // Data that does not parse is replaced by a null value, so one bad item does not end the whole
  // count with an error.
  Json value = parsed ? std::move(*parsed) : Json();
  const Json input = json_member_or(value, "input", Json());
  if (kind == "tool") {
    auto name = json_string(value, "name");
    // A missing name differs from both texts and leaves here as well.
    if (name != "Agent" && name != "Task") return std::nullopt;
    return json_string(input, "subagent_type");
  }
  if (kind == "approval") {
    if (json_string(value, "tool") != "ask_person") return std::nullopt;
    auto role = json_string(input, "role");
    if (!role) return std::nullopt;
    // The role is slugified while the subagent type above is taken unchanged, so the two add up
    // under one key only when the type already equals the slug.
    return slugify(*role);
  }
  return std::nullopt;
}

}  // namespace

db::Result<SubAgentInput> subagent_input_from_json(const Json& value) {
  using K = db::fields::KeysOf<SubAgentInput>;
  static constexpr auto kKeys = db::fields::with_required(
      std::array{PELKO_INPUT_KEYS(id, persona_id, name, role, description, model, effort, access,
                                  instructions, played_by, cap_cents, max_parallel, skills, color,
                                  teammate_id, teammate_name)},
      {"persona_id", "name", "description", "access"});
  return db::fields::read_object(value, "SubAgentInput", kKeys);
}

// A name over the limit is dropped whole, not cut as a persona's suggestion is. The length is
// taken after trimming.
SkillWalk::SkillWalk(const std::vector<std::string>& entries)
    : KeptTexts(entries, [](std::string_view entry) -> std::optional<std::string> {
        std::string kept = trimmed(entry);
        if (kept.empty() || kept.size() > kSkillNameBytes) return std::nullopt;
        return kept;
      }) {}

std::vector<std::string> collect_subagent_skills(const std::vector<std::string>& entries,
                                                 std::size_t limit) {
  return SkillWalk(entries).collect(limit);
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
    // Skipping the own id lets a subagent be saved again under its present name. A new one has an
    // empty id and is compared with all siblings. Comparing slugs also refuses names that are
    // written differently but give the same slug.
    if (s.id != input.id && slugify(s.name) == slug)
      return std::unexpected(fmt::format(kSubagentNameTaken, name));
  }
  // An id that no row has yet is inserted under that id, whereas save_persona answers an unknown
  // id with kAgentGone.
  auto row = stored_subagent(input, input.id.empty() ? new_uuid_v4() : input.id, std::move(skills));
  if (auto ok = write_subagent(db, row); !ok) return std::unexpected(ok.error());
  return db::load_record<db::Subagent>(db, row.id);
}

db::Result<void> delete_subagent(db::Database& db, std::string_view id) {
  return db::drop_count(db::execute(db, "DELETE FROM subagents WHERE id = ?1", db::bind_key(id)));
}

db::Result<Json> subagent_calls(db::Database& db, std::string_view persona_id,
                                std::int64_t now_ms) {
  // 604,800,000 ms is 7 times 86,400,000. The start is inclusive and there is no upper bound, so
  // items dated after now_ms count too.
  std::int64_t since = now_ms - kCallsWindowMs;
  auto rows = db::query_list(
      db,
      "SELECT i.kind, i.data FROM items i JOIN threads t ON t.id = i.thread_id WHERE "
      "t.persona_id = ?1 AND i.created_at >= ?2 AND i.kind IN ('tool', 'approval')",
      [&](db::Statement& s) { s.bind(1, persona_id).bind(2, since); }, db::next_string_pair_row);
  if (!rows) return std::unexpected(rows.error());
  Json counts = Json::object();
  for (const auto& [kind, data] : *rows) {
    auto key = call_key(kind, data);
    if (!key) continue;
    // Indexing a new key creates a null member, which is not an integer, so the first call stores
    // 1 and the next one makes it 2.
    auto& count = counts[*key];
    count = count.is_number_integer() ? count.get<std::int64_t>() + 1 : std::int64_t{1};
  }
  return counts;
}

}  // namespace pelko::personas
