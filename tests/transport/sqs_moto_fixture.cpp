/*
 * Runs a moto_server child process on a free loopback port and gives tests queues on it. Starting
 * finds the executable, launches it with the current environment plus any additions, and polls
 * over HTTP until it answers; the queue helpers work only after that. Each helper builds a new
 * client for the current port, so none outlives a port change. A test suite shares one server,
 * started before its first test and stopped after its last, and a failed start is kept so that
 * each test can report it.
 */
#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>
#include <vector>

#include "http/client.h"
#include "sqs_moto_server.h"

extern char** environ;

namespace mavrel::testing {
namespace {

bool executable(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, const std::string& fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// Newest first, so that "3.12" wins over "3.11".
std::vector<std::string> globNewestFirst(const std::string& pattern) {
  // glob returns its matches sorted by name, so reversing them puts the highest name first. No
  // match gives an empty list.
  std::vector<std::string> out;
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0) {
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  }
  ::globfree(&g);
  std::reverse(out.begin(), out.end());
  return out;
}

// Binding to port 0 lets the system pick a free port, and getsockname reads which one it was. The
// socket is closed again so that the server can bind the port, which leaves it unreserved
// meanwhile; start() copes with losing it. A failure gives 0.
int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

std::map<std::string, std::string> currentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    // Only the first "=" separates name from value, so "A=b=c" gives "A" and "b=c".
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

// A proxy from the environment must not see the requests to the local server.
void bypassProxies() {
  // The static initialiser makes this run once per process, so further servers do not append the
  // hosts again.
  static const bool done = [] {
    if (envOr("http_proxy").empty() && envOr("HTTP_PROXY").empty() && envOr("all_proxy").empty() &&
        envOr("ALL_PROXY").empty())
      return true;
    std::string list = envOr("no_proxy", envOr("NO_PROXY"));
    list += list.empty() ? "127.0.0.1,localhost" : ",127.0.0.1,localhost";
    ::setenv("no_proxy", list.c_str(), 1);
    ::setenv("NO_PROXY", list.c_str(), 1);
    return true;
  }();
  (void)done;
}

}  // namespace

// MOTO_SERVER comes first, then the pyenv versions, then PATH. A MOTO_SERVER that cannot be
// executed is passed over and the search goes on. An empty result means not found.
std::string MotoServer::findBinary() {
  if (std::string explicitPath = envOr("MOTO_SERVER"); executable(explicitPath)) return explicitPath;
  std::vector<std::string> roots;
  if (std::string r = envOr("PYENV_ROOT"); !r.empty()) roots.push_back(r);
  if (std::string h = envOr("HOME"); !h.empty()) roots.push_back(h + "/.pyenv");
  // The home directory from the user database is tried as well, since HOME may be unset or point
  // elsewhere during a test run.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) roots.push_back(std::string(pw->pw_dir) + "/.pyenv");
  for (const auto& root : roots) {
    for (const auto& p : globNewestFirst(root + "/versions/*/bin/moto_server"))
      if (executable(p)) return p;
  }
  std::stringstream path(envOr("PATH"));
  for (std::string dir; std::getline(path, dir, ':');) {
    if (dir.empty()) continue;
    if (std::string p = dir + "/moto_server"; executable(p)) return p;
  }
  return "";
}

std::string MotoServer::absentMessage() {
  return "\n*****************************************************************\n"
         "*** moto_server NOT FOUND: the SQS tests against a real server are SKIPPED.\n"
         "*** Install it (pip install 'moto[server]') or set MOTO_SERVER to its path.\n"
         "*****************************************************************";
}

MotoServer::MotoServer() {
  bypassProxies();
  port_ = freePort();
}

MotoServer::~MotoServer() { stop(); }

std::string MotoServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

// Only puts the address together and asks the server nothing, so it also serves for queues that do
// not exist.
std::string MotoServer::queueUrl(const std::string& name) const { return endpoint() + "/123456789012/" + name; }

// Returns an empty Error once the server answers. Values in extraEnv replace inherited ones of the
// same name.
Error MotoServer::start(const std::map<std::string, std::string>& extraEnv) {
  stop();
  std::string bin = findBinary();
  if (bin.empty()) return Error::msg("moto_server not found");
  auto env = currentEnvironment();
  for (const auto& [k, v] : extraEnv) env[k] = v;
  // A port taken between choosing it and binding it: try another one.
  for (int tries = 0; tries < 3; ++tries) {
    child_ = std::make_unique<ChildProcess>(bin, std::vector<std::string>{"-H", "127.0.0.1", "-p", std::to_string(port_)},
                                            env);
    // The first start on a fresh machine compiles moto's modules: allow for it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
      // A child that has exited will not answer any more, so the polling ends at once instead of
      // running out the 90 seconds.
      if (int status = child_->wait(std::chrono::milliseconds(0)); status >= 0) break;
      http::Request probe;
      probe.url = endpoint() + "/moto-api/";
      probe.timeout = std::chrono::milliseconds(1000);
      // Any HTTP status will do, since the probe only asks whether the server is accepting
      // requests.
      if (auto r = http::send(Context::background(), probe); r && r->status > 0) return {};
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The output has to be fetched before stop(), which destroys the child object that holds it.
    std::string out = child_->errors() + child_->output();
    bool portTaken = out.find("Address already in use") != std::string::npos;
    stop();
    // Only a port clash is worth another try; any other failure, including the time-out, would
    // likely repeat and is returned with the server's output.
    if (!portTaken) return Error::format("moto_server ({}) did not start on port {}: {}", bin, port_, out);
    port_ = freePort();
  }
  return Error::msg("moto_server: no free port");
}

void MotoServer::stop() {
  if (!child_) return;
  child_->signal(SIGTERM);
  // The server gets 10 seconds to end after SIGTERM and is killed after that, so the wait in
  // reset() cannot hang on a child that ignores the first signal.
  if (child_->wait(std::chrono::seconds(10)) < 0) child_->signal(SIGKILL);
  child_.reset();  // waits for the exit
}

transport::sqs::Client MotoServer::client(const std::string& key, const std::string& secret) const {
  transport::sqs::ClientOptions o;
  o.Endpoint = endpoint();
  o.Credentials = transport::sqs::staticCredentials({key, secret, ""});
  // With a single attempt a failure reaches the test directly, without retries and their pauses.
  o.MaxAttempts = 1;
  return transport::sqs::Client(std::move(o));
}

Expected<std::string> MotoServer::createQueue(const std::string& name) const {
  auto out = client().Call(Context::background(), "CreateQueue", Json{{"QueueName", name}});
  if (!out) return out.error();
  const Json* url = json::field(*out, "QueueUrl");
  if (!url || !url->is_string()) return Error::msg("CreateQueue answered without QueueUrl");
  return url->get<std::string>();
}

// Adds up waiting and in-flight messages, so a message that was received but not deleted still
// counts: 0 waiting and 1 in flight give 1. The service sends the numbers as strings, and an
// absent one counts as 0.
Expected<int> MotoServer::messagesInQueue(const std::string& url) const {
  auto out = client().Call(Context::background(), "GetQueueAttributes",
                           Json{{"QueueUrl", url},
                                {"AttributeNames", {"ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"}}});
  if (!out) return out.error();
  const Json* attrs = json::field(*out, "Attributes");
  if (!attrs) return Error::msg("GetQueueAttributes answered without Attributes");
  int n = 0;
  for (const char* key : {"ApproximateNumberOfMessages", "ApproximateNumberOfMessagesNotVisible"}) {
    if (const Json* v = json::field(*attrs, key); v && v->is_string()) n += std::stoi(v->get<std::string>());
  }
  return n;
}

// The message is not deleted, only hidden for the queue's own visibility time-out, as none is set
// here. An empty vector means that nothing arrived within waitSeconds.
Expected<std::vector<transport::sqs::Message>> MotoServer::receiveOne(const std::string& url, int waitSeconds) const {
  transport::sqs::ReceiveMessageInput in;
  in.QueueUrl = url;
  in.MaxNumberOfMessages = 1;
  in.WaitTimeSeconds = waitSeconds;
  return client().ReceiveMessageWithContext(Context::background(), in);
}

// Stays null when no server binary was found, which is how SetUp tells a missing installation from
// a failed start.
MotoServer* MotoSuite::moto_ = nullptr;
Error MotoSuite::startError_;

void MotoSuite::SetUpTestSuite() {
  if (MotoServer::findBinary().empty()) return;
  moto_ = new MotoServer;
  startError_ = moto_->start();
}

void MotoSuite::TearDownTestSuite() {
  delete moto_;
  moto_ = nullptr;
}

// A missing moto_server skips the test, while one that is present but did not start fails it.
void MotoSuite::SetUp() {
  if (!moto_) GTEST_SKIP() << MotoServer::absentMessage();
  ASSERT_TRUE(startError_.ok()) << startError_.text();
}

}  // namespace mavrel::testing
