// The command table: every command of the program, its mode, the managed values it takes and its
// JSON arguments in the order in which they are taken.
#include "app/commands.h"
#include "app/commands_account.h"
#include "app/commands_browser.h"
#include "app/commands_personas.h"
#include "app/commands_reports.h"
#include "app/commands_repos.h"
#include "app/commands_voice.h"

namespace pelko::app {

namespace {

// An argument of a kind that needs only its key.
template <ArgKind kind>
ArgSpec arg(std::string_view key) {
  // Only the key and kind are set, so the other fields keep their defaults: an empty record name,
  // no check and no array form. ArgSpec holds the key as a view and copies no characters, so the
  // key must outlive the table; the string literals passed in the rows do.
  return {key, kind};
}
// Each of these short names is a compile-time pointer to one instantiation of the template, which
// fixes the kind and leaves only the key to write. T("id") therefore calls
// arg<ArgKind::text>("id") and gives a spec with key "id" and kind text. A body reads such an
// argument back with args.text("id").
constexpr auto T = arg<ArgKind::text>;
// A text that the caller may leave out. It is then taken as none instead of a string, and the body
// must read it with optional_text, which can express the absence. Making a T into an OT therefore
// also means changing the accessor in the body.
constexpr auto OT = arg<ArgKind::optional_text>;
// The matching accessor, flag, returns a plain bool and has no way to report a missing argument,
// so use this where the body needs a definite answer.
constexpr auto B = arg<ArgKind::flag>;
// Keeps three cases apart for the body: true, false and not given. Choose it over B when leaving
// the argument out must not look like false.
constexpr auto OB = arg<ArgKind::optional_flag>;
// Taken as a signed 64-bit integer, wide enough for the dayStart and monthStart of the overview as
// well as for version numbers. An integer beyond that width is refused as out of range and is not
// rounded to a real.
constexpr auto W = arg<ArgKind::whole>;
// A list of strings, stored as a vector and read with texts. An empty list is still a list, so a
// body that needs at least one entry has to test for that itself.
constexpr auto L = arg<ArgKind::texts>;
// Passed on as JSON with no record name and no check attached. The body, or what it calls, has to
// examine the form of the value, as with the answers, before and operations arguments below.
constexpr auto V = arg<ArgKind::value>;
// The value taken is a Channel bound to the calling page's context, not plain data, so the body
// can go on sending to that page through it. Only browser_watch uses this kind.
constexpr auto C = arg<ArgKind::channel>;

// A record argument, read by its check.
template <ArgKind kind, bool takes_array = false>
ArgSpec record(std::string_view key, std::string_view name, RecordCheck check) {
  // The check arrives by value and is moved on, which spares a second copy of the std::function.
  // The array form is a template parameter, not a call argument, so the aliases below can fix it
  // and their rows all have the same three parts: key, record name and check.
  return {key, kind, name, std::move(check), takes_array};
}
// Leaves takes_array at false, so this record is not offered in the array form. The name is the
// record's type name for error texts and is separate from the key: the row of thread_start has key
// "new" and name "NewThread".
constexpr auto R = record<ArgKind::record>;
// A record that may also come as an array of its fields in order.
constexpr auto RA = record<ArgKind::record, true>;
// An absent or null record is taken as a JSON null, so the body reads it with json and must handle
// null before looking for fields. The two report commands show the difference: both use
// check_filter, but artifact_report may be called without a filter while artifact_report_workspace
// uses R and needs one.
constexpr auto OR = record<ArgKind::optional_record>;

// The mode column of the table. Choose it by what the body does: one that may block for long, on
// the cloud for instance, belongs under async.
constexpr Runs S = Runs::sync;
// All the cloud account bodies carry this mode because they wait for the cloud's answer before
// they return.
constexpr Runs A = Runs::async;
// For bodies that take no managed value. This vector and the next are built while this file's
// globals are initialised, and build_table copies them into the rows. command_table must therefore
// not be called first from another file's global initialiser, where they might not exist yet.
const std::vector<Managed> none;
// Needed in the row of a body that uses inv.app. workspaces_overview, for one, dereferences
// inv.app->db without a test, so its row has to keep this list.
const std::vector<Managed> app{Managed::app};

// Builds the rows, each with the command's name, mode, managed values, argument specs and body.
// The using directive lets a row name its body without a qualifier, which is why the string and
// the function look alike. The compiler does not compare the two, so a misspelt string still
// builds and leaves the command reachable only under the wrong name. A new command needs a
// declaration in commands.h, a body and a row here.
std::vector<CommandSpec> build_table() {
  using namespace commands;
  // These lists are local because few rows share them; each row takes its own copy, so they may
  // end with this function.
  const std::vector<Managed> updates{Managed::updates};
  // For update_restart alone, which takes the application's state besides the updater. The other
  // updates rows do without it.
  const std::vector<Managed> updates_app{Managed::updates, Managed::app};
  const std::vector<Managed> voice{Managed::voice};
  // Only models_list takes this; providers_list, though related, takes no managed value.
  const std::vector<Managed> catalog{Managed::catalog};

  // Keys and kinds form a contract with the bodies that the compiler cannot check: a body asks for
  // each argument by the same key and with the accessor of its kind. For thread_diff, a call with
  // only id and path yields two strings and two nones, so the body reads base and repository with
  // optional_text. The bounds rows share one check, but those of ux_embed_open and ux_embed_resize
  // use RA, so check_bounds_record must accept the array form as well as the object.
  return {
      // Application core.
      {"desktop_quit", S, none, {}, desktop_quit},
      {"desktop_focus_webview", A, none, {OB("explicit")}, desktop_focus_webview},
      {"open_url", S, none, {T("url")}, open_url},
      {"e2e_report", S, none, {T("report")}, e2e_report},
      {"update_status", S, updates, {}, update_status},
      {"update_check", A, none, {}, update_check},
      {"update_restart", S, updates_app, {}, update_restart},
      {"update_cancel_restart", S, updates, {}, update_cancel_restart},

      // Local store.
      {"projects_list", S, app, {}, projects_list},
      {"project_add", S, app, {T("path")}, project_add},
      {"project_remove", S, app, {T("id")}, project_remove},
      {"schedules_list", S, app, {}, schedules_list},
      {"schedule_create", S, app, {R("input", "Input", check_schedule_input)}, schedule_create},
      {"schedule_enable", S, app, {T("id"), B("enabled")}, schedule_enable},
      {"schedule_delete", S, app, {T("id")}, schedule_delete},

      // Agent threads and runs.
      {"providers_list", S, none, {}, providers_list},
      {"threads_list", S, app, {}, threads_list},
      {"threads_archived", S, app, {}, threads_archived},
      {"thread_items", S, app, {T("id")}, thread_items},
      {"thread_start", A, app, {R("new", "NewThread", check_new_thread)}, thread_start},
      {"thread_send", A, app, {T("id"), T("text")}, thread_send},
      {"thread_stop", S, app, {T("id")}, thread_stop},
      {"thread_configure",
       S,
       app,
       {T("id"), T("model"), T("access"), OT("effort")},
       thread_configure},
      {"thread_rename", S, app, {T("id"), T("title")}, thread_rename},
      {"thread_read", S, app, {T("id")}, thread_read},
      {"thread_archive", S, app, {T("id"), B("archived")}, thread_archive},
      {"thread_delete", S, app, {T("id"), B("removeWorktree")}, thread_delete},
      {"thread_open_folder", S, app, {T("id")}, thread_open_folder},
      {"thread_page_mode", S, app, {T("id"), T("mode")}, thread_page_mode},
      {"notify_muted", S, app, {L("projects")}, notify_muted},
      {"threads_search", S, app, {T("query")}, threads_search},
      {"terminal_run", A, app, {T("id"), T("command")}, terminal_run},
      {"models_list", A, catalog, {T("provider"), OB("refresh")}, models_list},

      // Agent tool server and approvals.
      {"approval_answer",
       S,
       app,
       {T("requestId"), B("allow"), B("always"), OT("reason")},
       approval_answer},
      {"approval_answer_question",
       S,
       app,
       {T("requestId"), V("answers")},
       approval_answer_question},
      {"approvals_waiting", S, app, {}, approvals_waiting},

      // Git, worktrees and namespaces.
      {"project_git", S, app, {T("id")}, project_git},
      {"git_user_name", S, none, {}, git_user_name},
      {"thread_repositories", A, app, {T("id")}, thread_repositories},
      {"thread_changes", A, app, {T("id"), OT("base"), OT("repository")}, thread_changes},
      {"thread_diff", A, app, {T("id"), T("path"), OT("base"), OT("repository")}, thread_diff},
      {"thread_files", A, app, {T("id"), T("query")}, thread_files},
      {"thread_commit", A, app, {T("id"), T("message"), OT("repository")}, thread_commit},
      {"thread_publish_state", A, app, {T("id"), OT("repository")}, thread_publish_state},
      {"thread_push", A, app, {T("id"), OT("repository")}, thread_push},
      {"thread_merge_request", A, app, {T("id"), OT("repository")}, thread_merge_request},

      // Cloud connection, workspaces and repositories.
      {"pelko_status", A, none, {}, pelko_status},
      {"pelko_login_start", A, none, {}, pelko_login_start},
      {"pelko_login_poll", A, none, {T("deviceCode")}, pelko_login_poll},
      {"pelko_logout", S, none, {}, pelko_logout},
      {"pelko_layout", A, none, {}, pelko_layout},
      {"pelko_page_url", A, none, {T("project"), T("initiative")}, pelko_page_url},
      {"pelko_dashboard_url", A, none, {T("section")}, pelko_dashboard_url},
      {"pelko_plan", A, none, {T("project")}, pelko_plan},
      {"pelko_work_items", A, none, {T("project"), T("initiative")}, pelko_work_items},
      {"projects_pelko", A, app, {}, projects_pelko},
      {"workspaces_overview", A, app, {W("dayStart"), W("monthStart")}, workspaces_overview},
      {"workspace_members", A, none, {}, workspace_members},
      {"repo_inspect", A, app, {T("path")}, repo_inspect},
      {"repo_link", A, app, {T("path"), T("workspace"), T("project")}, repo_link},
      {"pelko_repositories", A, app, {T("project")}, pelko_repositories},
      {"pelko_workspace_repositories", A, app, {T("workspace")}, pelko_workspace_repositories},
      {"pelko_clone", A, app, {T("path"), OT("workspace"), OT("project")}, pelko_clone},
      {"launched_work", S, app, {}, launched_work},
      {"launched_work_set", S, app, {T("mode")}, launched_work_set},
      {"asks_for_me", A, none, {}, asks_for_me},
      {"ask_answer", A, none, {T("id"), T("answer"), T("kind")}, ask_answer},
      {"ask_withdraw", A, none, {T("id")}, ask_withdraw},
      {"workspace_plugins", A, none, {}, workspace_plugins},
      {"workspace_plugins_of", A, none, {T("workspace")}, workspace_plugins_of},
      {"workspace_plugin_request",
       A,
       none,
       {R("ask", "Ask", check_plugin_ask)},
       workspace_plugin_request},
      {"document_sharing", A, none, {T("id")}, document_sharing},

      // Personas, subagents, skills and plug-ins.
      {"personas_list", S, app, {}, personas_list},
      {"persona_save", S, app, {R("persona", "PersonaInput", check_persona_input)}, persona_save},
      {"persona_delete", S, app, {T("id")}, persona_delete},
      {"persona_set_default", S, app, {T("id")}, persona_set_default},
      {"persona_import", S, app, {T("path")}, persona_import},
      {"subagents_list", S, app, {T("personaId")}, subagents_list},
      {"subagent_save", S, app, {R("input", "SubAgentInput", check_subagent_input)}, subagent_save},
      {"subagent_delete", S, app, {T("id")}, subagent_delete},
      {"subagent_calls", S, app, {T("personaId")}, subagent_calls},
      {"skills_installed", S, app, {}, skills_installed},
      {"skills_extras", S, none, {}, skills_extras},
      {"skills_review", A, none, {T("from")}, skills_review},
      {"skills_install",
       S,
       app,
       {T("dir"), T("name"), T("scope"), OT("projectId"), L("agents"), OT("from")},
       skills_install},
      {"skills_uninstall", S, app, {T("dir")}, skills_uninstall},
      {"skills_check_update", A, none, {T("dir")}, skills_check_update},
      {"skills_apply_update", S, app, {T("dir"), T("newer")}, skills_apply_update},
      {"plugins_browse", S, none, {}, plugins_browse},
      {"plugins_review", A, none, {T("marketplace"), T("name")}, plugins_review},
      {"plugins_install",
       A,
       app,
       {T("marketplace"), T("name"), T("scope"), OT("projectId")},
       plugins_install},
      {"plugins_update", A, none, {T("marketplace"), T("name")}, plugins_update},
      {"plugins_set_enabled", A, none, {T("marketplace"), T("name"), B("on")}, plugins_set_enabled},

      // Agent browser.
      {"browser_mount",
       A,
       app,
       {T("id"), T("instance"), R("bounds", "Bounds", check_bounds_record), B("visible")},
       browser_mount},
      {"browser_unmount", A, app, {T("id"), T("instance")}, browser_unmount},
      {"browser_watch", S, app, {T("id"), T("subscription"), C("onState")}, browser_watch},
      {"browser_unwatch", S, app, {T("subscription")}, browser_unwatch},
      {"browser_person_open", A, app, {T("id"), T("url")}, browser_person_open},
      {"browser_person_tab", A, app, {T("id"), T("target")}, browser_person_tab},
      {"browser_person_nav", A, app, {T("id"), T("to")}, browser_person_nav},
      {"browser_take_over", A, app, {T("id"), B("on")}, browser_take_over},
      {"browser_pop_out", A, app, {T("id")}, browser_pop_out},
      {"browser_pop_in", A, app, {T("id")}, browser_pop_in},
      {"browser_close", A, app, {T("id")}, browser_close},
      {"pip_windows", S, app, {}, pip_windows},

      // Design, documents and marketing.
      {"docs_workspace", A, none, {}, docs_workspace},
      {"docs_spaces", A, none, {T("workspace")}, docs_spaces},
      {"docs_tree", A, none, {T("workspace"), T("space")}, docs_tree},
      {"docs_read", A, none, {T("workspace"), T("id")}, docs_read},
      {"docs_versions", A, none, {T("workspace"), T("id")}, docs_versions},
      {"docs_restore", A, none, {T("workspace"), T("id"), W("version")}, docs_restore},
      {"page_version_text",
       A,
       none,
       {T("kind"), T("workspace"), T("id"), W("version")},
       page_version_text},
      {"artifact_publish", A, none, {T("title"), T("markdown")}, artifact_publish},
      {"ux_tree", A, none, {T("workspace")}, ux_tree},
      {"ux_read", A, none, {T("workspace"), T("id")}, ux_read},
      {"ux_design", A, none, {T("workspace"), T("design")}, ux_design},
      {"ux_frame", A, none, {T("workspace"), T("design"), T("shape")}, ux_frame},
      {"ux_shapes", A, none, {T("workspace"), T("design"), T("frame")}, ux_shapes},
      {"ux_versions", A, none, {T("workspace"), T("design")}, ux_versions},
      {"ux_version_frames",
       A,
       none,
       {T("workspace"), T("design"), W("number"), L("frames")},
       ux_version_frames},
      {"ux_undo", A, none, {T("workspace"), T("design"), T("frame"), V("before")}, ux_undo},
      {"ux_undo_revision", A, none, {T("workspace"), T("design"), T("frame")}, ux_undo_revision},
      {"ux_undo_version",
       A,
       none,
       {T("workspace"), T("design"), W("number"), L("frames")},
       ux_undo_version},
      {"ux_comments", A, none, {T("workspace"), T("id")}, ux_comments},
      {"ux_comment",
       A,
       none,
       {T("workspace"), T("id"), T("body"), OT("selector"), T("agent")},
       ux_comment},
      {"ux_apply", A, none, {T("workspace"), T("design"), T("agent"), V("operations")}, ux_apply},
      {"pelko_presence", A, none, {T("workspace"), T("id"), T("kind")}, pelko_presence},
      {"ux_embed_open",
       A,
       none,
       {T("instance"), T("workspace"), T("design"), RA("bounds", "Bounds", check_bounds_record)},
       ux_embed_open},
      {"ux_embed_resize",
       S,
       none,
       {T("instance"), RA("bounds", "Bounds", check_bounds_record)},
       ux_embed_resize},
      {"ux_embed_visible", S, none, {T("instance"), B("visible")}, ux_embed_visible},
      {"ux_embed_close", S, none, {T("instance")}, ux_embed_close},
      {"marketing_campaigns", A, none, {T("workspace")}, marketing_campaigns},
      {"marketing_creatives", A, none, {T("workspace"), T("campaign")}, marketing_creatives},
      {"marketing_restore", A, none, {T("workspace"), T("id"), W("version")}, marketing_restore},

      // Data sources and usage reports.
      {"artifact_report", A, app, {OR("filter", "Filter", check_filter)}, artifact_report},
      {"artifact_report_workspace",
       A,
       none,
       {R("filter", "Filter", check_filter)},
       artifact_report_workspace},
      {"source_csv", A, none, {T("path")}, source_csv},
      {"source_clickhouse",
       A,
       none,
       {T("url"), T("user"), T("password"), T("query")},
       source_clickhouse},
      {"source_gitlab", A, none, {T("project"), T("since")}, source_gitlab},

      // Voice input.
      {"voice_status", S, voice, {}, voice_status},
      {"voice_start", S, voice, {}, voice_start},
      {"voice_stop", A, voice, {}, voice_stop},
      {"voice_cancel", S, voice, {}, voice_cancel},
  };
}

}  // namespace

// Hands out one shared, read-only table. The reference and pointers to its rows stay valid until
// the process ends, so callers may keep them without copying.
const std::vector<CommandSpec>& command_table() {
  // The first call builds the table, and the language makes simultaneous first calls wait for that
  // one build. The vector is allocated and never deleted, so no destructor runs at exit and code
  // that is still running then can go on reading the rows.
  static const auto* table = new std::vector<CommandSpec>(build_table());
  return *table;
}

}  // namespace pelko::app
