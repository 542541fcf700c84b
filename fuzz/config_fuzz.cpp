// config.yml from arbitrary bytes. Loading never throws; a file that loads
// agrees with the configuration check's view of it (effectiveSettings), and
// the loaded record written out again as YAML loads back to the same record.
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "check.h"
#include "config/config.h"
#include "core/log.h"

namespace {

using namespace mavrel::config;

std::string& dir() {
  static std::string d;
  return d;
}

void writeFile(std::string_view bytes) {
  std::ofstream out(dir() + "/config.yml", std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const char* noEnv(const char*) { return nullptr; }

// The record with every group present (an absent group holds no value), so
// that each key's field can be read through the key table.
Config filled(Config c) {
  if (!c.Supervisor) c.Supervisor.emplace();
  if (!c.AWS) c.AWS.emplace();
  if (!c.Queues) c.Queues.emplace();
  if (!c.Sync) c.Sync.emplace();
  if (!c.Sage) c.Sage.emplace();
  return c;
}

// Printable UTF-8 without control characters: what the emitter below keeps exactly.
bool plainText(const std::string& s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7F) return false;
  return fuzz::isValidUtf8(s);
}

// The record as a YAML document, every value double-quoted; false when a value
// is not plain text.
bool emit(Config& c, std::string& out) {
  // Top-level keys first, then each group's keys under one map.
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> groups;
  YAML::Emitter e;
  e << YAML::BeginMap;
  for (const KeySpec& k : keyTable()) {
    const Opt* v = k.field(c);
    if (!*v) continue;
    if (!plainText(**v)) return false;
    std::string path = k.path;
    auto dot = path.find('.');
    if (dot == std::string::npos) {
      e << YAML::Key << path << YAML::Value << YAML::DoubleQuoted << **v;
      continue;
    }
    std::string group = path.substr(0, dot);
    if (groups.empty() || groups.back().first != group) groups.emplace_back(group, std::vector<std::pair<std::string, std::string>>{});
    groups.back().second.emplace_back(path.substr(dot + 1), **v);
  }
  for (const auto& [group, keys] : groups) {
    e << YAML::Key << group << YAML::Value << YAML::BeginMap;
    for (const auto& [key, value] : keys) e << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
    e << YAML::EndMap;
  }
  e << YAML::Key << "ClientConfigs" << YAML::Value << YAML::BeginSeq;
  for (const ClientConfig& cc : c.ClientConfigs) {
    e << YAML::BeginMap;
    std::pair<const char*, const Opt*> keys[] = {{"ClientID", &cc.ClientID},
                                                {"DBDriver", &cc.DBDriver},
                                                {"DBString", &cc.DBString},
                                                {"AttachmentsPath", &cc.AttachmentsPath},
                                                {"POAttachmentsPath", &cc.POAttachmentsPath},
                                                {"InvoiceAttachmentsPath", &cc.InvoiceAttachmentsPath}};
    for (auto [key, v] : keys) {
      if (!*v) continue;
      if (!plainText(**v)) return false;
      e << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << **v;
    }
    e << YAML::EndMap;
  }
  e << YAML::EndSeq << YAML::EndMap;
  if (!e.good()) return false;
  out = e.c_str();
  return true;
}

bool sameClients(const std::vector<ClientConfig>& a, const std::vector<ClientConfig>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].ClientID != b[i].ClientID || a[i].DBDriver != b[i].DBDriver || a[i].DBString != b[i].DBString ||
        a[i].AttachmentsPath != b[i].AttachmentsPath || a[i].POAttachmentsPath != b[i].POAttachmentsPath ||
        a[i].InvoiceAttachmentsPath != b[i].InvoiceAttachmentsPath)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static char d[] = "/tmp/mavrel-config-fuzz-XXXXXX";
  if (!::mkdtemp(d)) std::abort();
  dir() = d;
  std::atexit([] {
    ::unlink((dir() + "/config.yml").c_str());
    ::rmdir(dir().c_str());
  });
  // The loader's log lines would drown libFuzzer's own output.
  mavrel::log::setLogSink([](std::string_view) {});
  mavrel::log::setOutSink([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  writeFile(std::string_view(reinterpret_cast<const char*>(data), size));
  auto c = loadConfig(dir(), noEnv);
  auto settings = effectiveSettings(dir(), noEnv);
  FUZZ_CHECK(settings.size() == keyTable().size(), "one setting per key");
  if (!c) {
    FUZZ_CHECK(!c.error().text().empty(), "an error without text");
    return 0;
  }
  FUZZ_CHECK(c->DBDriver.has_value(), "no driver after loading");
  Config full = filled(*c);
  FUZZ_CHECK(!c->ClientConfigs.empty() || findClientConfig(*c, "x") == nullptr, "client lookup");
  for (size_t i = 0; i < keyTable().size(); ++i) {
    const Opt* v = keyTable()[i].field(full);
    FUZZ_CHECK(settings[i].value == *v, keyTable()[i].path);
  }

  std::string yaml;
  if (!emit(full, yaml)) return 0;
  writeFile(yaml);
  auto again = loadConfig(dir(), noEnv);
  FUZZ_CHECK(static_cast<bool>(again), "the record written out does not load");
  Config fullAgain = filled(*again);
  for (const KeySpec& k : keyTable())
    FUZZ_CHECK(*k.field(fullAgain) == *k.field(full), k.path);
  FUZZ_CHECK(sameClients(again->ClientConfigs, c->ClientConfigs), "client entries changed");
  return 0;
}
