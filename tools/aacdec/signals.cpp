#include "signals.h"

#include <limits.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <initializer_list>

namespace aacdec_cli {

namespace {

// Read by the handler: the path is written only while `armed` is 0.
char cleanup_path[PATH_MAX + 1];
volatile sig_atomic_t armed = 0;

extern "C" void on_signal(int sig) {
  // Only async-signal-safe calls here: unlink, signal, raise.
  if (armed) unlink(cleanup_path);
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void install_signal_cleanup() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  // The other two wait while one is handled.
  sigaddset(&sa.sa_mask, SIGINT);
  sigaddset(&sa.sa_mask, SIGTERM);
  sigaddset(&sa.sa_mask, SIGHUP);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    // A signal the caller ignores (nohup, a background job) stays ignored.
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void signal_cleanup_path(const char *path) {
  armed = 0;
  if (!path || strlen(path) > PATH_MAX) return;
  memcpy(cleanup_path, path, strlen(path) + 1);
  armed = 1;
}

}  // namespace aacdec_cli
