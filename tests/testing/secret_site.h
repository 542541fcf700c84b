#pragma once
// A site whose settings hold a credential in every form the agent accepts
// (testing/secret_forms.h), for the tests that prove none of them shows: one
// config file with every setting form and one client entry per connection
// string form, the same settings as the agent's variables for an env file,
// and a task per client entry plus a query whose upload URL is a secret form.
#include <map>
#include <string>
#include <vector>

#include "config/config.h"
#include "testing/secret_forms.h"
#include "testing/sync_server.h"

namespace mavrel::testing {

inline std::string replaced(std::string s, const std::string& what, const std::string& with) {
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
  return s;
}

inline std::string yamlQuoted(const std::string& s) {
  return "\"" + replaced(replaced(s, "\\", "\\\\"), "\"", "\\\"") + "\"";
}

// The documented variable of a setting ("Sync.ClientSecret" -> "SYNC_CLIENT_SECRET").
inline std::string variableOf(const std::string& key) {
  for (const auto& k : config::keyTable())
    if (key == k.path) return k.env;
  return "";
}

struct SecretSite {
  std::string configYaml;
  std::string envLines;   // NAME='value' lines of the group settings
  std::string allValues;  // every form's value, each after a blank, for texts planted elsewhere
  std::vector<Reply> tasks;
};

// `db`: an SQLite file the client entries name; `syncHost`: the sync API's
// host:port, so that the token exchange works; `stamped`: a stamped build
// asks the update server, so the update URL form is left out.
inline SecretSite secretSite(const std::string& db, const std::string& syncHost, bool stamped) {
  SecretSite site;
  std::map<std::string, std::map<std::string, std::string>> groups;
  std::string top, clients;
  int n = 0;
  for (const auto& f : secretForms()) {
    const std::string key = f.key;
    // Port 1 refuses at once; attribute strings write the port after a comma.
    const bool url = f.value.find("://") != std::string::npos;
    const std::string value = replaced(replaced(f.value, "DBFILE", db), "HOST",
                                       key == "Sync.ApiUrl" ? syncHost
                                       : url                ? "127.0.0.1:1"
                                                            : "127.0.0.1,1");
    site.allValues += " " + value;
    if (key == "client") {
      const std::string id = "c" + std::to_string(++n);
      clients += "  - ClientID: " + id + "\n    DBDriver: " + f.driver + "\n    DBString: " + yamlQuoted(value) + "\n";
      site.tasks.push_back(Reply{200,
                                 R"({"id":"t-)" + id + R"(","type":"INSERT","clientId":")" + id +
                                     R"j(","command":"INSERT INTO items (name) VALUES ('bolt')"})j",
                                 {}});
    } else if (key == "task") {
      site.tasks.push_back(Reply{200,
                                 R"({"id":"t-upload","type":"QUERY","clientId":"c)" + std::to_string(n) +
                                     R"(","command":"SELECT name FROM items","uploadUrl":")" + value + "\"}",
                                 {}});
    } else if (key == "UpdateUrl") {
      if (!stamped) top += "UpdateUrl: " + yamlQuoted(value) + "\n";
    } else {
      groups[key.substr(0, key.find('.'))][key.substr(key.find('.') + 1)] = value;
      site.envLines += variableOf(key) + "='" + value + "'\n";
    }
  }
  groups["Sync"]["ClientID"] = "agent-client";
  groups["Sync"]["AgentID"] = "agent-7";
  groups["AWS"]["Key"] = "AKIDEXAMPLE";
  groups["Queues"]["Send"] = "https://sqs.example/1/results";
  site.configYaml = top;
  for (const auto& [group, values] : groups) {
    site.configYaml += group + ":\n";
    for (const auto& [k, v] : values) site.configYaml += "  " + k + ": " + yamlQuoted(v) + "\n";
  }
  site.configYaml += "ClientConfigs:\n" + clients;
  return site;
}

}  // namespace mavrel::testing
