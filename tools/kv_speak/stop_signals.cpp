#include "stop_signals.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t stop_requested = 0;

extern "C" void on_stop(int sig) {
    // The first signal is the one reported.
    if (!stop_requested) stop_requested = sig;
}

}  // namespace

void install_stop_signals() {
    struct sigaction sa = {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    // A second signal of the same kind acts as if none were caught: the way out of a run that
    // hangs in a write. Outputs are atomic, so that costs at most a stray temporary file.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

int stop_signal() { return stop_requested; }

int stop_exit_status() { return stop_requested ? 128 + stop_requested : 0; }
