// zendrel-cli: the same start-up and one transfer run, without a window, for people and for schedulers.
// Activity lines go to standard output as they are written; reasons, progress and the summary to standard
// error.
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cli/access_code.h"
#include "app/cli/cli_console.h"
#include "app/cli/options.h"
#include "app/cli/status_command.h"
#include "app/cli/run_keeping.h"
#include "app/cli/terminal_selection.h"
#include "app/console/history_writer.h"
#include "app/console/live_state.h"
#include "app/console/run_reports.h"
#include "app/web/account_command.h"
#include "app/web/serve.h"
#include "app/cli/watch.h"
#include "app/console/report_file.h"
#include "app/console/run_lock.h"
#include "app/console/startup.h"
#include "app/console/state_owner.h"
#include "app/console/stop_signals.h"
#include "transfer/run/run.h"
#include "transfer/run/run_report.h"
#include "transfer/run/run_findings.h"

namespace {

constexpr int kExitStartup = 2;
constexpr int kExitLocked = 3;
constexpr int kExitLogLost = 6;

#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

int fail(cli::LogFile& log_file, int status, const std::string& message) {
    log_file.write("zendrel-cli: " + message);
    std::cerr << "zendrel-cli: " << message << std::endl;
    return status;
}

// A run that did its work but could not write every line of its --log file says so; any other failure needs
// more attention and keeps its own status.
int with_log_loss(int status, bool log_lines_lost) { return status == 0 && log_lines_lost ? kExitLogLost : status; }

std::set<int> chosen_categories(const cli::Options& options) {
    if (options.categories) return *options.categories;
    if (!options.local) return cli::parse_categories("all");
    std::set<int> preset;
    for (int k : app::preset_categories(app::AutomaticMode::Local)) preset.insert(k);
    return preset;
}

// The report of every run that got past the check of its path, a run that failed at start-up included, so
// the report in place always tells of the latest attempt.
class Reporter {
public:
    Reporter(const cli::Options& options, transfer::RunFacts facts)
        : facts_(std::move(facts)), mode_(options.mode), started_(std::chrono::system_clock::now()) {
        if (options.report_file) file_.emplace(*options.report_file);
    }

    int run_ended(int status, const transfer::RunRecord& record) {
        facts_.exit_status = status;
        write(record);
        return status;
    }

    /// The facts of the report, with the exit status of the run that ended last.
    const transfer::RunFacts& facts() const { return facts_; }

    int never_ran(int status, const std::string& reason) {
        facts_.exit_status = status;
        facts_.startup_error = reason;
        transfer::RunRecord nothing_sent;
        nothing_sent.started_at = started_;
        nothing_sent.ended_at = std::chrono::system_clock::now();
        nothing_sent.mode = mode_;
        write(nothing_sent);
        return status;
    }

private:
    transfer::RunFacts facts_;
    transfer::TransferMode mode_;
    std::chrono::system_clock::time_point started_;
    std::optional<app::ReportFile> file_;

    void write(const transfer::RunRecord& record) const {
        if (!file_) return;
        try {
            file_->replace(transfer::run_report_text(facts_, record));
        } catch (const std::exception& error) {
            std::cerr << "zendrel-cli: " << error.what() << std::endl;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, so that no thread of the database client ever takes these signals.
    app::block_stop_signals();
    transfer::StopRequest stop;
    app::watch_stop_signals([&stop](int number) { stop.request(number); });

    cli::Options options;
    try {
        options = cli::parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const cli::UsageError& error) {
        std::cerr << "zendrel-cli: " << error.what() << " (try zendrel-cli --help)" << std::endl;
        return kExitStartup;
    }
    if (options.help) {
        std::cout << cli::usage();
        return 0;
    }
    if (options.version) {
        std::cout << "zendrel-cli " << ZENDREL_VERSION << std::endl;
        return 0;
    }

    std::filesystem::path config_dir =
        options.config_dir ? std::filesystem::path(*options.config_dir) : app::default_config_dir(argv[0]);
    // The code is read with the rights of the one who gave it, before a run by root goes on as the state
    // folder's owner; its error waits for the log file.
    std::string access_code_error;
    try {
        options.access_code = cli::resolve_access_code(options);
    } catch (const std::exception& error) {
        access_code_error = error.what();
    }
    // Before any file is opened or made (report, log, lock, history), so that each one belongs to the state
    // folder's owner.
    try {
        if (std::optional<std::string> notice =
                app::run_as_state_owner(app::state_dir(config_dir), std::vector<std::string>(argv, argv + argc)))
            std::cerr << "zendrel-cli: " << *notice << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return kExitStartup;
    }

    // A report path that cannot be written is found out now, not after a run that nobody then hears of.
    std::set<int> categories = chosen_categories(options);
    std::unique_ptr<Reporter> reporter;
    try {
        reporter = std::make_unique<Reporter>(options, cli::run_facts(options, categories));
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return kExitStartup;
    }

    std::unique_ptr<cli::LogFile> log_file;
    try {
        log_file = options.log_file ? std::make_unique<cli::LogFile>(*options.log_file)
                                    : std::make_unique<cli::LogFile>();
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return reporter->never_ran(kExitStartup, error.what());
    }

    if (!access_code_error.empty()) return fail(*log_file, kExitStartup, access_code_error);

    if (options.manages_accounts()) return web::manage_accounts(options, config_dir);
    if (options.status) {
        // Reads only: no lock, so it answers while a run is under way.
        try {
            return cli::show_status(options, config_dir);
        } catch (const std::exception& error) {
            return fail(*log_file, kExitStartup, error.what());
        }
    }
    auto take_lock = [&config_dir] {
        return std::make_unique<app::RunLock>(app::state_dir(config_dir), "zendrel-cli");
    };
    std::unique_ptr<app::RunLock> lock;
    try {
        // Checked before the lock, which would otherwise be the first to stumble over a mistyped folder.
        app::require_config_dir(config_dir);
        // Continuous mode holds the lock only while a turn runs, so that scheduled runs and the window take turns.
        if (!options.watch_seconds && !options.serve) lock = take_lock();
    } catch (const app::RunLockHeld& error) {
        // The report belongs to the run that holds the lock; it writes its own when it ends.
        return fail(*log_file, kExitLocked, error.what());
    } catch (const std::exception& error) {
        return reporter->never_ran(fail(*log_file, kExitStartup, error.what()), error.what());
    }

    try {
        app::AutomaticMode mode = options.local ? app::AutomaticMode::Local : app::AutomaticMode::Interactive;
        app::Session session = app::start_session(config_dir, mode, [&](const std::string& notice) {
            log_file->write("zendrel-cli: " + notice);
            std::cerr << "zendrel-cli: " << notice << std::endl;
        });
        if (stop.requested()) {
            return reporter->never_ran(128 + stop.reason(), "stopped by signal " + std::to_string(stop.reason()) +
                                                                " before the run started");
        }

        if (options.terminals == "all" && session.terminals.empty())
            throw app::StartupError("the head-office database " + session.connections.head_office.database +
                                        " lists no terminal in MCH_ITEM: check [Kelvra] Database in "
                                        "dbxconnections.ini",
                                    true);
        std::set<int> checked_terminals = cli::chosen_terminals(options, session);

        std::string path = options.path ? *options.path : session.settings.terminal_database_path;
        // A history that cannot be written costs a line, never the run's exit status; and written on a thread of
        // its own, a history another process holds never delays the next turn of continuous mode. That thread
        // reads only what start-up fixed (the folder, the settings) and entries handed over as copies.
        app::HistoryWriter history(
            [&](const app::HistoryEntry& entry) {
                app::write_to_history(app::state_dir(config_dir), session.settings.history_days, entry);
            },
            [](const std::string& reason) {
                std::cerr << "zendrel-cli: cannot write the run history: " + reason + "\n" << std::flush;
            });
        int log_lines_lost_before = 0;  // a turn's report tells of the lines lost since the last one
        std::optional<cli::WatchSetup> watch;
        if (options.watch_seconds)
            watch.emplace(cli::WatchSetup{
                session, options, checked_terminals, categories, path, *log_file, stop, take_lock,
                [&](const transfer::Transfer& turn, const std::vector<std::string>& activity) {
                    bool lost = log_file->lost_lines() > log_lines_lost_before;
                    log_lines_lost_before = log_file->lost_lines();
                    reporter->run_ended(with_log_loss(app::exit_status_of(turn, stop), lost), turn.record());
                    history.append({reporter->facts(), turn.record(), activity});
                }});
        if (options.serve)
            return web::serve(*options.serve, config_dir, session, path, options.access_code.value_or(""), stop,
                              std::move(watch));
        if (watch) return cli::watch(std::move(*watch));
        cli::CliConsole console(session.terminals, checked_terminals, categories, options, path, *log_file);
        transfer::RunSettings run_settings = app::run_settings(session.settings, session.connections);
        run_settings.parallel_terminals = options.parallel;
        run_settings.purpose = options.purpose;
        auto live = std::make_unique<app::LiveStateFile>(app::state_dir(config_dir), "zendrel-cli",
                                                         transfer::purpose_name(options.purpose));
        run_settings.progress = live.get();
        transfer::Transfer transfer(*session.head_office, run_settings, console);
        transfer.watch(stop);
        transfer.run();
        live.reset();
        // What a dry run or a verification found is the point of it: shown even when --quiet.
        for (const std::string& line : transfer::run_findings(transfer.record())) std::cout << line << "\n";
        std::cout.flush();
        console.print_summary(transfer.record());
        int status = reporter->run_ended(
            with_log_loss(app::exit_status_of(transfer, stop), log_file->lost_lines() > 0), transfer.record());
        history.append({reporter->facts(), transfer.record(), console.activity()});
        return status;
    } catch (const std::exception& error) {
        // Start-up errors and anything else that stops the run before it starts: nothing was written.
        return reporter->never_ran(fail(*log_file, kExitStartup, error.what()), error.what());
    }
}
