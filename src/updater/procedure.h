#pragma once
// The update procedure of one check, without the check's own log lines and exit.
#include "core/error.h"
#include "updater/updater.h"

namespace mavrel::updater {

// Runs the procedure; the success action runs inside it once the new build is
// in place. An empty error also covers "nothing to do".
Error runUpdateProcedure(const Options& o, const Action& onSuccess);

// `s` in double quotes with Go-style escapes (\" \\ \n \t, \xNN for other
// control bytes and invalid UTF-8), as %q prints it.
std::string quotedText(std::string_view s);

}  // namespace mavrel::updater
