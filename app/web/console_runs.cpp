/*
 * Starts console-asked runs one at a time, each on a worker thread. `start` first takes the run
 * lock in the state folder and turns a held lock into RunBusy. It then joins the previous worker
 * and hands the request and the lock to a new thread, which assembles and drives the run. The
 * worker stores why a run could not run in `last_problem_` under `mutex_`, releases the lock and
 * only then clears `running_`. The destructor joins the last worker.
 */
#include "app/web/console_runs.h"

#include <iostream>

#include "app/core/headless_output.h"
#include "app/core/log_file.h"
#include "app/core/run_assembly.h"
#include "app/core/run_lock.h"

namespace web {
namespace {

// The most terminals a console run works on at once. With 3 checked the plan asks for 3; with 20
// it asks for 8.
constexpr int kMostInFlight = 8;

}  // namespace

ConsoleRuns::ConsoleRuns(RunEnvironment environment, const transfer::StopRequest& stop)
    : environment_(std::move(environment)), stop_(stop) {}

ConsoleRuns::~ConsoleRuns() {
    // Blocks until a run under way has finished; the shared stop request is what makes it end
    // early.
    if (worker_.joinable()) worker_.join();
}

std::string ConsoleRuns::last_problem() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_problem_;
}

void ConsoleRuns::start(RunRequest request) {
    std::unique_ptr<core::RunLock> lock;
    try {
        lock = std::make_unique<core::RunLock>(environment_.state_dir, "zendrel-cli --serve");
    } catch (const core::RunLockHeld& held) {
        throw RunBusy(held.what());
    }
    // The lock is ours, so the run before has let go of it and its thread is ending or ended.
    if (worker_.joinable()) worker_.join();
    // Set before the thread exists, so `running()` is already true when `start` returns.
    running_ = true;
    // The lock moves into the thread, so it stays held after `start` returns, until the worker
    // lets go of it at its end.
    worker_ = std::thread([this, request = std::move(request), lock = std::move(lock)]() mutable {
        std::string problem;
        try {
            // The access code comes from the service's environment, never from the request.
            core::HeadlessOptions options{request.mode, request.key_mode, environment_.access_code, false, true};
            core::LogFile no_log_file;
            core::HeadlessOutput output(request.terminals, request.checked, request.categories, options,
                                        environment_.terminal_database_path, no_log_file);
            transfer::Connection head_office(environment_.connections.head_office);
            core::RunPlan plan{"zendrel-cli --serve", request.user, request.purpose,
                               std::min<int>(static_cast<int>(request.checked.size()), kMostInFlight), true, {}};
            core::RunAssembly run(environment_.settings, environment_.connections, environment_.state_dir,
                                  std::move(plan), head_office, output,
                                  core::history_written_now(environment_.state_dir, environment_.settings.history_days,
                                                            "zendrel-cli"));
            run.run(stop_);
        } catch (const std::exception& error) {
            problem = error.what();
            std::cerr << "zendrel-cli: the run asked for by " << request.user << " did not run: " << problem
                      << std::endl;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            // Written on every run, empty after one that ran, so `last_problem` only ever
            // describes the latest run.
            last_problem_ = problem;
        }
        // The lock is released before `running_` turns false, so whoever reads `running()` as
        // false finds the lock already free.
        lock.reset();
        running_ = false;
    });
}

}  // namespace web
