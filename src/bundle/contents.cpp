/*
 * Keeps the parts in memory in the order given until write(), which stops at the first error;
 * commit() comes last, so an early return leaves an uncommitted archive for TarGz to remove.
 */
#include "bundle/contents.h"

#include <algorithm>

#include <fmt/format.h>

#include "bundle/archive.h"

namespace mavrel::bundle {

void Contents::heading(std::string text) { heading_ = std::move(text); }

void Contents::add(std::string name, std::string text, std::string about) {
  parts_.push_back({std::move(name), std::move(text), std::move(about), true});
}

void Contents::missing(std::string name, std::string why) {
  parts_.push_back({std::move(name), "", "missing: " + std::move(why), false});
}

std::string Contents::manifest() const {
  size_t width = 0;
  for (const Part& p : parts_) width = std::max(width, p.name.size());
  std::string m = heading_;
  if (!m.empty() && m.back() != '\n') m += '\n';
  if (!m.empty()) m += '\n';
  // Names are padded to the longest one: beside "version.txt" (11 characters), "a.txt" gets six
  // spaces before the two that separate the columns.
  for (const Part& p : parts_) m += fmt::format("{:<{}}  {}\n", p.name, width, p.about);
  return m;
}

Error Contents::write(const std::string& path, const std::string& folder, const Redaction& redact,
                      std::time_t now) const {
  auto archive = TarGz::create(path, folder);
  if (!archive) return archive.error();
  if (Error e = archive->add(kManifest, redact(manifest()), now); e.failed()) return e;
  for (const Part& p : parts_) {
    if (!p.present) continue;
    if (Error e = archive->add(p.name, redact(p.text), now); e.failed()) return e;
  }
  return archive->commit();
}

}  // namespace mavrel::bundle
