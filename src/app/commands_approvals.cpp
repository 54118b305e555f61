// Commands of the local MCP endpoint: answering a waiting request and listing the threads whose
// agent waits for the person.
#include "app/commands.h"
#include "approvals/approval_server.h"

namespace pelko::app::commands {

Reply approval_answer(Invocation& inv) {
  auto server = inv.app->runs->approval_server();
  if (!server) return std::unexpected(std::string(approvals::kNotAvailable));
  return from(approvals::answer_approval(*server, inv.args.text("requestId"),
                                         inv.args.flag("allow"), inv.args.flag("always"),
                                         inv.args.optional_text("reason").value_or("")));
}

Reply approval_answer_question(Invocation& inv) {
  auto server = inv.app->runs->approval_server();
  if (!server) return std::unexpected(std::string(approvals::kNotAvailable));
  return from(
      approvals::answer_question(*server, inv.args.text("requestId"), inv.args.json("answers")));
}

Reply approvals_waiting(Invocation& inv) {
  Json ids = Json::array();
  if (auto server = inv.app->runs->approval_server()) {
    for (auto& id : approvals::list_waiting_threads(*server->pending)) ids.push_back(std::move(id));
  }
  return reply(ids);
}

}  // namespace pelko::app::commands
