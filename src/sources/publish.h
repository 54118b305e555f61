#pragma once
// Publishing a report as a document in the first document space of the person's workspace.
#include <expected>
#include <string>
#include <string_view>

#include "platform/json.h"

namespace pelko::sources {

// clang-format off
inline constexpr const char* kPublishAgent = "Pelko Desktop";
inline constexpr const char* kNoDocumentSpace = "This workspace has no document space to publish to.";
inline constexpr const char* kUnreadableSavedDocument = "Pelko sent a saved document this app cannot read.";
// clang-format on

// The cloud's answer to list_doc_spaces, unchanged (the documents' own call, on the cloud).
std::expected<Json, std::string> fetch_doc_spaces(std::string_view workspace);

// save_document's answer with "workspace" set to the slug. Blocks on three cloud calls.
std::expected<Json, std::string> artifact_publish(std::string_view title,
                                                  std::string_view markdown);

}  // namespace pelko::sources
