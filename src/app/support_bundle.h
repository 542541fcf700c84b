#pragma once
// `mavrel support-bundle FILE [--offline] [--tasks N] [--config PATH]
// [--env-file PATH] [--journal-fd N]`: one .tar.gz with what a support engineer asks an admin
// for, so that nobody needs a shell on the machine: the check's report, the
// version, the unit and its drop-ins, the status, the settings (masked), the
// last tasks of the ledger and the service's recent journal lines, with a
// MANIFEST naming each member and why any is missing.
//
// Guarantees:
//  - no secret: every member goes through one redaction (bundle/redaction.h)
//    with every credential the settings hold, read from the config file, the
//    env file and the environment, whichever the agent would use; the config
//    and env files themselves are not copied (their comments and the keys the
//    agent ignores are where an unmasked secret would sit), the settings the
//    agent reads are listed instead;
//  - the file is new: mode 0600, never over an existing file or through a
//    link (bundle/archive.h);
//  - nothing waits for ever: each program asked has a time limit, and a part
//    that cannot be had (no journal, no systemctl, no ledger, a check cut at
//    its limit) is named in the MANIFEST instead;
//  - the check is the agent's own `--check`, run as a separate process with
//    the same files, so that it reports what `--check` reports.
#include <chrono>
#include <string>

#include "core/expected.h"

namespace mavrel::app {

struct SupportBundleOptions {
  std::string file;
  // The check without the network (`--check --offline`): a quick bundle
  // from a machine whose network is the problem.
  bool offline = false;
  int tasks = 20;  // the ledger's last tasks, each in full
  std::string configFile, envFile;
  // The journal's lines on this open descriptor instead of journalctl's:
  // root's `zervsync` hands them over, since the service's user, who runs
  // the bundle, may not read the journal. -1: ask journalctl.
  int journalFd = -1;
  std::chrono::seconds checkLimit{180};
};

// The arguments after "support-bundle" (argv[1]); an error is a usage error.
Expected<SupportBundleOptions> parseSupportBundleArguments(int argc, char** argv);

// Exit status: 0 the bundle is written (a missing part is not a failure), 1
// it could not be written (the reason on standard error).
int supportBundle(const SupportBundleOptions& options);

}  // namespace mavrel::app
