#pragma once
// What a support bundle holds and says about itself. Parts are added as they
// are gathered, each with one line on what it is (or on why it is missing:
// a missing part is not a failure, the MANIFEST says it). write() puts every
// member, the MANIFEST first, through the one Redaction and into a TarGz.
//
//   Contents c;
//   c.add("version.txt", versionText, "mavrel --version");
//   c.missing("journal.txt", "journalctl: not found");
//   Error e = c.write(path, "support-bundle", redaction, std::time(nullptr));
#include <ctime>
#include <string>
#include <vector>

#include "bundle/redaction.h"
#include "core/error.h"

namespace mavrel::bundle {

inline constexpr const char* kManifest = "MANIFEST";

class Contents {
 public:
  // Opening lines of the MANIFEST (what made the bundle, when).
  void heading(std::string text);
  // `name` is a path inside the bundle's folder ("ledger/tasks.txt").
  void add(std::string name, std::string text, std::string about);
  void missing(std::string name, std::string why);

  // The MANIFEST's text, before the redaction: the heading, then one line per
  // part in the order added: "<name>  <about>", or "<name>  missing: <why>".
  std::string manifest() const;
  // Errors: TarGz's (the file cannot be made, is already there, a write failed).
  [[nodiscard]] Error write(const std::string& path, const std::string& folder, const Redaction& redact,
                            std::time_t now) const;

 private:
  struct Part {
    std::string name, text, about;
    bool present;
  };
  std::string heading_;
  std::vector<Part> parts_;
};

}  // namespace mavrel::bundle
