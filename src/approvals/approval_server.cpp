#include "approvals/approval_server.h"

namespace pelko::approvals {

std::expected<ApprovalServerPtr, std::string> start_approval_server(
    std::shared_ptr<db::Database>, std::shared_ptr<runs::RunEventSink>,
    std::shared_ptr<browser::BrowserRegistry>) {
  return std::unexpected(std::string("The approval server could not start: not built yet"));
}

}  // namespace pelko::approvals
