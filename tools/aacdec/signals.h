// Interrupted runs of the command-line decoder: on SIGINT, SIGTERM or SIGHUP
// the output being built under its temporary name is removed (an existing
// output keeps its old content, since only the rename would replace it) and
// the program ends by that signal, so that the shell reports 130, 143 or 129
// and a script that runs it stops as it would for any other program.
#pragma once

namespace aacdec_cli {

// Once, at start.
void install_signal_cleanup();
// The file an interrupt removes: the output's temporary file; nullptr for
// none. Called as the file is created, renamed and removed.
void signal_cleanup_path(const char *path);

}  // namespace aacdec_cli
