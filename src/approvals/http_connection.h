#pragma once
// One connection of the loopback HTTP server: request heads and bodies read from where its bytes
// come from, replies written back. The server's receive loop and its connection threads share it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "approvals/http_server.h"

namespace pelko::approvals {

using Clock = std::chrono::steady_clock;

// The response's bytes: status line, headers, and the body unless the request was HEAD.
std::string format_reply(const HttpReply& reply, bool close, bool http10, bool with_body);

// Whether the bytes hold a whole request head, or more than one may be.
bool head_complete(std::string_view bytes, std::size_t max_head_bytes);

// A connection served until it ended, or until it waits for a request that is not all there yet.
struct Served {
  bool open = false;     // it waits: it goes back to the receive loop
  std::string received;  // the bytes of the next request so far
};

// Serves the requests of a connected socket (borrowed) whose first request's head is in
// `received`, its first byte at `first_byte`; `vouch` runs when the handler vouches for the caller.
Served serve_socket(int socket, std::function<void()> vouch, const HttpLimits& limits,
                    std::string received, std::optional<Clock::time_point> first_byte,
                    const HttpHandler& handler);

}  // namespace pelko::approvals
