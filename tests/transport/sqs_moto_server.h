#pragma once
// A real SQS-compatible server (moto_server) on 127.0.0.1 and a free port,
// started and stopped by the tests.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "core/expected.h"
#include "testing/process.h"
#include "transport/sqs_client.h"

namespace mavrel::testing {

class MotoServer {
 public:
  // The moto_server program: $MOTO_SERVER, else an installation under pyenv's
  // versions (found without the pyenv shims, which a non-interactive shell
  // such as CI's does not have on PATH), else the first on PATH. Empty when absent.
  static std::string findBinary();
  // The loud reason for skipping when the program is absent.
  static std::string absentMessage();

  MotoServer();
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  // Starts the server (again on the same port after stop()) and waits until it
  // answers. `env` is added to this process's environment. An error carries
  // the server's own output.
  Error start(const std::map<std::string, std::string>& env = {});
  void stop();
  bool running() const { return child_ != nullptr; }

  int port() const { return port_; }
  std::string endpoint() const;
  std::string queueUrl(const std::string& name) const;

  // A client with the test credentials and a single attempt per request.
  transport::sqs::Client client(const std::string& key = "testing", const std::string& secret = "testing") const;
  // Creates a queue (or finds the existing one) and returns its URL.
  Expected<std::string> createQueue(const std::string& name) const;
  // ApproximateNumberOfMessages + ApproximateNumberOfMessagesNotVisible.
  Expected<int> messagesInQueue(const std::string& url) const;
  // Receives up to one message, waiting up to `waitSeconds`; an empty list when none came.
  Expected<std::vector<transport::sqs::Message>> receiveOne(const std::string& url, int waitSeconds) const;

 private:
  int port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

// One server for all tests of a suite; the tests skip loudly when moto_server is absent.
class MotoSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  static MotoServer* moto_;
  static Error startError_;
};

}  // namespace mavrel::testing
