#include "app/commands_skills.h"

#include "app/app.h"
#include "platform/tasks.h"
#include "skills/skill_files.h"
#include "skills/skill_homes.h"
#include "skills/skill_install.h"
#include "skills/skill_review.h"

namespace pelko::app::commands {

namespace {

// Runs `fn` on the blocking pool and waits; a task that ended abnormally gives its text.
template <typename F>
auto on_blocking(F fn) -> std::invoke_result_t<F> {
  auto done = tasks::spawn_blocking(std::move(fn)).get();
  if (!done) return std::unexpected(std::move(done.error()));
  return std::move(*done);
}

}  // namespace

Reply skills_installed(Invocation& inv) {
  return reply(skills::installed_skills_json(*inv.app->db));
}

Reply skills_review(Invocation& inv) {
  auto review = on_blocking(
      [from = inv.args.text("from")]() -> std::expected<skills::SkillReview, std::string> {
        return skills::fetch_skill(from, skills::skill_scratch_dir());
      });
  if (!review) return std::unexpected(std::move(review.error()));
  return reply(skills::to_json(*review));
}

Reply skills_install(Invocation& inv) {
  auto installed =
      skills::install_skill(*inv.app->db, inv.args.text("dir"), inv.args.text("name"),
                            inv.args.text("scope"), inv.args.optional_text("projectId"),
                            inv.args.texts("agents"), inv.args.optional_text("from"));
  if (!installed) return std::unexpected(std::move(installed.error()));
  return reply(skills::text_array(*installed));
}

Reply skills_uninstall(Invocation& inv) {
  auto removed = skills::uninstall_skill(*inv.app->db, inv.args.text("dir"));
  if (!removed) return std::unexpected(std::move(removed.error()));
  return reply_null();
}

Reply skills_check_update(Invocation& inv) {
  using Check = std::expected<std::optional<skills::SkillUpdateCheck>, std::string>;
  auto check = on_blocking([dir = inv.args.text("dir")]() -> Check {
    return skills::check_skill_update(dir, skills::skill_scratch_dir());
  });
  if (!check) return std::unexpected(std::move(check.error()));
  if (!*check) return reply_null();
  return reply(skills::to_json(**check));
}

Reply skills_apply_update(Invocation& inv) {
  auto applied =
      skills::apply_skill_update(*inv.app->db, inv.args.text("dir"), inv.args.text("newer"));
  if (!applied) return std::unexpected(std::move(applied.error()));
  return reply_null();
}

}  // namespace pelko::app::commands
