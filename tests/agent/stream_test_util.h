/*
 * Turns recorded agent output into events and events into readable text. A file is read into
 * lines, each line that parses as JSON goes through a parser the caller supplies, and the
 * resulting events join one flat list in line order. A single text form per event serves both the
 * tests and GoogleTest's failure messages.
 */
#pragma once
// Reading recorded agent output and printing events, for the stream reader tests.
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "agent/agent_event.h"
#include "platform/json.h"

namespace pelko::agent {

// std::visit compiles only if V accepts every alternative of the event variant, so a new event
// kind needs an overload here. Free text goes through dump, which puts it in quotes and escapes
// line breaks, keeping an event on one line.
inline std::string describe(const AgentEvent& e) {
  struct V {
    std::string operator()(const SessionStarted& s) { return "SessionStarted " + s.session_id; }
    std::string operator()(const TextDelta& d) { return "TextDelta " + dump(Json(d.text)); }
    std::string operator()(const NewItem& i) { return "NewItem " + i.kind + " " + dump(i.data); }
    std::string operator()(const ToolCall& c) {
      return "ToolCall " + c.tool_id + " " + c.name +
             " out=" + (c.output ? dump(Json(*c.output)) : "none") + " in=" + dump(c.input) +
             (c.is_error ? " error" : "") + (c.finished ? " finished" : "");
    }
    std::string operator()(const ToolResult& r) {
      return "ToolResult " + r.tool_id + " " + dump(Json(r.output)) +
             " usage=" + (r.usage ? dump(*r.usage) : "none") + (r.is_error ? " error" : "");
    }
    std::string operator()(const Usage& u) {
      return "Usage " + std::to_string(u.cost_usd) + " " + std::to_string(u.tokens_in) + " " +
             std::to_string(u.tokens_out);
    }
    std::string operator()(const TurnResult& t) {
      return "TurnResult " +
             (t.duration_ms ? std::to_string(*t.duration_ms) : std::string("none")) + " " +
             (t.text ? dump(Json(*t.text)) : "none") + (t.is_error ? " error" : "");
    }
  };
  return std::visit(V{}, e);
}

// GoogleTest finds PrintTo through the namespace of the event types, so it has to stay in this
// one.
inline void PrintTo(const AgentEvent& e, std::ostream* os) {
  *os << describe(e);
}

// The lines of a file of recorded output.
inline std::vector<std::string> recorded_lines(const std::string& name) {
  // A file that cannot be opened gives an empty list, not an error.
  std::ifstream in(std::string(PELKO_AGENT_RECORDED) + "/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every event of every line, through `parse`.
template <typename Parse>
AgentEvents events_of_lines(const std::vector<std::string>& lines, Parse parse) {
  AgentEvents out;
  for (const auto& line : lines) {
    auto json = parse_json(line);
    // Lines that are not JSON are skipped, so an event's position says nothing about its line
    // number.
    if (!json) continue;
    for (auto& e : parse(*json)) out.push_back(std::move(e));
  }
  return out;
}

}  // namespace pelko::agent
