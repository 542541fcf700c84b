#pragma once
// A real HTTP server (cpp-httplib) on 127.0.0.1 and a free port, running on its
// own thread until the object ends. Register routes on `srv`, then start().
// Handlers that must block (slow answers) wait on hold(), which stop() releases
// so that the server can end.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace mavrel::testing {

class LocalServer {
 public:
  LocalServer() {
    port_ = srv.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
    // One request per connection: a kept-alive connection would hold stop() for the keep-alive timeout.
    srv.set_keep_alive_max_count(1);
  }
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      stopped_ = true;
      released_ = true;
    }
    cv_.notify_all();
    // Only a running server closes its listening socket on stop().
    start();
    srv.stop();
    thread_.join();
  }

  // Blocks a handler until the server stops or `limit` passes; true when released.
  bool hold(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return released_; });
  }

  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  httplib::Server srv;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopped_ = false;
};

}  // namespace mavrel::testing
