/*
 * Routes SIGINT, SIGTERM and SIGHUP to one detached thread that takes them with sigwait, which
 * works only once block_stop_signals has blocked them in every thread. The first stop signal goes
 * to the caller's handler and a second ends the process, while SIGHUP runs whatever reload hook
 * on_reload_signal last set; that hook is shared with the watcher under a mutex.
 */
#include "app/core/stop_signals.h"

#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace core {
namespace {

sigset_t stop_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// The reload offered for SIGHUP; the watcher's thread reads it, the program's main thread sets it.
std::mutex reload_mutex;
std::function<void()> reload_hook;

bool reloaded() {
    std::function<void()> reload;
    {
        std::lock_guard<std::mutex> guard(reload_mutex);
        // Copied under the lock and run outside it, so a slow reload never holds the mutex against
        // on_reload_signal.
        reload = reload_hook;
    }
    if (!reload) return false;
    reload();
    return true;
}

}  // namespace

void block_stop_signals() {
    sigset_t set = stop_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watch_stop_signals(std::function<void(int)> on_signal) {
    std::thread([on_signal = std::move(on_signal)] {
        sigset_t set = stop_set();
        bool first = true;
        for (;;) {
            int number = 0;
            if (sigwait(&set, &number) != 0) continue;
            // A handled reload leaves `first` unchanged, so the next stop signal still goes to
            // on_signal.
            if (number == SIGHUP && reloaded()) continue;
            if (first) {
                first = false;
                on_signal(number);
                continue;
            }
            static const char message[] = "stopped at once by a second signal\n";
            (void)!::write(STDERR_FILENO, message, sizeof message - 1);
            ::_exit(128 + number);
        }
    }).detach();
}

void on_reload_signal(std::function<void()> reload) {
    std::lock_guard<std::mutex> guard(reload_mutex);
    reload_hook = std::move(reload);
}

}  // namespace core
