#include "app/web/console_runs.h"

#include <iostream>

#include "app/cli/cli_console.h"
#include "app/cli/run_keeping.h"
#include "app/console/live_state.h"
#include "app/console/run_reports.h"
#include "app/console/run_lock.h"

namespace web {
namespace {

constexpr int kMostInFlight = 8;

}  // namespace

ConsoleRuns::ConsoleRuns(RunEnvironment environment, const transfer::StopRequest& stop)
    : environment_(std::move(environment)), stop_(stop) {}

ConsoleRuns::~ConsoleRuns() {
    if (worker_.joinable()) worker_.join();
}

std::string ConsoleRuns::last_problem() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return last_problem_;
}

void ConsoleRuns::start(RunRequest request) {
    std::unique_ptr<app::RunLock> lock;
    try {
        lock = std::make_unique<app::RunLock>(environment_.state_dir, "zendrel-cli --serve");
    } catch (const app::RunLockHeld& held) {
        throw RunBusy(held.what());
    }
    // The lock is ours, so the run before has let go of it and its thread is ending or ended.
    if (worker_.joinable()) worker_.join();
    running_ = true;
    std::cerr << "zendrel-cli: " << request.user << " started a " << transfer::purpose_name(request.purpose) << " on "
              << request.checked.size() << " terminal(s)" << std::endl;
    worker_ = std::thread([this, request = std::move(request), lock = std::move(lock)]() mutable {
        std::string problem;
        try {
            cli::Options options;
            options.mode = request.mode;
            options.key_mode = request.key_mode;
            options.access_code = environment_.access_code;
            options.purpose = request.purpose;
            options.quiet = true;
            options.parallel = std::min<int>(static_cast<int>(request.checked.size()), kMostInFlight);
            cli::LogFile no_log_file;
            cli::CliConsole console(request.terminals, request.checked, request.categories, options,
                                    environment_.terminal_database_path, no_log_file);
            transfer::Connection head_office(environment_.connections.head_office);
            transfer::RunSettings settings = app::run_settings(environment_.settings, environment_.connections);
            settings.parallel_terminals = options.parallel;
            settings.purpose = request.purpose;
            app::LiveStateFile live(environment_.state_dir, "zendrel-cli --serve", transfer::purpose_name(request.purpose));
            settings.progress = &live;
            transfer::Transfer transfer(head_office, settings, console);
            transfer.watch(stop_);
            transfer.run();
            transfer::RunFacts facts = cli::run_facts(options, request.categories, "zendrel-cli --serve");
            facts.exit_status = app::exit_status_of(transfer, stop_);
            cli::keep_in_history(environment_.state_dir, environment_.settings, facts, transfer.record(),
                                 console.activity());
        } catch (const std::exception& error) {
            problem = error.what();
            std::cerr << "zendrel-cli: the run asked for by " << request.user << " did not run: " << problem
                      << std::endl;
        }
        {
            std::lock_guard<std::mutex> guard(mutex_);
            last_problem_ = problem;
        }
        lock.reset();
        running_ = false;
    });
}

}  // namespace web
