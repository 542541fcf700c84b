// devcloud: a small local implementation of the cloud's sync API on 127.0.0.1.
//
//   POST /oauth2/token        client-credentials grant, checked against --client-id/--client-secret
//   GET  /sync/config         {"pollIntervalSeconds", "heartbeatIntervalSeconds"}
//   GET  /sync/tasks          each task of --tasks once, then 204
//   POST /sync/results        appended as one JSON line to --results and printed
//   POST /sync/heartbeat      counted (printed with --verbose)
//   PUT  /uploads/<name>      stored in --uploads
//   GET  /files/<path>        served from --files
//
// "{{BASE_URL}}" in a task document is replaced by devcloud's own address
// (http://127.0.0.1:PORT), so tasks can name upload and download URLs.
// With --exit-when-done it stops once every task it handed out has a result.
//
// Faults (--fault-rate, --fault-seed, --faults): a share of the requests is
// answered with a fault drawn from one seeded generator (faults.h): 503 and 429
// with and without Retry-After, 401 on a token in use (revoked), a connection
// reset in the middle of the body, a slow body, a restart (the port closes for a
// while and opens again with the state kept), a task handed out twice, and a
// result applied whose answer is an error. A result is accepted once per task
// id; a later one for the same id is acknowledged and counted as a repeat.
//
// --admin-port-file starts a second server, never faulted nor restarted:
//   POST /admin/tasks         adds a task (or a JSON array of tasks) to hand out
//   GET  /admin/status        counts: tasks, results, repeats, faults by kind
//   POST /admin/restart       restarts the sync server now, as a restart fault does
//                             (409 while a restart is under way)
// --fault-report FILE writes that status as JSON when devcloud stops.
// --single-token keeps one valid token: issuing a new one revokes the earlier ones.
// --lease S hands a task out again when its result has not come S seconds after
// its handout (an answer cut off by a restart never reached the agent).
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iostream>
#include <mutex>
#include <csignal>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults.h"

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;  // keeps the agent's key order in what is printed

namespace {

struct Options {
  int port = 0;
  std::string tasks, results, uploads, files, portFile;
  std::string clientId = "devcloud-client";
  std::string clientSecret = "devcloud-secret";
  int pollInterval = 5, heartbeatInterval = 30, tokenTtl = 3600;
  bool exitWhenDone = false, verbose = false;
  std::string adminPortFile, faultReport;
  bool singleToken = false;
  int leaseS = 0;  // a task without a result this long after its handout is handed out again
  devcloud::FaultOptions faults;
};

void usage() {
  std::fprintf(stderr,
               "usage: devcloud [--port N] [--tasks FILE|DIR] [--results FILE] [--uploads DIR] [--files DIR]\n"
               "                [--client-id ID] [--client-secret SECRET] [--poll-interval S]\n"
               "                [--heartbeat-interval S] [--token-ttl S] [--port-file FILE]\n"
               "                [--exit-when-done] [--verbose] [--admin-port-file FILE]\n"
               "                [--fault-rate R] [--fault-seed N] [--faults KIND=W,...] [--fault-report FILE]\n"
               "                [--slow-ms MS] [--restart-down-ms MS] [--restart-gap S] [--single-token]\n"
               "                [--lease S]\n"
               "A task file holds one JSON document, or a JSON array of them; a folder's *.json files\n"
               "are read in name order.\n");
}

bool parseArgs(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error("missing value for " + a);
      return argv[++i];
    };
    if (a == "--port") o.port = std::stoi(next());
    else if (a == "--tasks") o.tasks = next();
    else if (a == "--results") o.results = next();
    else if (a == "--uploads") o.uploads = next();
    else if (a == "--files") o.files = next();
    else if (a == "--client-id") o.clientId = next();
    else if (a == "--client-secret") o.clientSecret = next();
    else if (a == "--poll-interval") o.pollInterval = std::stoi(next());
    else if (a == "--heartbeat-interval") o.heartbeatInterval = std::stoi(next());
    else if (a == "--token-ttl") o.tokenTtl = std::stoi(next());
    else if (a == "--port-file") o.portFile = next();
    else if (a == "--exit-when-done") o.exitWhenDone = true;
    else if (a == "--verbose") o.verbose = true;
    else if (a == "--admin-port-file") o.adminPortFile = next();
    else if (a == "--fault-report") o.faultReport = next();
    else if (a == "--single-token") o.singleToken = true;
    else if (a == "--lease") o.leaseS = std::stoi(next());
    else if (a == "--fault-rate") o.faults.rate = std::stod(next());
    else if (a == "--fault-seed") o.faults.seed = std::stoull(next());
    else if (a == "--slow-ms") o.faults.slowMs = std::stoi(next());
    else if (a == "--restart-down-ms") o.faults.restartDownMs = std::stoi(next());
    else if (a == "--restart-gap") o.faults.restartGapS = std::stoi(next());
    else if (a == "--faults") {
      std::string err;
      if (!devcloud::parseWeights(next(), o.faults.weights, err)) throw std::runtime_error(err);
    }
    else if (a == "--help" || a == "-h") return false;
    else throw std::runtime_error("unknown flag " + a);
  }
  return true;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::deque<std::string> loadTasks(const std::string& source) {
  std::deque<std::string> out;
  if (source.empty()) return out;
  std::vector<fs::path> files;
  if (fs::is_directory(source)) {
    for (const auto& e : fs::directory_iterator(source))
      if (e.is_regular_file() && e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
  } else {
    files.push_back(source);
  }
  for (const auto& f : files) {
    std::string text = readFile(f);
    Json doc = Json::parse(text, nullptr, false);
    if (doc.is_array()) {
      for (const auto& t : doc) out.push_back(t.dump());
    } else {
      out.push_back(text);  // as written, even when it is not valid JSON
    }
  }
  return out;
}

std::string randomToken() {
  std::random_device rd;
  std::string s;
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) s += hex[rd() % 16];
  return s;
}

// Upload names are plain file names: no folders, nothing hidden.
bool safeName(const std::string& n) {
  if (n.empty() || n[0] == '.' || n.size() > 255) return false;
  return std::all_of(n.begin(), n.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
  });
}

using devcloud::Fault;
using devcloud::Route;

// An answer whose body trickles out in four pieces over `totalMs`.
void sendSlow(httplib::Response& rs, std::string body, const std::string& type, int totalMs) {
  auto data = std::make_shared<std::string>(std::move(body));
  rs.set_content_provider(data->size(), type, [data, totalMs](size_t off, size_t len, httplib::DataSink& sink) {
    size_t piece = std::max<size_t>(1, (data->size() + 3) / 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(totalMs / 4));
    return sink.write(data->data() + off, std::min(piece, len));
  });
}

// An answer that announces the whole body, sends half of it and closes the connection.
void sendTruncated(httplib::Response& rs, std::string body, const std::string& type) {
  if (body.size() < 2) body = R"({"status":"interrupted"})";
  auto data = std::make_shared<std::string>(std::move(body));
  rs.set_content_provider(data->size(), type, [data](size_t off, size_t, httplib::DataSink& sink) {
    if (off > 0) return false;  // the rest never comes: httplib closes the connection
    return sink.write(data->data(), data->size() / 2);
  });
}

class Cloud {
 public:
  explicit Cloud(Options o) : opt_(std::move(o)), pending_(loadTasks(opt_.tasks)), plan_(opt_.faults) {
    totalTasks_ = pending_.size();
    lastRestart_ = std::chrono::steady_clock::now();
  }

  void setBaseURL(const std::string& base) {
    std::lock_guard lock(mu_);
    base_ = base;
    for (auto& t : pending_) withBase(t);
  }

  // Called when a fault asks for a restart; the owner of the server stops it and listens again later.
  void onRestart(std::function<void()> f) { restart_ = std::move(f); }

  void routes(httplib::Server& s) {
    s.Post("/oauth2/token", [this](const httplib::Request& rq, httplib::Response& rs) { token(rq, rs); });
    s.Get("/sync/config", [this](const httplib::Request& rq, httplib::Response& rs) {
      if (!authed(rq, rs)) return;
      Json c = {{"pollIntervalSeconds", opt_.pollInterval}, {"heartbeatIntervalSeconds", opt_.heartbeatInterval}};
      if (plan_.next(Route::Config) == Fault::SlowBody) {
        plan_.count(Fault::SlowBody);
        sendSlow(rs, c.dump(), "application/json", opt_.faults.slowMs);
        return;
      }
      rs.set_content(c.dump(), "application/json");
    });
    s.Get("/sync/tasks", [this](const httplib::Request& rq, httplib::Response& rs) { nextTask(rq, rs); });
    s.Post("/sync/results", [this](const httplib::Request& rq, httplib::Response& rs) { result(rq, rs); });
    s.Post("/sync/heartbeat", [this](const httplib::Request& rq, httplib::Response& rs) {
      if (!authed(rq, rs)) return;
      if (answerFault(plan_.next(Route::Heartbeat), rq, rs)) return;
      {
        std::lock_guard lock(mu_);
        ++heartbeats_;
      }
      if (opt_.verbose) say("heartbeat " + rq.body);
      rs.status = 200;
    });
    s.Put(R"(/uploads/([^/]+))", [this](const httplib::Request& rq, httplib::Response& rs) { upload(rq, rs); });
    if (!opt_.files.empty() && !s.set_mount_point("/files", opt_.files))
      throw std::runtime_error("cannot serve " + opt_.files);
  }

  void adminRoutes(httplib::Server& s) {
    s.Post("/admin/tasks", [this](const httplib::Request& rq, httplib::Response& rs) {
      Json doc = Json::parse(rq.body, nullptr, false);
      if (doc.is_discarded()) {
        rs.status = 400;
        return;
      }
      {
        std::lock_guard lock(mu_);
        auto add = [&](std::string t) {
          withBase(t);
          pending_.push_back(std::move(t));
          ++totalTasks_;
        };
        if (doc.is_array()) {
          for (const auto& t : doc) add(t.dump());
        } else {
          add(rq.body);
        }
      }
      rs.set_content(status().dump(), "application/json");
    });
    s.Get("/admin/status", [this](const httplib::Request&, httplib::Response& rs) {
      rs.set_content(status().dump(), "application/json");
    });
    // One outage exactly when a test wants it, where random faults make it come at any time or never end.
    s.Post("/admin/restart", [this](const httplib::Request&, httplib::Response& rs) {
      if (!claimRestart(/*mindGap=*/false)) {
        rs.status = 409;
        return;
      }
      restart_();
      rs.set_content(R"({"status":"restarting"})", "application/json");
    });
  }

  // True when the caller may restart the server now: no restart is under way
  // and, for a fault, the last one is at least the restart gap ago.
  bool claimRestart(bool mindGap) {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    if (!restart_ || restarting_ || (mindGap && now - lastRestart_ < std::chrono::seconds(opt_.faults.restartGapS)))
      return false;
    restarting_ = true;
    lastRestart_ = now;
    return true;
  }

  Json status() {
    std::lock_guard lock(mu_);
    Json dup = Json::array(), diff = Json::array();
    for (const auto& d : duplicates_) dup.push_back(d);
    for (const auto& d : repeatsDifferent_) diff.push_back(d);
    return {{"tasks", totalTasks_},          {"served", served_},         {"pending", pending_.size()},
            {"accepted", accepted_.size()}, {"repeats", repeats_},       {"repeatsDifferent", diff},
            {"duplicates", dup},            {"heartbeats", heartbeats_}, {"leaseExpiries", leaseExpiries_},
            {"faults", plan_.counts()}};
  }

  // Blocks until every task has been handed out and answered.
  void waitDone() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return pending_.empty() && outstanding_.empty() && served_ >= totalTasks_; });
  }

 private:
  void say(const std::string& line) {
    std::lock_guard lock(outMu_);
    std::cout << line << std::endl;
  }

  void withBase(std::string& t) const {
    if (base_.empty()) return;
    for (size_t at; (at = t.find("{{BASE_URL}}")) != std::string::npos;) t.replace(at, 12, base_);
  }

  void token(const httplib::Request& rq, httplib::Response& rs) {
    if (rq.get_param_value("grant_type") != "client_credentials" ||
        rq.get_param_value("client_id") != opt_.clientId || rq.get_param_value("client_secret") != opt_.clientSecret) {
      rs.status = 401;
      rs.set_content(R"({"error":"invalid_client"})", "application/json");
      say("token refused for client " + rq.get_param_value("client_id"));
      return;
    }
    Fault f = plan_.next(Route::Token);
    if (f != Fault::SlowBody && answerFault(f, rq, rs)) return;
    std::string t = randomToken();
    {
      std::lock_guard lock(mu_);
      // Some token servers keep one token per client: a new one ends the old.
      if (opt_.singleToken) tokens_.clear();
      tokens_[t] = Token{0, std::chrono::steady_clock::now()};
    }
    Json j = {{"access_token", t}, {"token_type", "Bearer"}, {"expires_in", opt_.tokenTtl}};
    if (f == Fault::SlowBody) {
      plan_.count(f);
      sendSlow(rs, j.dump(), "application/json", opt_.faults.slowMs);
      return;
    }
    rs.set_content(j.dump(), "application/json");
  }

  bool authed(const httplib::Request& rq, httplib::Response& rs) {
    std::string h = rq.get_header_value("Authorization");
    bool ok = false;
    if (h.rfind("Bearer ", 0) == 0) {
      std::lock_guard lock(mu_);
      auto it = tokens_.find(h.substr(7));
      if (it != tokens_.end()) {
        ok = true;
        ++it->second.uses;
      }
    }
    if (!ok) rs.status = 401;
    return ok;
  }

  // Answers the request with the faults that do not depend on the endpoint's
  // own work; true when it did. A fault that does not apply now is not counted.
  bool answerFault(Fault f, const httplib::Request& rq, httplib::Response& rs) {
    switch (f) {
      case Fault::ServerError:
      case Fault::ServerErrorRetryAfter:
      case Fault::TooManyRequests:
      case Fault::TooManyRetryAfter: {
        bool tooMany = f == Fault::TooManyRequests || f == Fault::TooManyRetryAfter;
        rs.status = tooMany ? 429 : 503;
        if (f == Fault::ServerErrorRetryAfter || f == Fault::TooManyRetryAfter)
          rs.set_header("Retry-After", std::to_string(plan_.between(1, 2)));
        rs.set_content(tooMany ? R"({"error":"slow down"})" : R"({"error":"unavailable"})", "application/json");
        break;
      }
      case Fault::Unauthorized: {
        // Only a token that has served requests for a while is revoked: the
        // agent's one retry with a fresh token must not meet a second 401.
        std::string t = rq.get_header_value("Authorization").substr(7);
        {
          std::lock_guard lock(mu_);
          auto it = tokens_.find(t);
          if (it == tokens_.end() || it->second.uses < 2 ||
              std::chrono::steady_clock::now() - it->second.issued < std::chrono::seconds(5))
            return false;
          tokens_.erase(it);
        }
        rs.status = 401;
        rs.set_content(R"({"error":"invalid_token"})", "application/json");
        break;
      }
      case Fault::ResetMidBody:
        sendTruncated(rs, R"({"status":"interrupted by devcloud"})", "application/json");
        break;
      case Fault::Restart: {
        if (!claimRestart(/*mindGap=*/true)) return false;
        sendTruncated(rs, R"({"status":"going down"})", "application/json");
        restart_();
        break;
      }
      default:
        return false;
    }
    plan_.count(f);
    if (opt_.verbose) say(std::string("fault ") + devcloud::faultName(f) + " on " + rq.path);
    return true;
  }

 public:
  void restarted() {
    std::lock_guard lock(mu_);
    restarting_ = false;
  }

 private:
  void nextTask(const httplib::Request& rq, httplib::Response& rs) {
    if (!authed(rq, rs)) return;
    Fault f = plan_.next(Route::Tasks);
    if (f != Fault::ResetMidBody && answerFault(f, rq, rs)) return;
    std::string body;
    {
      std::lock_guard lock(mu_);
      requeueExpiredLeases();
      if (pending_.empty()) {
        rs.status = 204;
        return;
      }
      if (f == Fault::ResetMidBody) {
        // The task stays first in line: the agent never got it.
        body = pending_.front();
      } else {
        body = std::move(pending_.front());
        pending_.pop_front();
        ++served_;
        Json doc = Json::parse(body, nullptr, false);
        std::string id =
            doc.is_object() && doc.contains("id") && doc["id"].is_string() ? doc["id"].get<std::string>() : "";
        outstanding_.insert(id);
        if (opt_.leaseS > 0 && !accepted_.count(id)) leases_[id] = {body, std::chrono::steady_clock::now()};
        if (f == Fault::DuplicateTask) {
          pending_.push_back(body);
          duplicates_.push_back(id);
        }
      }
    }
    if (f == Fault::ResetMidBody) {
      plan_.count(f);
      sendTruncated(rs, body, "application/json");
      return;
    }
    if (opt_.verbose || opt_.faults.rate <= 0) say("task handed out: " + body);
    if (f == Fault::SlowBody) {
      plan_.count(f);
      sendSlow(rs, body, "application/json", opt_.faults.slowMs);
    } else {
      if (f == Fault::DuplicateTask) plan_.count(f);
      rs.set_content(body, "application/json");
    }
    cv_.notify_all();
  }

  // Under mu_.
  void requeueExpiredLeases() {
    auto now = std::chrono::steady_clock::now();
    for (auto it = leases_.begin(); it != leases_.end();) {
      if (now - it->second.handedOut < std::chrono::seconds(opt_.leaseS)) {
        ++it;
        continue;
      }
      pending_.push_front(it->second.body);
      duplicates_.push_back(it->first);
      ++leaseExpiries_;
      it = leases_.erase(it);
    }
  }

  void result(const httplib::Request& rq, httplib::Response& rs) {
    if (!authed(rq, rs)) return;
    Fault f = plan_.next(Route::Results);
    if (f != Fault::AcceptedTwice && answerFault(f, rq, rs)) return;
    Json doc = Json::parse(rq.body, nullptr, false);
    if (!doc.is_object()) {
      rs.status = 400;
      return;
    }
    std::string line = doc.dump();
    {
      std::lock_guard lock(mu_);
      if (!opt_.results.empty()) {
        std::ofstream out(opt_.results, std::ios::app);
        out << line << "\n";
      }
      std::string id = doc.contains("id") && doc["id"].is_string() ? doc["id"].get<std::string>() : "";
      auto [it, fresh] = accepted_.emplace(id, line);
      if (!fresh) {
        ++repeats_;
        if (it->second != line) repeatsDifferent_.push_back(id);
      }
      outstanding_.erase(id);
      leases_.erase(id);
    }
    if (opt_.verbose || opt_.faults.rate <= 0) say("result: " + line);
    cv_.notify_all();
    if (f == Fault::AcceptedTwice) {
      plan_.count(f);
      if (plan_.between(0, 1) == 0) {
        rs.status = 503;
        rs.set_content(R"({"error":"unavailable"})", "application/json");
      } else {
        sendTruncated(rs, R"({"status":"accepted"})", "application/json");
      }
      return;
    }
    rs.status = 200;
  }

  void upload(const httplib::Request& rq, httplib::Response& rs) {
    std::string name = rq.matches[1];
    if (opt_.uploads.empty() || !safeName(name)) {
      rs.status = 400;
      return;
    }
    fs::path p = fs::path(opt_.uploads) / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << rq.body;
    if (!out) {
      rs.status = 500;
      return;
    }
    if (opt_.verbose || opt_.faults.rate <= 0)
      say("upload stored: " + p.string() + " (" + std::to_string(rq.body.size()) + " bytes)");
    rs.status = 200;
  }

  const Options opt_;
  std::mutex mu_, outMu_;
  std::condition_variable cv_;
  std::deque<std::string> pending_;
  size_t totalTasks_ = 0, served_ = 0, repeats_ = 0, heartbeats_ = 0;
  std::multiset<std::string> outstanding_;
  struct Lease {
    std::string body;
    std::chrono::steady_clock::time_point handedOut;
  };
  std::map<std::string, Lease> leases_;
  size_t leaseExpiries_ = 0;
  struct Token {
    int uses;  // requests it served
    std::chrono::steady_clock::time_point issued;
  };
  std::map<std::string, Token> tokens_;
  std::map<std::string, std::string> accepted_;
  std::vector<std::string> repeatsDifferent_, duplicates_;
  std::string base_;
  devcloud::FaultPlan plan_;
  std::function<void()> restart_;
  bool restarting_ = false;
  std::chrono::steady_clock::time_point lastRestart_;
};

// The sync server, listening again on the same port after a restart fault.
class Listener {
 public:
  Listener(Cloud& cloud, int port, int downMs) : cloud_(cloud), port_(port), downMs_(downMs) {}

  int bind() {
    auto s = fresh();
    port_ = port_ == 0 ? s->bind_to_any_port("127.0.0.1") : (s->bind_to_port("127.0.0.1", port_) ? port_ : -1);
    std::lock_guard lock(mu_);
    server_ = std::move(s);
    return port_;
  }

  // Serves until stop(); a restart closes the port for a while and binds it again.
  void run() {
    for (;;) {
      httplib::Server* s;
      {
        std::lock_guard lock(mu_);
        s = server_.get();
      }
      s->listen_after_bind();
      std::unique_lock lock(mu_);
      if (stopping_) return;
      if (!restarting_) return;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(downMs_));
      auto next = fresh();
      while (!next->bind_to_port("127.0.0.1", port_)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock.lock();
      server_ = std::move(next);
      restarting_ = false;
      cloud_.restarted();
      if (stopping_) return;
      std::cout << "devcloud: listening again after a restart" << std::endl;
    }
  }

  void restart() {
    std::lock_guard lock(mu_);
    restarting_ = true;
    // stop() from another thread: the handler asking for it must first finish its answer.
    std::thread([s = server_.get()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s->stop();
    }).detach();
  }

  void stop() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    while (!server_->is_running() && !restarting_) {
      mu_.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      mu_.lock();
    }
    server_->stop();
  }

 private:
  std::unique_ptr<httplib::Server> fresh() {
    auto s = std::make_unique<httplib::Server>();
    cloud_.routes(*s);
    return s;
  }

  Cloud& cloud_;
  int port_;
  const int downMs_;
  std::mutex mu_;
  std::unique_ptr<httplib::Server> server_;
  bool stopping_ = false, restarting_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  try {
    if (!parseArgs(argc, argv, opt)) {
      usage();
      return 0;
    }
    if (!opt.uploads.empty()) fs::create_directories(opt.uploads);
    // Stop requests are taken by one thread, so that the report is written on the way out.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Cloud cloud(opt);
    Listener listener(cloud, opt.port, opt.faults.restartDownMs);
    cloud.onRestart([&listener] { listener.restart(); });
    int port = listener.bind();
    if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(opt.port));
    cloud.setBaseURL("http://127.0.0.1:" + std::to_string(port));
    if (!opt.portFile.empty()) std::ofstream(opt.portFile) << port << "\n";
    std::cout << "devcloud listening on http://127.0.0.1:" << port << std::endl;

    httplib::Server admin;
    std::thread adminThread;
    if (!opt.adminPortFile.empty()) {
      cloud.adminRoutes(admin);
      int adminPort = admin.bind_to_any_port("127.0.0.1");
      if (adminPort <= 0) throw std::runtime_error("cannot listen for the admin API");
      std::ofstream(opt.adminPortFile) << adminPort << "\n";
      adminThread = std::thread([&] { admin.listen_after_bind(); });
    }

    std::atomic<bool> done{false};
    std::thread signals([&] {
      int sig = 0;
      sigwait(&stopSignals, &sig);
      if (done) return;
      std::cout << "devcloud: stopping on signal " << sig << std::endl;
      listener.stop();
    });
    std::thread watcher;
    if (opt.exitWhenDone) {
      watcher = std::thread([&] {
        cloud.waitDone();
        std::cout << "devcloud: every task has its result, stopping" << std::endl;
        listener.stop();
      });
    }
    listener.run();
    done = true;
    pthread_kill(signals.native_handle(), SIGTERM);
    signals.join();
    if (watcher.joinable()) watcher.join();
    if (adminThread.joinable()) {
      while (!admin.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      admin.stop();
      adminThread.join();
    }
    Json report = cloud.status();
    if (!opt.faultReport.empty()) std::ofstream(opt.faultReport) << report.dump(2) << "\n";
    if (opt.faults.rate > 0) std::cout << "devcloud: faults injected " << report["faults"].dump() << std::endl;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devcloud: %s\n", e.what());
    return 2;
  }
  return 0;
}
