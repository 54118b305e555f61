#pragma once
// A walk over a list of texts that gives, in order, the entries that stay once cleaned up.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelko::personas {

class KeptTexts {
 public:
  // The entry as it stays, or nothing when it is skipped.
  using Keep = std::optional<std::string> (*)(std::string_view entry);

  KeptTexts(const std::vector<std::string>& entries, Keep keep) : entries_(&entries), keep_(keep) {}

  // The next entry that stays, or nothing at the end of the list.
  std::optional<std::string> next() {
    while (at_ < entries_->size()) {
      if (auto kept = keep_((*entries_)[at_++])) return kept;
    }
    return std::nullopt;
  }

  // The entries that stay from here on, in order, at most `limit` of them.
  std::vector<std::string> collect(std::size_t limit) {
    std::vector<std::string> out;
    while (out.size() < limit) {
      auto kept = next();
      if (!kept) break;
      out.push_back(std::move(*kept));
    }
    return out;
  }

 private:
  const std::vector<std::string>* entries_;
  Keep keep_;
  std::size_t at_ = 0;
};

}  // namespace pelko::personas
