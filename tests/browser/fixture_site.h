/*
 * Serves the fixture folder over HTTP on a free loopback port, from a background thread, for as
 * long as the object lives.
 */
#pragma once
// The loopback site the real-browser tests load their fixture pages from.
#include <httplib.h>

#include <string>
#include <string_view>
#include <thread>

namespace pelko::browser::testing {

class FixtureSite {
 public:
  FixtureSite() {
    server_.set_mount_point("/", PELKO_FIXTURES "/browser");
    // Binding before the thread starts makes the port known once the constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FixtureSite() {
    // Ends the listen loop, without which the join would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string url(std::string_view page) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(page);
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace pelko::browser::testing
