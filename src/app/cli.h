#pragma once
// The command line. Without arguments the agent runs as the service; the
// arguments only add ways to ask it something and leave.

namespace mavrel::app {

// The exit status when the arguments named a command (--version, --help,
// --check, or a usage error: 2), or -1 when there are none and the agent
// should run.
int runCommandLine(int argc, char** argv);

}  // namespace mavrel::app
