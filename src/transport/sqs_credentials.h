#pragma once
// AWS credentials for the SQS client: fixed ones from the configuration, or
// the sources an AWS admin expects (environment, shared credentials file).
#include <functional>
#include <string>

#include "config/config.h"
#include "core/expected.h"

namespace mavrel::transport::sqs {

struct Credentials {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;  // empty for long-term keys
};

// Asked before every request, so that rotated credentials are picked up
// without a restart. Errors never contain secrets.
using CredentialsProvider = std::function<Expected<Credentials>()>;

CredentialsProvider staticCredentials(Credentials c);

// The default chain, first usable source wins:
//  1. AWS_ACCESS_KEY_ID (or AWS_ACCESS_KEY) with AWS_SECRET_ACCESS_KEY (or
//     AWS_SECRET_KEY), and AWS_SESSION_TOKEN when set;
//  2. the shared credentials file (AWS_SHARED_CREDENTIALS_FILE, else
//     $HOME/.aws/credentials), profile AWS_PROFILE or "default".
CredentialsProvider defaultCredentialChain(config::EnvLookup getenv);

// What the SQS client uses for a configuration: the configured key and secret
// when both are set, else the default chain. A configured key that is the one
// in AWS_ACCESS_KEY_ID takes AWS_SESSION_TOKEN along, because the
// configuration loader fills AWS.Key and AWS.Secret from those variables and
// temporary credentials do not work without their token.
CredentialsProvider credentialsFor(const config::AWSCfg& aws, config::EnvLookup getenv);

}  // namespace mavrel::transport::sqs
