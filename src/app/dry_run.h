#pragma once
// `mavrel --dry-run FILE|--from-ledger ID [--client ID] [--config PATH]
// [--env-file PATH]`: runs one task document against the configured database
// and keeps nothing, so an admin can see what a task would do before the cloud
// sends it, or again after (the body the task ledger recorded, as
// app/recorded_body.h reads it: redacted, so what runs is what was recorded).
//
// Guarantees:
//  - every statement of the task goes over one connection inside one
//    transaction that is rolled back at the end; a driver that cannot roll
//    back is refused before anything runs;
//  - nothing else changes: no attachment is downloaded, no export uploaded
//    (the CSV is made in TMPDIR to measure it and removed, as after an
//    upload), no QuickBooks or Sage hand-off, no task ledger entry, no
//    result sent; a document that names a downloadUrl is refused, as the
//    rest of it is in the cloud;
//  - the log (standard error) is a real run's, statement lines included.
// Standard output, after the run: each statement sent to the database in
// order ("  <n>. <text>", a failure on the next line), what the rollback
// undid, what would have been fetched or uploaded, then the result document
// that would have been sent, alone on the last line.
#include <string>

#include "core/expected.h"

namespace mavrel::app {

struct DryRunOptions {
  std::string file;
  // Instead of a file: the task whose recorded body runs again.
  std::string ledgerTask;
  // The client entry to run against (its ClientID); empty: the entry the
  // task's clientId picks, as the service picks it.
  std::string client;
  // The files the agent would be started with (its own --config and
  // --env-file), so that the dry run reaches the database the service uses.
  std::string configFile, envFile;
};

// The arguments after "--dry-run" (argv[1]); an error is a usage error.
Expected<DryRunOptions> parseDryRunArguments(int argc, char** argv);

// Exit status: 0 the task would succeed, 1 it would fail, 2 no dry run was
// made (unreadable or malformed file, a task the ledger cannot give again,
// unknown client, refused driver, no connection) or its rollback failed; the
// reason is the last line of standard error.
int dryRun(const DryRunOptions& options);

}  // namespace mavrel::app
