// The thread view's merge-request lookup: the folder's branch and origin from git, then the open
// merge request on the code host. Both halves block, so they run on the blocking pool.
#include "app/commands.h"
#include "git/merge_request.h"
#include "platform/tasks.h"
#include "sources/merge_request.h"

namespace pelko::app::commands {

Reply thread_merge_request(Invocation& inv) {
  auto folder = thread_git_folder(inv);
  if (!folder) return std::unexpected(std::move(folder.error()));
  auto found = tasks::spawn_blocking([folder = *folder] {
                 auto [branch, origin] = git::merge_request_origin_task(folder);
                 return sources::find_merge_request(branch, origin);
               }).get();
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::unexpected(std::move(found->error()));
  if (!**found) return reply_null();
  return reply(git::merge_request_json(***found));
}

}  // namespace pelko::app::commands
