/*
 * Serves skills and Claude Code plug-ins: listing, review, install, update, removal and switching.
 * Reviews, update checks and plug-in changes run through `run_blocking`, with their arguments
 * copied into the job, while skill installs, removals and applied updates work on the store
 * directly. The commands that change a plug-in first look for the `claude` program and give up
 * without it; their output goes back through `claude_reply`.
 */
#include "app/commands.h"

#include "agent/agent_cli.h"
#include "app/app.h"
#include "db/store.h"
#include "platform/tasks.h"
#include "skills/extras.h"
#include "skills/plugins.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"
#include "skills/skill_install.h"
#include "skills/skill_review.h"

namespace pelko::app::commands {

Reply skills_installed(Invocation& inv) {
  return reply(skills::installed_skills_json(*inv.app->db));
}

Reply skills_review(Invocation& inv) {
  // `run_blocking` hands back the job's own result, so one check covers it, whereas
  // `spawn_blocking(...).get()` elsewhere adds a second layer for the pool.
  auto review = tasks::run_blocking(
      [from = inv.args.text("from")]() -> std::expected<skills::SkillReview, std::string> {
        return skills::fetch_skill(from, skills::skill_scratch_dir());
      });
  if (!review) return std::unexpected(std::move(review.error()));
  return reply(skills::to_json(*review));
}

// The project id and the origin `from` are optional and stay absent when not sent. The answer is
// an array of texts.
Reply skills_install(Invocation& inv) {
  auto installed =
      skills::install_skill(*inv.app->db, inv.args.text("dir"), inv.args.text("name"),
                            inv.args.text("scope"), inv.args.optional_text("projectId"),
                            inv.args.texts("agents"), inv.args.optional_text("from"));
  if (!installed) return std::unexpected(std::move(installed.error()));
  return reply(skills::text_array(*installed));
}

// Success has no value to show, so it is answered with null; the caller tells it from a failure by
// the error alone.
Reply skills_uninstall(Invocation& inv) {
  auto removed = skills::uninstall_skill(*inv.app->db, inv.args.text("dir"));
  if (!removed) return std::unexpected(std::move(removed.error()));
  return reply_null();
}

// There are three outcomes: an error, null when the check succeeded but has nothing to report, and
// otherwise the check as JSON.
Reply skills_check_update(Invocation& inv) {
  using Check = std::expected<std::optional<skills::SkillUpdateCheck>, std::string>;
  auto check = tasks::run_blocking([dir = inv.args.text("dir")]() -> Check {
    return skills::check_skill_update(dir, skills::skill_scratch_dir());
  });
  if (!check) return std::unexpected(std::move(check.error()));
  // The first dereference opens the expected value, the second in the return opens the optional,
  // so this test must stand before it.
  if (!*check) return reply_null();
  return reply(skills::to_json(**check));
}

// The folder `newer` comes from the caller; nothing is fetched here first.
Reply skills_apply_update(Invocation& inv) {
  auto applied =
      skills::apply_skill_update(*inv.app->db, inv.args.text("dir"), inv.args.text("newer"));
  if (!applied) return std::unexpected(std::move(applied.error()));
  return reply_null();
}

}  // namespace pelko::app::commands

namespace pelko::app::commands {

namespace {

using Output = std::expected<std::string, std::string>;

// The JSON string of Claude Code's words, or its error.
Reply claude_reply(Output done) {
  if (!done) return std::unexpected(std::move(done.error()));
  // Wrapping the text in `OJson` makes it a JSON string, so quotes and line breaks in the output
  // are escaped and cannot break the reply.
  return reply(OJson(*done));
}

}  // namespace

Reply skills_extras(Invocation&) {
  return reply(skills::agent_extras_json());
}

Reply plugins_browse(Invocation&) {
  return reply(skills::browse_plugins());
}

// Needs no `claude` program, unlike the commands below that change a plug-in.
Reply plugins_review(Invocation& inv) {
  auto review = tasks::run_blocking(
      [marketplace = inv.args.text("marketplace"), name = inv.args.text("name")]() {
        return skills::review_plugin(marketplace, name, skills::plugin_scratch_dir());
      });
  if (!review) return std::unexpected(std::move(review.error()));
  return reply(skills::to_json(*review));
}

Reply plugins_install(Invocation& inv) {
  // Looked up before anything else, so without the program neither the project is loaded nor a job
  // started.
  const auto program = agent::find_agent_cli("claude");
  if (!program) return std::unexpected(skills::kNoClaude);
  const std::string scope = inv.args.text("scope");
  std::optional<std::filesystem::path> project;
  const auto project_id = inv.args.optional_text("projectId");
  // The project's folder is loaded only for the scope `project` with an id. For any other scope
  // `project` stays empty, even if an id was sent.
  if (scope == "project" && project_id) {
    auto found = db::load_project(*inv.app->db, *project_id);
    if (!found) return std::unexpected(std::move(found.error()));
    project = found->path;
  }
  // All captures are copies, so the job refers to nothing in `inv`.
  return claude_reply(
      tasks::run_blocking([program = *program, marketplace = inv.args.text("marketplace"),
                           name = inv.args.text("name"), scope, project]() {
        return skills::install_plugin(program, marketplace, name, scope, project);
      }));
}

Reply plugins_update(Invocation& inv) {
  const auto program = agent::find_agent_cli("claude");
  if (!program) return std::unexpected(skills::kNoClaude);
  return claude_reply(
      tasks::run_blocking([program = *program, marketplace = inv.args.text("marketplace"),
                           name = inv.args.text("name")]() {
        return skills::update_plugin(program, marketplace, name);
      }));
}

// One command switches both ways: the flag `on` carries the wanted state, so repeating a call asks
// for the same state again rather than toggling it.
Reply plugins_set_enabled(Invocation& inv) {
  const auto program = agent::find_agent_cli("claude");
  if (!program) return std::unexpected(skills::kNoClaude);
  return claude_reply(
      tasks::run_blocking([program = *program, marketplace = inv.args.text("marketplace"),
                           name = inv.args.text("name"), on = inv.args.flag("on")]() {
        return skills::set_plugin_enabled(program, marketplace, name, on);
      }));
}

}  // namespace pelko::app::commands
