/*
 * Decides whether a tool call may run. request_approval goes through checks in a fixed order (the
 * question tool, design tools, limits set by the thread's page, remembered rules), and the first
 * that settles the call returns. What is left goes to wait_for_person, which blocks until there is
 * an outcome. permission_reply turns that outcome into JSON, and always_rule_key builds the key by
 * which the rules are looked up.
 */
#include "approvals/permissions.h"

#include <algorithm>
#include <vector>

#include "agent/agent_text.h"
#include "approvals/design_tools.h"
#include "approvals/waiting_request.h"
#include "db/store.h"
#include "db/thread_events.h"
#include "platform/text.h"
#include "platform/uuid.h"

namespace pelko::approvals {

namespace {

constexpr std::string_view kLocalPrefix = "mcp__pelko-desktop__";
constexpr std::string_view kLocalUxPrefix = "mcp__pelko-desktop__ux_";
constexpr std::string_view kCloudPrefix = "mcp__pelko__";

// Whether the thread's page lets it call the cloud tool; the refusal otherwise.
std::expected<void, std::string> check_page_tool(const db::Thread& thread, std::string_view tool) {
  // The local prefix goes on with '-' where this one has '_', so local tools never match it and
  // pass here.
  if (!tool.starts_with(kCloudPrefix)) return {};
  std::string_view rest = tool.substr(kCloudPrefix.size());
  if (rest.empty()) return {};
  auto forbidden = agent::page_disallowed_tools(thread.origin);
  if (std::find(forbidden.begin(), forbidden.end(), rest) == forbidden.end()) return {};
  // Tested before the page mode, so a forbidden gate call gets the gate's own message in comment
  // and suggest mode alike.
  if (rest == "review_initiative_gate") return std::unexpected(kGateRefused);
  if (thread.origin && json_text(*thread.origin, "pageMode") == "comment")
    return std::unexpected(kCommentOnly);
  return std::unexpected(kSuggestOnly);
}

// Stores the request's item, waits for its outcome and records it.
ApprovalOutcome ask_the_person(ApprovalServer& server, std::string_view thread_id,
                               const std::string& tool, const Json& input) {
  std::string request_id = new_uuid_v4();
  WaitingRequest request;
  request.request_id = request_id;
  request.data = {
      {"request_id", request_id}, {"tool", tool}, {"input", input}, {"status", "pending"}};
  request.could_not_show = kCouldNotShow;
  request.final_data = [](const ApprovalOutcome& outcome, Json data) {
    data["status"] = final_status(outcome);
    if (const auto* answers = std::get_if<Answers>(&outcome)) data["answers"] = answers->value;
    return data;
  };
  return wait_for_person(server, thread_id, std::move(request));
}

}  // namespace

bool is_question_tool(std::string_view tool) {
  return tool == "AskUserQuestion" || tool == "ask_person";
}

std::string final_status(const ApprovalOutcome& outcome) {
  if (std::holds_alternative<Allow>(outcome)) return "allowed";
  if (std::holds_alternative<Answers>(outcome)) return "answered";
  return std::get<Deny>(outcome).message.starts_with("The person") ? "refused" : "unanswered";
}

// The order matters: page limits come before the remembered rules, so an always-allow rule can't
// lift a refusal that the page checks give.
ApprovalOutcome request_approval(ApprovalServer& server, std::string_view thread_id,
                                 const Json& arguments) {
  std::string tool = json_text(arguments, "tool_name");
  Json input = json_member_or(arguments, "input", nullptr);

  // ask_person with its full prefix is let through, since running it is what puts the question.
  // Its own call back into this method uses the bare name, which fails this test and goes on to
  // the person.
  if (tool == std::string(kLocalPrefix) + "ask_person") return Allow{};

  // Design tools are settled here for good: check_design_tool allows or refuses them, and neither
  // the remembered rules nor the person is consulted.
  if (tool.starts_with(kLocalUxPrefix)) {
    auto thread = db::load_thread(*server.database, thread_id);
    if (!thread) return Deny{thread.error()};
    auto allowed =
        check_design_tool(*thread, std::string_view(tool).substr(kLocalUxPrefix.size()), input);
    if (!allowed) return Deny{allowed.error()};
    return Allow{};
  }

  if (auto thread = db::load_thread(*server.database, thread_id)) {
    if (auto allowed = check_page_tool(*thread, tool); !allowed) return Deny{allowed.error()};
    if (auto allowed = check_read_access_design_tool(*thread, tool); !allowed)
      return Deny{allowed.error()};
  }

  if (!is_question_tool(tool)) {
    // A rule belongs to one thread, as the thread id is half of its key. If the rules can't be
    // locked, the call goes to the person.
    if (auto rules = server.always_allow.lock()) {
      if ((*rules)->contains({std::string(thread_id), always_rule_key(tool, input)}))
        return Allow{};
    }
  }

  return ask_the_person(server, thread_id, tool, input);
}

std::string permission_reply(const ApprovalOutcome& outcome, const Json& input) {
  Json reply = Json::object();
  if (std::holds_alternative<Allow>(outcome)) {
    reply["behavior"] = "allow";
    reply["updatedInput"] = input;
  } else if (const auto* answers = std::get_if<Answers>(&outcome)) {
    // An input that is not an object has nowhere to put the answers: they become the input.
    Json updated = input.is_object() ? input : Json::object();
    updated["answers"] = answers->value;
    reply["behavior"] = "allow";
    reply["updatedInput"] = std::move(updated);
  } else {
    reply["behavior"] = "deny";
    reply["message"] = std::get<Deny>(outcome).message;
  }
  return dump(reply);
}

bool is_env_assignment_word(std::string_view word) {
  return word.find('=') != std::string_view::npos && !word.starts_with('-');
}

// For a tool named Bash, `CI=1 git commit -m x` loses `CI=1` and gives `Bash:git commit`, while
// `ls -la` gives `Bash:ls` because an option never becomes the second word. Without a string
// `command` the key is the tool's name alone.
std::string always_rule_key(std::string_view tool, const Json& input) {
  std::string key(tool);
  if (!input.is_object()) return key;
  auto it = input.find("command");
  if (it == input.end() || !it->is_string()) return key;
  const std::string& command = it->get_ref<const std::string&>();

  // Chains, pipes, substitutions and redirections are never remembered.
  if (command.find_first_of("\n;|&`$><") != std::string::npos) {
    // A fresh id makes the key differ from any stored one, so such a command goes to the person
    // again.
    return key + ":" + new_uuid_v4();
  }

  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t start = std::string::npos;
  while (pos < command.size()) {
    // next_char moves `pos` past the whole character, so its first byte is noted beforehand as the
    // possible end of a word.
    std::size_t at = pos;
    char32_t c = text::next_char(command, pos);
    if (text::is_white_space(c)) {
      if (start != std::string::npos) words.emplace_back(command.data() + start, at - start);
      start = std::string::npos;
    } else if (start == std::string::npos) {
      start = at;
    }
  }
  if (start != std::string::npos)
    words.emplace_back(command.data() + start, command.size() - start);
  std::erase_if(words, is_env_assignment_word);

  key += ":";
  if (words.empty()) return key;
  key += words[0];
  if (words.size() >= 2 && !words[1].starts_with('-')) {
    key += " ";
    key += words[1];
  }
  return key;
}

}  // namespace pelko::approvals
