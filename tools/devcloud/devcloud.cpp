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
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
};

void usage() {
  std::fprintf(stderr,
               "usage: devcloud [--port N] [--tasks FILE|DIR] [--results FILE] [--uploads DIR] [--files DIR]\n"
               "                [--client-id ID] [--client-secret SECRET] [--poll-interval S]\n"
               "                [--heartbeat-interval S] [--token-ttl S] [--port-file FILE]\n"
               "                [--exit-when-done] [--verbose]\n"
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

class Cloud {
 public:
  explicit Cloud(Options o) : opt_(std::move(o)), pending_(loadTasks(opt_.tasks)) {
    totalTasks_ = pending_.size();
  }

  void setBaseURL(const std::string& base) {
    for (auto& t : pending_) {
      for (size_t at; (at = t.find("{{BASE_URL}}")) != std::string::npos;) t.replace(at, 12, base);
    }
  }

  void routes(httplib::Server& s) {
    s.Post("/oauth2/token", [this](const httplib::Request& rq, httplib::Response& rs) { token(rq, rs); });
    s.Get("/sync/config", [this](const httplib::Request& rq, httplib::Response& rs) {
      if (!authed(rq, rs)) return;
      Json c = {{"pollIntervalSeconds", opt_.pollInterval}, {"heartbeatIntervalSeconds", opt_.heartbeatInterval}};
      rs.set_content(c.dump(), "application/json");
    });
    s.Get("/sync/tasks", [this](const httplib::Request& rq, httplib::Response& rs) { nextTask(rq, rs); });
    s.Post("/sync/results", [this](const httplib::Request& rq, httplib::Response& rs) { result(rq, rs); });
    s.Post("/sync/heartbeat", [this](const httplib::Request& rq, httplib::Response& rs) {
      if (!authed(rq, rs)) return;
      if (opt_.verbose) say("heartbeat " + rq.body);
      rs.status = 200;
    });
    s.Put(R"(/uploads/([^/]+))", [this](const httplib::Request& rq, httplib::Response& rs) { upload(rq, rs); });
    if (!opt_.files.empty() && !s.set_mount_point("/files", opt_.files))
      throw std::runtime_error("cannot serve " + opt_.files);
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

  void token(const httplib::Request& rq, httplib::Response& rs) {
    if (rq.get_param_value("grant_type") != "client_credentials" ||
        rq.get_param_value("client_id") != opt_.clientId || rq.get_param_value("client_secret") != opt_.clientSecret) {
      rs.status = 401;
      rs.set_content(R"({"error":"invalid_client"})", "application/json");
      say("token refused for client " + rq.get_param_value("client_id"));
      return;
    }
    std::string t = randomToken();
    {
      std::lock_guard lock(mu_);
      tokens_.insert(t);
    }
    Json j = {{"access_token", t}, {"token_type", "Bearer"}, {"expires_in", opt_.tokenTtl}};
    rs.set_content(j.dump(), "application/json");
  }

  bool authed(const httplib::Request& rq, httplib::Response& rs) {
    std::string h = rq.get_header_value("Authorization");
    bool ok = false;
    if (h.rfind("Bearer ", 0) == 0) {
      std::lock_guard lock(mu_);
      ok = tokens_.count(h.substr(7)) > 0;
    }
    if (!ok) rs.status = 401;
    return ok;
  }

  void nextTask(const httplib::Request& rq, httplib::Response& rs) {
    if (!authed(rq, rs)) return;
    std::string body;
    {
      std::lock_guard lock(mu_);
      if (pending_.empty()) {
        rs.status = 204;
        return;
      }
      body = std::move(pending_.front());
      pending_.pop_front();
      ++served_;
      Json doc = Json::parse(body, nullptr, false);
      std::string id = doc.is_object() && doc.contains("id") && doc["id"].is_string() ? doc["id"].get<std::string>() : "";
      outstanding_.insert(id);
    }
    say("task handed out: " + body);
    rs.set_content(body, "application/json");
    cv_.notify_all();
  }

  void result(const httplib::Request& rq, httplib::Response& rs) {
    if (!authed(rq, rs)) return;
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
      outstanding_.erase(id);
    }
    say("result: " + line);
    rs.status = 200;
    cv_.notify_all();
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
    say("upload stored: " + p.string() + " (" + std::to_string(rq.body.size()) + " bytes)");
    rs.status = 200;
  }

  const Options opt_;
  std::mutex mu_, outMu_;
  std::condition_variable cv_;
  std::deque<std::string> pending_;
  size_t totalTasks_ = 0, served_ = 0;
  std::multiset<std::string> outstanding_;
  std::set<std::string> tokens_;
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
    Cloud cloud(opt);
    httplib::Server server;
    cloud.routes(server);
    int port = opt.port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", opt.port) ? opt.port : -1);
    if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(opt.port));
    cloud.setBaseURL("http://127.0.0.1:" + std::to_string(port));
    if (!opt.portFile.empty()) std::ofstream(opt.portFile) << port << "\n";
    std::cout << "devcloud listening on http://127.0.0.1:" << port << std::endl;

    std::thread watcher;
    if (opt.exitWhenDone) {
      watcher = std::thread([&] {
        cloud.waitDone();
        std::cout << "devcloud: every task has its result, stopping" << std::endl;
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        server.stop();
      });
    }
    server.listen_after_bind();
    if (watcher.joinable()) watcher.join();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devcloud: %s\n", e.what());
    return 2;
  }
  return 0;
}
