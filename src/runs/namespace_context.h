#pragma once
// What a turn learns of its thread's namespace before it starts: the paragraph that tells the
// agent about the namespace and its repositories, and the folders the agent may write besides
// its working folder. Building it runs git in project folders and may ask the cloud for the
// workspace layout: call it from a task.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/database.h"
#include "db/records.h"
#include "platform/json.h"

namespace pelko::runs {

struct NamespaceContext {
  std::string paragraph;
  std::vector<std::string> writable_roots;  // no two the same folder
};

// The namespace paragraph and writable folders of the thread's turn.
std::expected<NamespaceContext, std::string> namespace_context(db::Database& db,
                                                               const db::Thread& thread);

}  // namespace pelko::runs
