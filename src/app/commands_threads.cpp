// Commands over threads between and around turns, thread search, the thread terminal and the
// models list.
#include "app/commands.h"
#include "app/reply_from.h"
#include "models/model_catalog.h"
#include "terminal/terminal.h"
#include "threads/search.h"
#include "threads/threads.h"

namespace pelko::app::commands {

Reply providers_list(Invocation&) {
  return reply(threads::providers_list());
}

Reply threads_archived(Invocation& inv) {
  return from(threads::threads_archived(*inv.app->db));
}

// Model and access are sent with every call, even when just one of them changes. Effort may be
// missing and is then passed on as absent.
Reply thread_configure(Invocation& inv) {
  return from(threads::thread_configure(*inv.app->db, inv.args.text("id"), inv.args.text("model"),
                                        inv.args.text("access"), inv.args.optional_text("effort")));
}

Reply thread_rename(Invocation& inv) {
  return from(threads::thread_rename(*inv.app->db, inv.args.text("id"), inv.args.text("title")));
}

Reply thread_read(Invocation& inv) {
  return from(threads::thread_read(*inv.app->db, inv.args.text("id")));
}

// Works in both directions: `archived` true puts the thread away, false brings it back.
Reply thread_archive(Invocation& inv) {
  return from(
      threads::thread_archive(*inv.app->db, inv.args.text("id"), inv.args.flag("archived")));
}

Reply thread_delete(Invocation& inv) {
  host::Shell& shell = inv.shell;
  // The members are filled by position, so the order here must match the struct. The two lambdas
  // give the deletion its access to windows, listing their labels and closing one by label; they
  // borrow the shell, which outlives this call.
  threads::DeleteServices services{
      *inv.app->db, *inv.app->runs, *inv.app->browsers, [&shell] { return shell.window_labels(); },
      [&shell](std::string_view label) { return shell.close_window(label); }};
  return from(
      threads::thread_delete(services, inv.args.text("id"), inv.args.flag("removeWorktree")));
}

// The folder is found from the thread's id, and the shell's opener is passed in as a callback, so
// the caller never supplies a path.
Reply thread_open_folder(Invocation& inv) {
  host::Shell& shell = inv.shell;
  return from(threads::thread_open_folder(
      *inv.app->db, inv.args.text("id"),
      [&shell](const std::filesystem::path& folder) { return shell.open_path(folder); }));
}

// Takes the event channel along with the store, unlike the other thread settings here.
Reply thread_page_mode(Invocation& inv) {
  return from(threads::thread_page_mode(*inv.app->db, *inv.app->events, inv.args.text("id"),
                                        inv.args.text("mode")));
}

// Takes the list of projects in one call rather than one project at a time.
Reply notify_muted(Invocation& inv) {
  return from(threads::notify_muted(*inv.app->db, inv.args.texts("projects")));
}

Reply threads_search(Invocation& inv) {
  return from(threads::threads_search(*inv.app->db, inv.args.text("query")));
}

// The error of the reply is for a call that gave no result at all; whatever the result holds is
// serialised as a success.
Reply terminal_run(Invocation& inv) {
  auto result = terminal::terminal_run(*inv.app->db, inv.args.text("id"), inv.args.text("command"));
  if (!result) return std::unexpected(result.error());
  return reply(terminal::serialize_terminal_result(*result));
}

Reply models_list(Invocation& inv) {
  // A call without `refresh` counts as false.
  bool refresh = inv.args.optional_flag("refresh").value_or(false);
  // `inv.catalog` is set only when the command's table entry names `Managed::catalog`; without
  // that entry it would be null here.
  auto models = models::list_models(*inv.catalog, inv.args.text("provider"), refresh);
  if (!models) return std::unexpected(models.error());
  return reply(models::serialize_model_choices(*models));
}

}  // namespace pelko::app::commands
