#pragma once
// A scripted stand-in for the cloud's MCP tools: answers per tool, used in order (the last one
// repeats), and a record of every call with its argument object.
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "designs/design_commands.h"

namespace pelko::designs::testing {

class ToolScript {
 public:
  void answer(const std::string& tool, Result result) {
    answers_[tool].push_back(std::move(result));
  }

  ToolCaller caller() {
    return [this](std::string_view tool, const Json& arguments) -> Result {
      calls_.emplace_back(std::string(tool), arguments);
      auto it = answers_.find(std::string(tool));
      if (it == answers_.end() || it->second.empty())
        return std::unexpected("unscripted " + std::string(tool));
      Result r = it->second.front();
      if (it->second.size() > 1) it->second.pop_front();
      return r;
    };
  }

  const std::vector<std::pair<std::string, Json>>& calls() const { return calls_; }
  std::vector<Json> calls_of(const std::string& tool) const {
    std::vector<Json> out;
    for (const auto& [t, a] : calls_) {
      if (t == tool) out.push_back(a);
    }
    return out;
  }
  std::vector<std::string> tools() const {
    std::vector<std::string> out;
    for (const auto& [t, a] : calls_) out.push_back(t);
    return out;
  }

 private:
  std::map<std::string, std::deque<Result>> answers_;
  std::vector<std::pair<std::string, Json>> calls_;
};

}  // namespace pelko::designs::testing
