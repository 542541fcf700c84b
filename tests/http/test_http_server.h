#pragma once
// A cpp-httplib server on 127.0.0.1 and a free port, running on its own thread
// for the life of the object. Handlers that must block (slow responses) wait
// on `hold()`, which the destructor releases so the server can stop.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace mavrel::testing {

class TestHTTPServer {
 public:
  TestHTTPServer() {
    port_ = server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test server");
    // One request per connection: a kept-alive connection would hold stop() for the keep-alive timeout.
    server.set_keep_alive_max_count(1);
  }
  ~TestHTTPServer() { stop(); }
  TestHTTPServer(const TestHTTPServer&) = delete;
  TestHTTPServer& operator=(const TestHTTPServer&) = delete;

  // Starts serving; register the routes on `server` first.
  void start() {
    thread_ = std::thread([this] { server.listen_after_bind(); });
  }
  void stop() {
    // Only a running server closes its listening socket on stop().
    if (!thread_.joinable() && !stopped_) start();
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable() && !stopped_) {
      stopped_ = true;
      // stop() only acts on a running server; the listener may not have begun yet.
      for (int i = 0; i < 5000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      server.stop();
      thread_.join();
    }
  }

  // Blocks a handler until the server stops or `limit` passes; true when released.
  bool hold(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return released_; });
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopped_ = false;
};

}  // namespace mavrel::testing
