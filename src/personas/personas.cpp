#include "personas/personas.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "db/store.h"
#include "personas/record_fields.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::personas {

namespace {

constexpr std::array<std::string_view, 5> kColors = {"accent", "cat-a", "cat-b", "cat-c", "cat-d"};
constexpr std::array<std::string_view, 3> kPicturePrefixes = {
    "data:image/png;base64,", "data:image/jpeg;base64,", "data:image/webp;base64,"};

std::string trimmed(std::string_view s) {
  return std::string(text::trim(s));
}

std::string first_chars(std::string_view s, std::size_t chars) {
  return std::string(text::take_chars(s, chars));
}

template <typename List>
bool listed(const List& list, std::string_view value) {
  return std::ranges::find(list, value) != list.end();
}

db::Result<void> check_avatar(std::string_view avatar) {
  if (avatar.empty()) return {};
  bool picture = std::ranges::any_of(kPicturePrefixes,
                                     [&](std::string_view p) { return avatar.starts_with(p); });
  if (!picture) return std::unexpected(std::string(kNotAPicture));
  if (avatar.size() > kAvatarBytes) return std::unexpected(std::string(kPictureTooLarge));
  return {};
}

// The values a persona is stored with, after every check passed.
struct PersonaRow {
  std::string name;
  std::string role;
  std::string color;
  std::string avatar;
  std::string model;
  std::string instructions;
  std::string suggestions;
  std::string description;
};

db::Result<PersonaRow> checked_row(const PersonaInput& in) {
  if (auto ok = check_effort_level(in.provider, in.effort); !ok) return std::unexpected(ok.error());
  PersonaRow row;
  row.name = trimmed(in.name);
  if (text::char_count(row.name) > kNameChars) return std::unexpected(std::string(kNameTooLong));
  row.role = first_chars(text::trim(in.role), kRoleChars);
  row.description = first_chars(text::trim(in.description), kDescriptionChars);
  row.color = listed(kColors, in.color) ? in.color : std::string(kColors[0]);
  if (in.provider != "claude" && in.provider != "codex")
    return std::unexpected(std::string(kChooseProvider));
  if (auto ok = db::parse_access_level(in.access); !ok) return std::unexpected(ok.error());
  row.avatar = trimmed(in.avatar);
  if (auto ok = check_avatar(row.avatar); !ok) return std::unexpected(ok.error());
  if (text::char_count(in.instructions) > kInstructionsChars)
    return std::unexpected(fmt::format(kInstructionsTooLong, kInstructionsChars));
  auto suggestions = collect_persona_suggestions(in.suggestions);
  row.instructions = trimmed(in.instructions);
  row.model = trimmed(in.model);
  row.suggestions = dump(Json(suggestions));
  return row;
}

db::Result<void> insert_persona(db::Database& db, const std::string& id, const PersonaInput& in,
                                const PersonaRow& row, bool first) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto stmt =
      (*conn)->prepare(fmt::format("INSERT INTO personas ({}) VALUES "
                                   "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14)",
                                   db::PERSONA_COLUMNS));
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id)
      .bind(2, row.name)
      .bind(3, row.role)
      .bind(4, row.color)
      .bind(5, row.avatar)
      .bind(6, in.provider)
      .bind(7, row.model)
      .bind(8, in.access)
      .bind(9, row.instructions)
      .bind(10, row.suggestions)
      .bind(11, first)
      .bind(12, now_millis())
      .bind(13, row.description)
      .bind(14, in.effort);
  return stmt->run();
}

db::Result<void> update_persona(db::Database& db, const PersonaInput& in, const PersonaRow& row) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  auto stmt = (*conn)->prepare(
      "UPDATE personas SET name = ?2, role = ?3, color = ?4, avatar = ?5, provider = ?6, model = "
      "?7, access = ?8,\n"
      "                       instructions = ?9, suggestions = ?10, description = ?11, effort = "
      "?12 WHERE id = ?1");
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, in.id)
      .bind(2, row.name)
      .bind(3, row.role)
      .bind(4, row.color)
      .bind(5, row.avatar)
      .bind(6, in.provider)
      .bind(7, row.model)
      .bind(8, in.access)
      .bind(9, row.instructions)
      .bind(10, row.suggestions)
      .bind(11, row.description)
      .bind(12, in.effort);
  if (auto ran = stmt->run(); !ran) return ran;
  if ((*conn)->changes() == 0) return std::unexpected(std::string(kAgentGone));
  return {};
}

// Runs one statement that binds the id alone, on a connection already locked.
db::Result<void> run_with_id(db::Connection& conn, std::string_view sql, std::string_view id) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  stmt->bind(1, id);
  return stmt->run();
}

}  // namespace

db::Result<PersonaInput> persona_input_from_json(const Json& value) {
  if (auto ok = fields::expect_object(value, "PersonaInput"); !ok)
    return std::unexpected(ok.error());
  PersonaInput in;
  for (auto read :
       {fields::text(value, "id", false, in.id), fields::text(value, "name", true, in.name),
        fields::text(value, "role", false, in.role), fields::text(value, "color", false, in.color),
        fields::text(value, "avatar", false, in.avatar),
        fields::text(value, "provider", true, in.provider),
        fields::text(value, "model", false, in.model),
        fields::text(value, "effort", false, in.effort),
        fields::text(value, "access", true, in.access),
        fields::text(value, "instructions", false, in.instructions),
        fields::texts(value, "suggestions", false, in.suggestions),
        fields::text(value, "description", false, in.description)}) {
    if (!read) return std::unexpected(read.error());
  }
  return in;
}

db::Result<void> check_effort_level(std::string_view provider, std::string_view effort) {
  static constexpr std::array<std::string_view, 9> kCodex = {
      "", "none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"};
  static constexpr std::array<std::string_view, 6> kOther = {"",     "low",   "medium",
                                                             "high", "xhigh", "max"};
  bool ok = provider == "codex" ? listed(kCodex, effort) : listed(kOther, effort);
  if (ok) return {};
  return std::unexpected(std::string(kUnknownEffort));
}

db::Result<db::Persona> load_agent(db::Database& db, std::string_view persona_id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(std::string(kAgentGone));
  auto stmt =
      (*conn)->prepare(fmt::format("SELECT {} FROM personas WHERE id = ?1", db::PERSONA_COLUMNS));
  if (!stmt) return std::unexpected(std::string(kAgentGone));
  stmt->bind(1, persona_id);
  auto row = stmt->step();
  if (!row || !*row) return std::unexpected(std::string(kAgentGone));
  auto persona = db::read_persona_row(*stmt);
  if (!persona) return std::unexpected(std::string(kAgentGone));
  return persona;
}

std::optional<std::string> SuggestionWalk::next_suggestion() {
  while (at_ < entries_->size()) {
    std::string entry = first_chars(text::trim((*entries_)[at_++]), kSuggestionChars);
    if (!entry.empty()) return entry;
  }
  return std::nullopt;
}

std::vector<std::string> collect_persona_suggestions(const std::vector<std::string>& entries,
                                                     std::size_t limit) {
  std::vector<std::string> out;
  SuggestionWalk walk(entries);
  while (out.size() < limit) {
    auto next = walk.next_suggestion();
    if (!next) break;
    out.push_back(std::move(*next));
  }
  return out;
}

db::Result<db::Persona> save_persona(db::Database& db, const PersonaInput& input) {
  auto row = checked_row(input);
  if (!row) return std::unexpected(row.error());
  std::string id = input.id;
  if (id.empty()) {
    id = new_uuid_v4();
    auto existing = db::list_personas(db);
    if (!existing) return std::unexpected(existing.error());
    if (auto ok = insert_persona(db, id, input, *row, existing->empty()); !ok)
      return std::unexpected(ok.error());
  } else if (auto ok = update_persona(db, input, *row); !ok) {
    return std::unexpected(ok.error());
  }
  return load_agent(db, id);
}

db::Result<void> delete_persona(db::Database& db, std::string_view id) {
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  if (auto ok =
          run_with_id(**conn, "UPDATE threads SET persona_id = NULL WHERE persona_id = ?1", id);
      !ok)
    return ok;
  return run_with_id(**conn, "DELETE FROM personas WHERE id = ?1", id);
}

db::Result<void> set_default_persona(db::Database& db, std::string_view id) {
  if (!id.empty()) {
    if (auto found = load_agent(db, id); !found) return std::unexpected(found.error());
  }
  auto conn = db.lock();
  if (!conn) return std::unexpected(conn.error());
  if (auto ok = (*conn)->exec("UPDATE personas SET is_default = 0"); !ok) return ok;
  if (id.empty()) return {};
  return run_with_id(**conn, "UPDATE personas SET is_default = 1 WHERE id = ?1", id);
}

}  // namespace pelko::personas
