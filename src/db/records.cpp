#include "db/records.h"

#include <cmath>

namespace pelko::db {

namespace {

// Reads columns in order, keeping the first failure.
class Columns {
 public:
  explicit Columns(const Statement& row) : row_(row) {}

  std::string text() { return take(row_.text(next_++), std::string()); }
  std::optional<std::string> optional_text() {
    return take(row_.optional_text(next_++), std::optional<std::string>());
  }
  std::int64_t integer() { return take(row_.integer(next_++), std::int64_t{0}); }
  double real() { return take(row_.real(next_++), 0.0); }
  bool flag() { return integer() != 0; }

  const std::optional<std::string>& error() const { return error_; }

 private:
  template <typename T>
  T take(Result<T> r, T fallback) {
    if (r) return std::move(*r);
    if (!error_) error_ = r.error();
    return fallback;
  }

  const Statement& row_;
  int next_ = 0;
  std::optional<std::string> error_;
};

template <typename T>
Result<T> finish(const Columns& c, T value) {
  if (c.error()) return std::unexpected(*c.error());
  return value;
}

OJson real_or_null(double v) {
  return std::isfinite(v) ? OJson(v) : OJson(nullptr);
}

OJson optional_string(const std::optional<std::string>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

}  // namespace

std::vector<std::string> string_list_or_empty(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> out;
  out.reserve(parsed->size());
  for (const auto& v : *parsed) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}

Result<Project> read_project_row(const Statement& row) {
  Columns c(row);
  Project p;
  p.id = c.text();
  p.name = c.text();
  p.path = c.text();
  p.created_at = c.integer();
  p.namespace_ = c.optional_text();
  return finish(c, std::move(p));
}

Result<Thread> read_thread_row(const Statement& row) {
  Columns c(row);
  Thread t;
  t.id = c.text();
  t.project_id = c.text();
  t.title = c.text();
  t.provider = c.text();
  t.model = c.text();
  t.access = c.text();
  t.cwd = c.text();
  t.branch = c.text();
  t.session_id = c.text();
  t.status = c.text();
  t.unread = c.flag();
  t.cost_usd = c.real();
  t.tokens_in = c.integer();
  t.tokens_out = c.integer();
  if (auto origin = c.optional_text()) {
    if (auto parsed = parse_json(*origin)) t.origin = std::move(*parsed);
  }
  t.created_at = c.integer();
  t.updated_at = c.integer();
  t.persona_id = c.optional_text();
  t.effort = c.text();
  return finish(c, std::move(t));
}

Result<ThreadItem> read_item_row(const Statement& row) {
  Columns c(row);
  ThreadItem i;
  i.id = c.integer();
  i.thread_id = c.text();
  i.kind = c.text();
  std::string data = c.text();
  auto parsed = parse_json(data);
  if (parsed) {
    i.data = std::move(*parsed);
  } else if (parsed.error() == kJsonTooDeep) {
    // Kept readable as its text, so that one such item does not hide the rest of the thread.
    i.data = std::move(data);
  } else {
    i.data = nullptr;
  }
  i.created_at = c.integer();
  return finish(c, std::move(i));
}

Result<Persona> read_persona_row(const Statement& row) {
  Columns c(row);
  Persona p;
  p.id = c.text();
  p.name = c.text();
  p.role = c.text();
  p.color = c.text();
  p.avatar = c.text();
  p.provider = c.text();
  p.model = c.text();
  p.access = c.text();
  p.instructions = c.text();
  p.suggestions = string_list_or_empty(c.text());
  p.is_default = c.flag();
  p.created_at = c.integer();
  p.description = c.text();
  p.effort = c.text();
  return finish(c, std::move(p));
}

Result<Subagent> read_subagent_row(const Statement& row) {
  Columns c(row);
  Subagent s;
  s.id = c.text();
  s.persona_id = c.text();
  s.name = c.text();
  s.role = c.text();
  s.description = c.text();
  s.model = c.text();
  s.access = c.text();
  s.instructions = c.text();
  s.created_at = c.integer();
  s.played_by = c.text();
  s.cap_cents = c.integer();
  s.max_parallel = c.integer();
  s.skills = string_list_or_empty(c.text());
  s.color = c.text();
  s.teammate_id = c.text();
  s.teammate_name = c.text();
  s.effort = c.text();
  return finish(c, std::move(s));
}

Result<std::string> next_string_row(const Statement& row) {
  return row.text(0);
}

Result<std::pair<std::string, std::string>> next_string_pair_row(const Statement& row) {
  Columns c(row);
  std::pair<std::string, std::string> p;
  p.first = c.text();
  p.second = c.text();
  return finish(c, std::move(p));
}

Result<std::pair<std::string, double>> next_project_spend_row(const Statement& row) {
  Columns c(row);
  std::pair<std::string, double> p;
  p.first = c.text();
  p.second = c.real();
  return finish(c, std::move(p));
}

OJson serialize_project(const Project& p) {
  OJson j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["path"] = p.path;
  j["created_at"] = p.created_at;
  if (p.namespace_) j["namespace"] = *p.namespace_;
  return j;
}

OJson serialize_thread(const Thread& t) {
  OJson j;
  j["id"] = t.id;
  j["project_id"] = t.project_id;
  j["title"] = t.title;
  j["provider"] = t.provider;
  j["model"] = t.model;
  j["effort"] = t.effort;
  j["access"] = t.access;
  j["cwd"] = t.cwd;
  j["branch"] = t.branch;
  j["session_id"] = t.session_id;
  j["status"] = t.status;
  j["unread"] = t.unread;
  j["cost_usd"] = real_or_null(t.cost_usd);
  j["tokens_in"] = t.tokens_in;
  j["tokens_out"] = t.tokens_out;
  j["origin"] = t.origin ? to_ordered(*t.origin) : OJson(nullptr);
  j["persona_id"] = optional_string(t.persona_id);
  j["created_at"] = t.created_at;
  j["updated_at"] = t.updated_at;
  return j;
}

OJson serialize_thread_item(const ThreadItem& i) {
  OJson j;
  j["id"] = i.id;
  j["thread_id"] = i.thread_id;
  j["kind"] = i.kind;
  j["data"] = to_ordered(i.data);
  j["created_at"] = i.created_at;
  return j;
}

OJson serialize_persona(const Persona& p) {
  OJson j;
  j["id"] = p.id;
  j["name"] = p.name;
  j["role"] = p.role;
  j["color"] = p.color;
  j["avatar"] = p.avatar;
  j["provider"] = p.provider;
  j["model"] = p.model;
  j["effort"] = p.effort;
  j["access"] = p.access;
  j["instructions"] = p.instructions;
  j["suggestions"] = p.suggestions;
  j["is_default"] = p.is_default;
  j["created_at"] = p.created_at;
  j["description"] = p.description;
  return j;
}

OJson serialize_subagent(const Subagent& s) {
  OJson j;
  j["id"] = s.id;
  j["persona_id"] = s.persona_id;
  j["name"] = s.name;
  j["role"] = s.role;
  j["description"] = s.description;
  j["model"] = s.model;
  j["effort"] = s.effort;
  j["access"] = s.access;
  j["instructions"] = s.instructions;
  j["played_by"] = s.played_by;
  j["created_at"] = s.created_at;
  j["cap_cents"] = s.cap_cents;
  j["max_parallel"] = s.max_parallel;
  j["skills"] = s.skills;
  j["color"] = s.color;
  j["teammate_id"] = s.teammate_id;
  j["teammate_name"] = s.teammate_name;
  return j;
}

}  // namespace pelko::db
