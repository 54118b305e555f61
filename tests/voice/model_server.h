#pragma once
// A loopback server for the speech model's files: GET /m/<file> serves the file of a model folder
// (or a status set for it), GET /r/<file> redirects to /m/<file>, GET
// /loop/<file> to itself. Counts the requests per file.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "support/wait.h"
#include "voice_support.h"

namespace pelko::voice::testing {

class ModelServer {
 public:
  explicit ModelServer(std::filesystem::path folder) : folder_(std::move(folder)) {
    server_.Get("/m/(.+)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      std::chrono::milliseconds pause{0};
      {
        std::lock_guard lock(mutex_);
        if (auto d = delays_.find(name); d != delays_.end()) pause = d->second;
      }
      std::this_thread::sleep_for(pause);  // a slow server, as the test asks
      std::lock_guard lock(mutex_);
      ++requests_[name];
      if (auto s = statuses_.find(name); s != statuses_.end()) {
        res.status = s->second;
        res.set_content("refused", "text/plain");
        return;
      }
      if (auto b = bodies_.find(name); b != bodies_.end()) {
        res.set_content(b->second, "application/octet-stream");
        return;
      }
      if (!std::filesystem::exists(folder_ / name)) {
        res.status = 404;
        return;
      }
      res.set_content(read_bytes(folder_ / name), "application/octet-stream");
    });
    server_.Get("/r/(.+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/m/" + std::string(req.matches[1]), 302);
    });
    server_.Get("/loop/(.+)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("/loop/" + std::string(req.matches[1]), 302);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    pelko::testing::wait_for(
        std::chrono::seconds(10), [this] { return server_.is_running(); },
        std::chrono::milliseconds(1));
  }
  ~ModelServer() {
    server_.stop();
    thread_.join();
  }

  std::string base(const std::string& prefix = "m") const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + prefix;
  }
  void set_status(const std::string& file, int status) {
    std::lock_guard lock(mutex_);
    statuses_[file] = status;
  }
  void set_body(const std::string& file, std::string body) {
    std::lock_guard lock(mutex_);
    bodies_[file] = std::move(body);
  }
  // Answers requests for the file only after this pause.
  void set_delay(const std::string& file, std::chrono::milliseconds pause) {
    std::lock_guard lock(mutex_);
    delays_[file] = pause;
  }
  int requests(const std::string& file) {
    std::lock_guard lock(mutex_);
    return requests_[file];
  }

 private:
  std::filesystem::path folder_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;  // guards the maps below
  std::map<std::string, int> statuses_;
  std::map<std::string, std::string> bodies_;
  std::map<std::string, int> requests_;
  std::map<std::string, std::chrono::milliseconds> delays_;
};

}  // namespace pelko::voice::testing
