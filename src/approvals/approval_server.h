#pragma once
// The local MCP endpoint's handle as the rest of the core sees it. The endpoint itself is not built
// yet: `start_approval_server` always fails, so the approval commands answer kNotAvailable.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace pelko::db {
class Database;
}
namespace pelko::runs {
class RunEventSink;
}
namespace pelko::browser {
class BrowserRegistry;
}

namespace pelko::approvals {

inline constexpr const char* kNotAvailable = "Approvals are not available.";

struct ApprovalServer {
  std::uint16_t port = 0;
  std::string token;  // 64 lowercase hexadecimal characters
};

using ApprovalServerPtr = std::shared_ptr<ApprovalServer>;

std::expected<ApprovalServerPtr, std::string> start_approval_server(
    std::shared_ptr<db::Database> db, std::shared_ptr<runs::RunEventSink> events,
    std::shared_ptr<browser::BrowserRegistry> browsers);

}  // namespace pelko::approvals
