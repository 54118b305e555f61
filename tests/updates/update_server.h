#pragma once
// A loopback update server: serves a manifest at /latest.json and a package at /pkg, the package
// in pieces with a pause between them, with or without a Content-Length, cut short or refused
// with a status, as the test sets it up. Counts the requests it got.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "support/wait.h"

namespace pelko::testing {

struct PackageServing {
  std::string body;
  std::size_t piece = 1 << 16;                // bytes a piece
  std::chrono::milliseconds pause{0};         // before every piece but the first
  bool announce_length = true;                // Content-Length; otherwise chunked
  std::size_t cut_after = std::string::npos;  // close the connection after this many bytes
  int status = 200;
};

class UpdateServer {
 public:
  UpdateServer() {
    server_.Get("/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      ++manifest_requests_;
      std::lock_guard lock(mutex_);
      last_manifest_target_ = req.target;
      res.status = manifest_status_;
      res.set_content(manifest_, "application/json");
    });
    server_.Get("/pkg", [this](const httplib::Request&, httplib::Response& res) {
      ++package_requests_;
      PackageServing p;
      {
        std::lock_guard lock(mutex_);
        p = package_;
      }
      res.status = p.status;
      if (p.status != 200) {
        res.set_content("refused", "text/plain");
        return;
      }
      auto send = [p](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= p.cut_after) return false;
        // The pace of a slow download, which the test asks for.
        if (offset > 0 && p.pause.count() > 0) std::this_thread::sleep_for(p.pause);
        std::size_t n = std::min(p.piece, p.body.size() - offset);
        n = std::min(n, p.cut_after - offset);
        sink.write(p.body.data() + offset, n);
        return true;
      };
      if (p.announce_length) {
        res.set_content_provider(p.body.size(), "application/octet-stream",
                                 [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   return send(offset, sink);
                                 });
      } else {
        auto body_size = p.body.size();
        res.set_chunked_content_provider(
            "application/octet-stream",
            [send, body_size](std::size_t offset, httplib::DataSink& sink) {
              if (offset >= body_size) {
                sink.done();
                return true;
              }
              return send(offset, sink);
            });
      }
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // A stop before the accept loop runs would be missed.
    pelko::testing::wait_for(
        std::chrono::seconds(10), [this] { return server_.is_running(); },
        std::chrono::milliseconds(1));
  }
  ~UpdateServer() {
    server_.stop();
    thread_.join();
  }
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string manifest_url() const { return url("/latest.json"); }

  void set_manifest(std::string body, int status = 200) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(body);
    manifest_status_ = status;
  }
  void set_package(PackageServing p) {
    std::lock_guard lock(mutex_);
    package_ = std::move(p);
  }
  int manifest_requests() const { return manifest_requests_; }
  int package_requests() const { return package_requests_; }
  std::string last_manifest_target() {
    std::lock_guard lock(mutex_);
    return last_manifest_target_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> manifest_requests_{0};
  std::atomic<int> package_requests_{0};
  std::mutex mutex_;  // guards the fields below
  std::string manifest_ = "{}";
  int manifest_status_ = 200;
  std::string last_manifest_target_;
  PackageServing package_;
};

}  // namespace pelko::testing
