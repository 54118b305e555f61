#pragma once
// A stand-in for the `claude` program that streams a fixed turn: text deltas, with a tool call, its
// result and a message of text every 20 lines, and the result line last. As a turn it writes the
// lines of a file, all at once or in chunks with a pause after each; asked anything else it ends at
// once.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

namespace pelko::testing {

// The turn's `lines` lines (at least 3); without `messages`, every 20th line after the tool result
// is one more text delta in place of a message of text.
inline std::string scripted_turn_lines(int lines, bool messages = true) {
  std::string out;
  out.reserve(static_cast<std::size_t>(lines) * 160);
  out += R"({"type":"system","subtype":"init","session_id":"scripted-session"})"
         "\n";
  for (int i = 1; i < lines - 1; ++i) {
    if (i % 20 == 0) {
      out += fmt::format(
          R"({{"type":"assistant","message":{{"content":[{{"type":"tool_use","id":"tu{}","name":"Bash","input":{{"command":"ls -la src/{}","description":"List"}}}}]}},"parent_tool_use_id":null}})"
          "\n",
          i, i);
    } else if (i % 20 == 1 && i > 1) {
      out += fmt::format(
          R"({{"type":"user","message":{{"content":[{{"type":"tool_result","tool_use_id":"tu{}","content":"total 8\ndrwxr-xr-x 2 me me 4096 a\n-rw-r--r-- 1 me me 12 b{}","is_error":false}}]}}}})"
          "\n",
          i - 1, i - 1);
    } else if (messages && i % 20 == 19) {
      out += fmt::format(
          R"({{"type":"assistant","message":{{"content":[{{"type":"text","text":"Part {} of the answer, as it's \\\"said\\\"."}}]}},"parent_tool_use_id":null}})"
          "\n",
          i / 20);
    } else {
      out += fmt::format(
          R"({{"type":"stream_event","event":{{"type":"content_block_delta","index":0,"delta":{{"type":"text_delta","text":"word {} of a long answer "}}}},"parent_tool_use_id":null}})"
          "\n",
          i);
    }
  }
  out +=
      R"({"type":"result","subtype":"success","is_error":false,"total_cost_usd":1.5,"duration_ms":9,"usage":{"input_tokens":100,"output_tokens":200}})"
      "\n";
  return out;
}

// How many of the turn's lines are text deltas.
inline int scripted_turn_deltas(int lines) {
  int deltas = 0;
  for (int i = 1; i < lines - 1; ++i) {
    if (i % 20 != 0 && i % 20 != 19 && !(i % 20 == 1 && i > 1)) ++deltas;
  }
  return deltas;
}

// Writes the program into `folder` ("claude") with the turn's lines beside it, and gives its
// path. With `chunk` > 0 the turn goes `chunk` lines at a time, `pause` seconds apart. A turn
// writes its process id to "agent.pid" in `folder`.
inline std::filesystem::path write_scripted_claude(const std::filesystem::path& folder, int lines,
                                                   int chunk = 0, double pause = 0) {
  std::filesystem::create_directories(folder);
  const std::filesystem::path data = folder / "turn.jsonl";
  std::ofstream(data, std::ios::binary) << scripted_turn_lines(lines);
  std::string turn = chunk > 0 ? fmt::format(
                                     "  n=0\n  while [ \"$n\" -lt {} ]; do\n"
                                     "    tail -n +$((n + 1)) '{}' | head -n {}\n"
                                     "    n=$((n + {}))\n    sleep {}\n  done\n  exit 0\n",
                                     lines, data.string(), chunk, chunk, pause)
                               : fmt::format("  exec cat '{}'\n", data.string());
  const std::filesystem::path program = folder / "claude";
  std::ofstream(program) << "#!/bin/sh\n"
                         << "case \" $* \" in\n*\" --include-partial-messages \"*)\n"
                         << "  echo $$ > '" << (folder / "agent.pid").string() << "'\n"
                         << turn << "  ;;\nesac\nexit 1\n";
  ::chmod(program.c_str(), 0755);
  return program;
}

}  // namespace pelko::testing
