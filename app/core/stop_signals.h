#pragma once

#include <functional>

namespace core {

/// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread started after it. Call it first
/// thing in main, before the database client starts threads of its own: the signals then reach only the watcher
/// below, never the client library's handlers (whose shutdown thread crashed a run ended this way).
void block_stop_signals();

/// Starts a thread that waits for SIGINT, SIGTERM or SIGHUP and calls `on_signal(number)` on that thread for
/// the first one; a second signal ends the process at once with status 128 + its number. SIGHUP asks for a
/// reload instead while a reload is offered (on_reload_signal). Call after block_stop_signals.
void watch_stop_signals(std::function<void(int)> on_signal);

/// From now on SIGHUP calls `reload` (on the watcher's thread) instead of stopping the program; an empty
/// function makes it a stop again. The console offers the reload of its TLS certificate this way.
void on_reload_signal(std::function<void()> reload);

}  // namespace core
