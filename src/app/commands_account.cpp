// Commands of the cloud account. Each body reads the env file anew and blocks on the cloud; the
// table runs them as tasks.
#include "app/commands_account.h"

#include <array>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "app/reply_from.h"
#include "db/store.h"
#include "pelko/asks.h"
#include "pelko/sign_in.h"
#include "platform/json_record.h"

namespace pelko::app::commands {

namespace {

// Holds a JSON array of objects with slug and name: the workspaces seen in the last layout. It
// lets the overview still list them when no layout can be had.
constexpr const char* kKnownSetting = "workspaces.known";
// The order matters twice: plugin_ask_from_json pairs each key with its target by index, and the
// first key missing here is the one reported.
constexpr std::array<std::string_view, 8> kAskKeys = {
    "name", "kind", "marketplace", "source", "version", "description", "adds", "summary"};

// Wraps the text as a JSON string; it is not parsed, so an address arrives at the page as a quoted
// string.
Reply from_text(const std::expected<std::string, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return reply(Json(*result));
}

// A workspace as the overview shows it.
struct OverviewWorkspace {
  std::string slug;
  std::string name;
  // Neither place that builds a workspace sets this, so each one in the answer carries the
  // default.
  std::string role = "Owner";
  // One of "signed_in" (in the layout), "gone" (remembered but no longer in it) or "signed_out"
  // (remembered, with no layout to compare).
  std::string state;
  // Starts as an empty array, so a remembered workspace is written with [] and not null.
  OJson projects = OJson::array();
};
PELKO_JSON_WRITER(OverviewWorkspace, slug, name, role, state, projects)

struct Overview {
  bool signed_in = false;
  std::string host;
  std::string account;
  std::optional<std::string> error;
  std::optional<std::string> key_since;
  std::vector<OverviewWorkspace> workspaces;
  std::vector<workspaces::ProjectAssignment> assignments;
  std::vector<workspaces::ProjectSpend> spend;
};
PELKO_JSON_WRITER(Overview, signed_in, host, account, error, key_since, workspaces, assignments,
                  spend)

}  // namespace

Reply pelko_status(Invocation&) {
  return reply(cloud::serialize_account_status(cloud::account_status()));
}

Reply pelko_login_start(Invocation& inv) {
  auto start = cloud::pelko_login_start(inv.shell);
  if (!start) return std::unexpected(start.error());
  return reply(cloud::serialize_device_code_start(*start));
}

Reply pelko_login_poll(Invocation& inv) {
  return from_text(cloud::pelko_login_poll(inv.args.text("deviceCode")));
}

Reply pelko_layout(Invocation&) {
  return from(cloud::pelko_layout());
}

Reply pelko_page_url(Invocation& inv) {
  return from_text(cloud::pelko_page_url(inv.args.text("project"), inv.args.text("initiative")));
}

Reply pelko_dashboard_url(Invocation& inv) {
  return from_text(cloud::pelko_dashboard_url(inv.args.text("section")));
}

Reply workspaces_overview(Invocation& inv) {
  auto overview = overview_of_workspaces(*inv.app->db, inv.args.whole("dayStart"),
                                         inv.args.whole("monthStart"));
  if (!overview) return std::unexpected(overview.error());
  return reply(*overview);
}

Reply workspace_members(Invocation&) {
  return from(cloud::workspace_members());
}

Reply pelko_work_items(Invocation& inv) {
  return from(cloud::pelko_work_items(inv.args.text("project"), inv.args.text("initiative")));
}

Reply pelko_plan(Invocation& inv) {
  return from(cloud::pelko_plan(inv.args.text("project")));
}

Reply asks_for_me(Invocation&) {
  return from(cloud::asks_for_me());
}

Reply ask_answer(Invocation& inv) {
  return from(
      cloud::ask_answer(inv.args.text("id"), inv.args.text("answer"), inv.args.text("kind")));
}

Reply ask_withdraw(Invocation& inv) {
  return from(cloud::ask_request(inv.args.text("id")));
}

// Stops at the first fault in key order: {"name":"x"} fails with "missing field `kind`". Unknown
// keys are ignored.
std::expected<cloud::PluginAsk, std::string> plugin_ask_from_json(const Json& value) {
  if (!value.is_object()) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected struct Ask", describe_unexpected(value)));
  }
  cloud::PluginAsk ask;
  // Must stay parallel to kAskKeys. The null slot at index 6 stands for "adds", which is no
  // string.
  std::array<std::string*, 8> texts = {&ask.name,   &ask.kind,    &ask.marketplace,
                                       &ask.source, &ask.version, &ask.description,
                                       nullptr,     &ask.summary};
  for (std::size_t i = 0; i < kAskKeys.size(); ++i) {
    auto it = value.find(std::string(kAskKeys[i]));
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", kAskKeys[i]));
    if (!texts[i]) {
      // Kept as whatever JSON was sent; only the key's presence is required, so null passes.
      ask.adds = *it;
      continue;
    }
    if (!it->is_string()) {
      return std::unexpected(
          fmt::format("invalid type: {}, expected a string", describe_unexpected(*it)));
    }
    *texts[i] = it->get<std::string>();
  }
  return ask;
}

std::expected<void, std::string> check_plugin_ask(const Json& object) {
  // Runs the whole parse and keeps only the failure, so the check and the command's body cannot
  // disagree about what is valid.
  return failure_of(plugin_ask_from_json(object));
}

Reply workspace_plugins(Invocation&) {
  return from(cloud::workspace_plugins());
}

Reply workspace_plugins_of(Invocation& inv) {
  return from(cloud::workspace_plugins_of(inv.args.text("workspace")));
}

Reply workspace_plugin_request(Invocation& inv) {
  // The check returned no record, only its verdict, so the body parses the same JSON again.
  auto ask = plugin_ask_from_json(inv.args.json("ask"));
  if (!ask) return std::unexpected(ask.error());
  return from(cloud::workspace_plugin_request(*ask));
}

Reply document_sharing(Invocation& inv) {
  return from(cloud::document_sharing(inv.args.text("id")));
}

// Memory is a convenience here: a failed read, an unset value or malformed JSON gives an empty
// list, never an error.
std::vector<workspaces::Known> read_known_workspaces(db::Database& db) {
  std::vector<workspaces::Known> known;
  auto stored = db::get_setting(db, kKnownSetting);
  if (!stored || !*stored) return known;
  auto list = parse_json(**stored);
  if (!list || !list->is_array()) return known;
  for (const auto& entry : *list) {
    std::string slug = json_text(entry, "slug");
    // The slug identifies a workspace when lists are merged, so an entry without one is useless.
    if (slug.empty()) continue;
    known.push_back({std::move(slug), json_text(entry, "name")});
  }
  return known;
}

// Merges the cloud's layout with the remembered workspaces, updates that memory, then adds
// assignments and spending from the local store. Cloud trouble still gives an answer, while a
// failing store write or a failing project or spend query ends the call with its error.
std::expected<OJson, std::string> overview_of_workspaces(db::Database& db, std::int64_t day_start,
                                                         std::int64_t month_start) {
  cloud::AccountStatus status = cloud::account_status();
  std::optional<Json> layout;
  if (status.connected) {
    // A failing layout is dropped: the workspaces then come from memory.
    if (auto l = cloud::workspace_layout()) layout = std::move(*l);
  }
  const std::vector<workspaces::Known> known = read_known_workspaces(db);

  Overview overview{.signed_in = status.connected,
                    .host = status.host,
                    .account = cloud::read_account(status.me).value_or(""),
                    .error = status.error};
  if (status.me) overview.key_since = cloud::account_key_since(*status.me);
  std::vector<workspaces::Known> remembered;
  std::set<std::string> listed;
  if (layout && layout->is_array()) {
    for (const auto& ws : *layout) {
      std::string slug = json_text(ws, "slug");
      // The insert both tests and records the slug, so the first of two equal entries wins and the
      // loop over known ones skips what is already shown.
      if (slug.empty() || !listed.insert(slug).second) continue;
      std::string name = json_text(ws, "name");
      if (name.empty()) name = slug;
      const Json* projects = json_array(ws, "projects");
      overview.workspaces.push_back(
          {.slug = slug,
           .name = name,
           .state = "signed_in",
           .projects = projects ? workspaces::project_entries(*projects) : OJson::array()});
      remembered.push_back({slug, name});
    }
  }
  for (const auto& k : known) {
    // Also drops repeats within the remembered list itself.
    if (!listed.insert(k.slug).second) continue;
    overview.workspaces.push_back(
        {.slug = k.slug, .name = k.name, .state = layout ? "gone" : "signed_out"});
    // With a layout, a missing workspace is not carried over, so it shows as gone just once. Given
    // known a and b and a layout with only a, b is shown as "gone" and [a] is stored; the next
    // call no longer lists b. Without a layout, both are kept.
    if (!layout) remembered.push_back(k);
  }
  // Writes only on a difference, which includes a new name or order, so a repeated overview leaves
  // the store alone.
  if (known != remembered) {
    if (auto w = db::set_setting(db, kKnownSetting, dump(OJson(remembered))); !w)
      return std::unexpected(w.error());
  }

  auto projects = db::list_projects(db);
  if (!projects) return std::unexpected(projects.error());
  // A null layout tells assignment_rows that there is nothing from the cloud to match against.
  overview.assignments = workspaces::assignment_rows(*projects, db, layout ? &*layout : nullptr);
  auto today = db::spend_by_project_since(db, day_start);
  if (!today) return std::unexpected(today.error());
  auto month = db::spend_by_project_since(db, month_start);
  if (!month) return std::unexpected(month.error());
  overview.spend = workspaces::spend_rows(*projects, *today, *month);
  return overview;
}

}  // namespace pelko::app::commands
