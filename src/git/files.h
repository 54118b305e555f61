#pragma once
// Finding files of a folder by a few words of their path: the files git knows there (tracked, or
// untracked and not ignored), shortest path first.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::git {

inline constexpr std::size_t kMaxListedFiles = 20;

// The query split at white space, each word lower-cased.
std::vector<std::string> query_words(std::string_view query);
// Every word occurs in the lower-cased path; no words match every path.
bool path_matches_query(const std::vector<std::string>& words, std::string_view path);
// Shorter first (in bytes), then byte order.
bool file_list_order(std::string_view a, std::string_view b);

std::expected<std::vector<std::string>, std::string> list_thread_files(std::string_view folder,
                                                                       std::string_view query);

}  // namespace pelko::git
