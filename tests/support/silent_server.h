#pragma once
// A TCP listener on the loopback interface that takes connections and never says a word: a remote
// that stalls.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include <gtest/gtest.h>

#include "platform/fd.h"

namespace pelko::testing {

class SilentServer {
 public:
  SilentServer() {
    listener_ = fd::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener_.get(), 16), 0);
    EXPECT_EQ(::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
  }
  std::uint16_t port() const { return port_; }

 private:
  fd::Fd listener_;  // the system completes connections in the backlog; nothing reads them
  std::uint16_t port_ = 0;
};

}  // namespace pelko::testing
