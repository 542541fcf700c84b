#pragma once
// A scripted sync API on 127.0.0.1: each path answers from its script in
// order, then with its default reply; every request is recorded.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "testing/local_server.h"
#include "testing/temp_dir.h"

namespace mavrel::testing {

struct Reply {
  int status = 200;
  std::string body;
  httplib::Headers headers;
  std::chrono::milliseconds delay{0};  // held before answering
  // JSON is compressed for clients that accept it; an opaque type is sent as is.
  std::string contentType = "application/json";
};

struct Seen {
  std::string method, path, body;
  httplib::Headers headers;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

class SyncServer {
 public:
  SyncServer() {
    defaults_["/oauth2/token"] = Reply{};  // numbered tokens, see below
    defaults_["/sync/config"] = Reply{200, "{}", {}};
    defaults_["/sync/tasks"] = Reply{204, "", {}};
    defaults_["/sync/results"] = Reply{200, "", {}};
    defaults_["/sync/heartbeat"] = Reply{200, "", {}};
    defaults_["/upload"] = Reply{200, "", {}};  // where tests point a query task's uploadUrl
    auto handler = [this](const httplib::Request& rq, httplib::Response& rs) { serve(rq, rs); };
    for (const auto& [path, reply] : defaults_) {
      srv.srv.Get(path, handler);
      srv.srv.Post(path, handler);
      srv.srv.Put(path, handler);
    }
    srv.start();
  }
  ~SyncServer() { srv.stop(); }

  // The task ledger of the agents this server serves: one per test, so that
  // tests reusing the sample task ids do not see each other's tasks as repeats.
  std::string ledgerPath() const { return ledgerDir_.file("ledger.db"); }

  // Replies served in order before the path's default.
  void script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(mu_);
    for (auto& r : replies) scripts_[path].push_back(std::move(r));
  }
  void setDefault(const std::string& path, Reply r) {
    std::lock_guard lock(mu_);
    defaults_[path] = std::move(r);
  }

  std::vector<Seen> seen(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path == path) out.push_back(s);
    return out;
  }
  size_t count(const std::string& path) const { return seen(path).size(); }

  // Waits (bounded) until `cond` holds over the recorded requests.
  bool waitUntil(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      lock.unlock();
      bool ok = cond();
      lock.lock();
      return ok;
    });
  }

  std::string url(const std::string& path = "") const { return srv.url(path); }
  config::SyncCfg cfg() const {
    config::SyncCfg c;
    c.ApiUrl = srv.url("/");
    c.ClientID = "agent-client";
    c.ClientSecret = "s3cret&value";
    c.AgentID = "agent-7";
    return c;
  }

 private:
  TempDir ledgerDir_{"ledger"};
  void serve(const httplib::Request& rq, httplib::Response& rs) {
    Reply reply;
    size_t tokenNo = 0;
    {
      std::lock_guard lock(mu_);
      seen_.push_back({rq.method, rq.path, rq.body, rq.headers});
      auto& q = scripts_[rq.path];
      if (!q.empty()) {
        reply = std::move(q.front());
        q.pop_front();
      } else {
        reply = defaults_[rq.path];
        if (rq.path == "/oauth2/token" && reply.body.empty()) {
          tokenNo = ++tokensIssued_;
        }
      }
    }
    cv_.notify_all();
    if (reply.delay.count() > 0) srv.hold(reply.delay);
    if (tokenNo > 0) {
      reply.body = R"({"access_token":"tok-)" + std::to_string(tokenNo) + R"(","token_type":"Bearer","expires_in":3600})";
    }
    rs.status = reply.status;
    for (const auto& [k, v] : reply.headers) rs.set_header(k, v);
    if (!reply.body.empty()) rs.set_content(reply.body, reply.contentType.c_str());
  }

  LocalServer srv;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, std::deque<Reply>> scripts_;
  std::map<std::string, Reply> defaults_;
  std::vector<Seen> seen_;
  size_t tokensIssued_ = 0;
};

}  // namespace mavrel::testing
