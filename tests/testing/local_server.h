#pragma once
// A real HTTP server on 127.0.0.1 and a free port, for the life of the object.
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace mavrel::testing {

class LocalServer {
 public:
  LocalServer() = default;
  ~LocalServer() { stop(); }
  // Add routes on `srv` first, then start.
  void start() {
    port_ = srv.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv.listen_after_bind(); });
    while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void stop() {
    if (thread_.joinable()) {
      srv.stop();
      thread_.join();
    }
  }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  httplib::Server srv;

 private:
  int port_ = 0;
  std::thread thread_;
};

}  // namespace mavrel::testing
