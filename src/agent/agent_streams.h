#pragma once
// The two small tasks that serve an agent program's standard input and standard error while the
// run driver reads its standard output.
#include <string>
#include <string_view>

namespace pelko::agent {

inline constexpr std::size_t kStderrTailChars = 2000;

// Writes all of `prompt` to the descriptor (blocking while the pipe is full), then closes it,
// which tells the program the prompt is complete. Takes ownership of the descriptor. A write
// failure (the program already gone) is dropped, and never raises SIGPIPE.
void write_agent_prompt(int stdin_fd, std::string_view prompt);

// Reads the descriptor to its end and closes it; gives stderr_tail of what was read. A read
// failure keeps what was read. A negative descriptor gives "".
std::string collect_agent_stderr(int stderr_fd);

// The bytes as UTF-8 (invalid sequences replaced), trimmed, cut to their last 2000 characters.
std::string stderr_tail(std::string_view bytes);

}  // namespace pelko::agent
