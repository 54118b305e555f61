/*
 * Checks and normalises a persona's input, stores it and manages which persona is the default. On
 * a save, the input goes through checked_persona, which stops at the first refusal; an empty id
 * then leads to an insert and a given id to an update, and the result is read back through
 * load_agent. Deleting a persona and changing the default each run their two statements inside one
 * with_connection call. What is kept between calls lives in the database alone.
 */
#include "personas/personas.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "db/input_fields.h"
#include "db/query.h"
#include "db/store.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::personas {

namespace {

// The first entry is the fallback: a colour outside this list is stored as "accent" rather than
// refused.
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

// An empty avatar passes and means no picture. The size limit counts the bytes of the whole data
// URL, base64 text included: 400,000 base64 characters hold about 300,000 bytes, which is where
// the "about 300 KB" of the message comes from.
db::Result<void> check_avatar(std::string_view avatar) {
  if (avatar.empty()) return {};
  bool picture = std::ranges::any_of(kPicturePrefixes,
                                     [&](std::string_view p) { return avatar.starts_with(p); });
  if (!picture) return std::unexpected(std::string(kNotAPicture));
  if (avatar.size() > kAvatarBytes) return std::unexpected(std::string(kPictureTooLarge));
  return {};
}

// The persona as it is stored, after every check passed; `is_default` and `created_at` are left
// to the caller.
db::Result<db::Persona> checked_persona(const PersonaInput& in) {
  // The effort is looked at before the provider, so an unknown provider together with the effort
  // "ultra" is refused for its effort and not with kChooseProvider.
  if (auto ok = check_effort_level(in.provider, in.effort); !ok) return std::unexpected(ok.error());
  db::Persona row;
  // Copies the whole input part of the row at once. The id, provider, access and effort stay as
  // they came; the lines below overwrite the fields that are cleaned up, so a new input field is
  // stored raw unless it gets a line of its own.
  static_cast<PersonaInput&>(row) = in;
  row.name = trimmed(in.name);
  // A long name is refused, while a long role or description is silently cut. All three are
  // measured after trimming, so blanks at the ends do not use up the limit.
  if (text::char_count(row.name) > kNameChars) return std::unexpected(std::string(kNameTooLong));
  row.role = first_chars(text::trim(in.role), kRoleChars);
  row.description = first_chars(text::trim(in.description), kDescriptionChars);
  row.color = listed(kColors, in.color) ? in.color : std::string(kColors[0]);
  if (in.provider != "claude" && in.provider != "codex")
    return std::unexpected(std::string(kChooseProvider));
  if (auto ok = db::parse_access_level(in.access); !ok) return std::unexpected(ok.error());
  row.avatar = trimmed(in.avatar);
  if (auto ok = check_avatar(row.avatar); !ok) return std::unexpected(ok.error());
  // Measured on the text as it came, so here blanks at the ends do count towards the 8000,
  // although they are trimmed off before storing.
  if (text::char_count(in.instructions) > kInstructionsChars)
    return std::unexpected(fmt::format(kInstructionsTooLong, kInstructionsChars));
  row.suggestions = collect_persona_suggestions(in.suggestions);
  row.instructions = trimmed(in.instructions);
  row.model = trimmed(in.model);
  return row;
}

// A change keeps the persona's default mark and creation time: the others are bound in table
// order.
constexpr std::array<std::string_view, 2> kKeptOnChange = {"is_default", "created_at"};
// clang-format off
constexpr const char* kUpdatePersona = "UPDATE personas SET name = ?2, role = ?3, color = ?4, avatar = ?5, provider = ?6, model = ?7, access = ?8,\n                       instructions = ?9, suggestions = ?10, description = ?11, effort = ?12 WHERE id = ?1";
// clang-format on

db::Result<void> insert_persona(db::Database& db, const db::Persona& row) {
  return db::drop_count(db::execute(db, db::insert_sql<db::Persona>(),
                                    [&](db::Statement& s) { db::bind_all(s, row); }));
}

// The statement numbers its placeholders by hand to match what bind_all binds once kKeptOnChange
// is left out, with the id as ?1. A new stored field needs its place in both.
db::Result<void> update_persona(db::Database& db, const db::Persona& row) {
  auto changed = db::execute(db, kUpdatePersona,
                             [&](db::Statement& s) { db::bind_all(s, row, kKeptOnChange); });
  if (!changed) return std::unexpected(changed.error());
  // SQLite counts the rows the WHERE matches, even when the new values equal the old ones, so zero
  // means that no row has this id and not that nothing was edited.
  if (*changed == 0) return std::unexpected(std::string(kAgentGone));
  return {};
}

}  // namespace

db::Result<PersonaInput> persona_input_from_json(const Json& value) {
  using K = db::fields::KeysOf<PersonaInput>;
  // The second list holds the keys that must be present. Which values they may have is decided
  // later, in checked_persona.
  static constexpr auto kKeys = db::fields::with_required(
      std::array{PELKO_INPUT_KEYS(id, name, role, color, avatar, provider, model, effort, access,
                                  instructions, suggestions, description)},
      {"name", "provider", "access"});
  return db::fields::read_object(value, "PersonaInput", kKeys);
}

// Any provider other than "codex" is held to the second list, so "ultra" passes for "codex" and
// fails for "claude". Judging the provider itself is left to the caller.
db::Result<void> check_effort_level(std::string_view provider, std::string_view effort) {
  static constexpr std::array<std::string_view, 9> kCodex = {
      "", "none", "minimal", "low", "medium", "high", "xhigh", "max", "ultra"};
  static constexpr std::array<std::string_view, 6> kOther = {"",     "low",   "medium",
                                                             "high", "xhigh", "max"};
  bool ok = provider == "codex" ? listed(kCodex, effort) : listed(kOther, effort);
  if (ok) return {};
  return std::unexpected(std::string(kUnknownEffort));
}

// Whatever error load_record reports is replaced by kAgentGone, so callers cannot tell a missing
// row from a failed read.
db::Result<db::Persona> load_agent(db::Database& db, std::string_view persona_id) {
  auto persona = db::load_record<db::Persona>(db, persona_id);
  if (!persona) return std::unexpected(std::string(kAgentGone));
  return persona;
}

// The lambda captures nothing and so converts to the plain function pointer that KeptTexts holds.
// The walk keeps a pointer to `entries`, which must outlive it.
SuggestionWalk::SuggestionWalk(const std::vector<std::string>& entries)
    : KeptTexts(entries, [](std::string_view entry) -> std::optional<std::string> {
        std::string kept = first_chars(text::trim(entry), kSuggestionChars);
        if (kept.empty()) return std::nullopt;
        return kept;
      }) {}

// The limit counts the entries that stay, not those read: with a limit of 6, eight entries of
// which two are blank still give six.
std::vector<std::string> collect_persona_suggestions(const std::vector<std::string>& entries,
                                                     std::size_t limit) {
  return SuggestionWalk(entries).collect(limit);
}

db::Result<db::Persona> save_persona(db::Database& db, const PersonaInput& input) {
  auto row = checked_persona(input);
  if (!row) return std::unexpected(row.error());
  if (row->id.empty()) {
    row->id = new_uuid_v4();
    // Read before the insert, so that the new row is not in the list: a persona becomes the
    // default only when there was none before it.
    auto existing = db::list_personas(db);
    if (!existing) return std::unexpected(existing.error());
    row->is_default = existing->empty();
    row->created_at = now_millis();
    if (auto ok = insert_persona(db, *row); !ok) return std::unexpected(ok.error());
  } else if (auto ok = update_persona(db, *row); !ok) {
    return std::unexpected(ok.error());
  }
  // Read back instead of returning `row`, because after an update `row` does not hold the stored
  // default mark and creation time.
  return load_agent(db, row->id);
}

// The threads stay, without a persona. They are detached first, and if that fails the persona is
// not deleted. The count of deleted rows is dropped, so an unknown id is not reported.
db::Result<void> delete_persona(db::Database& db, std::string_view id) {
  return db::with_connection(db, [&](db::Connection& c) -> db::Result<void> {
    if (auto ok = db::execute_on(c, "UPDATE threads SET persona_id = NULL WHERE persona_id = ?1",
                                 db::bind_key(id));
        !ok)
      return std::unexpected(ok.error());
    return db::drop_count(
        db::execute_on(c, "DELETE FROM personas WHERE id = ?1", db::bind_key(id)));
  });
}

db::Result<void> set_default_persona(db::Database& db, std::string_view id) {
  // Checked before anything is written: the first UPDATE below clears every row, so an unknown id
  // would otherwise take the mark from the old default and give it to no one.
  if (!id.empty()) {
    if (auto found = load_agent(db, id); !found) return std::unexpected(found.error());
  }
  return db::with_connection(db, [&](db::Connection& c) -> db::Result<void> {
    if (auto ok = c.exec("UPDATE personas SET is_default = 0"); !ok) return ok;
    if (id.empty()) return {};
    return db::drop_count(
        db::execute_on(c, "UPDATE personas SET is_default = 1 WHERE id = ?1", db::bind_key(id)));
  });
}

}  // namespace pelko::personas
