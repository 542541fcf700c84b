/*
 * Turns configuration, environment variables or a shared credentials file into a callable that
 * yields AWS keys. credentialsFor decides once which kind to build: a fixed set captured by value,
 * or the default chain. The chain keeps just the environment lookup, so a call reads the variables
 * afresh and, if they fall short, the file too. A source counts as usable when both key id and
 * secret are non-empty; a missing session token is no error.
 */
#include "transport/sqs_credentials.h"

#include <fstream>
#include <string_view>

namespace mavrel::transport::sqs {
namespace {

std::string env(const config::EnvLookup& getenv, const char* name) {
  const char* v = getenv(name);
  return v ? std::string(v) : std::string();
}

// A carriage return is cut at the end as well, so lines of a CRLF file parse; std::getline strips
// just the newline.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values, which a plain char may hold, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The key id and the secret fall back separately, so AWS_ACCESS_KEY_ID may be paired with
// AWS_SECRET_KEY. An unset variable and an empty one count the same.
Expected<Credentials> fromEnvironment(const config::EnvLookup& getenv) {
  Credentials c;
  c.AccessKeyID = env(getenv, "AWS_ACCESS_KEY_ID");
  if (c.AccessKeyID.empty()) c.AccessKeyID = env(getenv, "AWS_ACCESS_KEY");
  c.SecretAccessKey = env(getenv, "AWS_SECRET_ACCESS_KEY");
  if (c.SecretAccessKey.empty()) c.SecretAccessKey = env(getenv, "AWS_SECRET_KEY");
  if (c.AccessKeyID.empty()) return Error::msg("AWS_ACCESS_KEY_ID not found in environment");
  if (c.SecretAccessKey.empty()) return Error::msg("AWS_SECRET_ACCESS_KEY not found in environment");
  c.SessionToken = env(getenv, "AWS_SESSION_TOKEN");
  return c;
}

// The subset of the INI dialect the AWS tools write: [profile] sections,
// "key = value" lines, comments starting with '#' or ';'.
Expected<Credentials> fromSharedFile(const config::EnvLookup& getenv) {
  std::string path = env(getenv, "AWS_SHARED_CREDENTIALS_FILE");
  if (path.empty()) {
    std::string home = env(getenv, "HOME");
    if (home.empty()) return Error::msg("shared credentials file: HOME is not set");
    path = home + "/.aws/credentials";
  }
  std::string profile = env(getenv, "AWS_PROFILE");
  if (profile.empty()) profile = "default";

  std::ifstream in(path);
  if (!in) return Error::format("shared credentials file {} cannot be read", path);
  Credentials c;
  bool inProfile = false, sawProfile = false;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#' || l.front() == ';') continue;
    if (l.front() == '[') {
      auto close = l.find(']');
      // For "[dev]" the bracket is at index 4, so 3 characters from index 1 give "dev". Without a
      // closing bracket the rest of the line is the name.
      std::string_view name = trim(l.substr(1, close == std::string_view::npos ? l.size() - 1 : close - 1));
      inProfile = name == profile;
      sawProfile = sawProfile || inProfile;
      continue;
    }
    if (!inProfile) continue;
    // Splits at the first '=', so a value ending in "==" keeps its padding.
    auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(l.substr(0, eq)), value = trim(l.substr(eq + 1));
    // A repeated key, or a second section for the same profile, overwrites the earlier value.
    if (equalsNoCase(key, "aws_access_key_id")) c.AccessKeyID = value;
    else if (equalsNoCase(key, "aws_secret_access_key")) c.SecretAccessKey = value;
    else if (equalsNoCase(key, "aws_session_token")) c.SessionToken = value;
  }
  if (!sawProfile) return Error::format("shared credentials file {}: profile {} not found", path, profile);
  if (c.AccessKeyID.empty() || c.SecretAccessKey.empty()) {
    return Error::format("shared credentials file {}: profile {} lacks aws_access_key_id or aws_secret_access_key",
                         path, profile);
  }
  return c;
}

}  // namespace

CredentialsProvider staticCredentials(Credentials c) {
  return [c = std::move(c)]() -> Expected<Credentials> { return c; };
}

CredentialsProvider defaultCredentialChain(config::EnvLookup getenv) {
  return [getenv = std::move(getenv)]() -> Expected<Credentials> {
    auto fromEnv = fromEnvironment(getenv);
    if (fromEnv) return fromEnv;
    auto fromFile = fromSharedFile(getenv);
    if (fromFile) return fromFile;
    return Error::format("NoCredentialProviders: no valid providers in chain: {}; {}", fromEnv.error().text(),
                         fromFile.error().text());
  };
}

CredentialsProvider credentialsFor(const config::AWSCfg& aws, config::EnvLookup getenv) {
  const std::string& key = config::str(aws.Key);
  const std::string& secret = config::str(aws.Secret);
  if (key.empty() || secret.empty()) return defaultCredentialChain(std::move(getenv));
  Credentials c{key, secret, ""};
  // The key id alone is compared. The token is read once, here, and stays fixed in the returned
  // provider.
  if (env(getenv, "AWS_ACCESS_KEY_ID") == key) c.SessionToken = env(getenv, "AWS_SESSION_TOKEN");
  return staticCredentials(std::move(c));
}

}  // namespace mavrel::transport::sqs
