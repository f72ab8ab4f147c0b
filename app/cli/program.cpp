// zendrel-cli: the same start-up and one transfer run, without a window, for people and for schedulers.
// Activity lines go to standard output as they are written; reasons, progress and the summary to standard
// error.
#include "app/cli/program.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/cli/access_code.h"
#include "app/cli/change_events_command.h"
#include "app/cli/status_command.h"
#include "app/cli/terminal_selection.h"
#include "app/cli/watch.h"
#include "app/core/headless_output.h"
#include "app/core/history_writer.h"
#include "app/core/log_file.h"
#include "app/core/report_file.h"
#include "app/core/run_assembly.h"
#include "app/core/run_lock.h"
#include "app/core/startup.h"
#include "app/core/state_owner.h"
#include "app/core/stop_signals.h"
#include "transfer/run/run_findings.h"
#include "transfer/run/run_report.h"

#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

namespace cli {
namespace {

constexpr int kExitStartup = 2;
constexpr int kExitLocked = 3;

int fail(core::LogFile& log_file, int status, const std::string& message) {
    log_file.write("zendrel-cli: " + message);
    std::cerr << "zendrel-cli: " << message << std::endl;
    return status;
}

std::set<int> chosen_categories(const Options& options) {
    if (options.categories) return *options.categories;
    if (!options.local) return parse_categories("all");
    std::set<int> preset;
    for (int k : core::preset_categories(core::AutomaticMode::Local)) preset.insert(k);
    return preset;
}

core::HeadlessOptions headless_options(const Options& options) {
    return {options.mode, options.key_mode, options.access_code.value_or(""), options.local, options.quiet};
}

// The report of every run that got past the check of its path, a run that failed at start-up included, so
// the report in place always tells of the latest attempt.
class Reporter {
public:
    Reporter(const Options& options, transfer::RunFacts facts)
        : facts_(std::move(facts)), mode_(options.mode), started_(std::chrono::system_clock::now()) {
        if (options.report_file) file_.emplace(*options.report_file);
    }

    int run_ended(const core::RunOutcome& outcome) {
        write(outcome.facts, outcome.record);
        return outcome.exit_status;
    }

    int never_ran(int status, const std::string& reason) {
        transfer::RunFacts facts = facts_;
        facts.exit_status = status;
        facts.startup_error = reason;
        transfer::RunRecord nothing_sent;
        nothing_sent.started_at = started_;
        nothing_sent.ended_at = std::chrono::system_clock::now();
        nothing_sent.mode = mode_;
        write(facts, nothing_sent);
        return status;
    }

private:
    transfer::RunFacts facts_;
    transfer::TransferMode mode_;
    std::chrono::system_clock::time_point started_;
    std::optional<core::ReportFile> file_;

    void write(const transfer::RunFacts& facts, const transfer::RunRecord& record) const {
        if (!file_) return;
        try {
            file_->replace(transfer::run_report_text(facts, record));
        } catch (const std::exception& error) {
            std::cerr << "zendrel-cli: " << error.what() << std::endl;
        }
    }
};

}  // namespace

int run_program(const std::string& program_path, const std::vector<std::string>& arguments,
                const ConsoleCommands& console) {
    // Before anything else, so that no thread of the database client ever takes these signals.
    core::block_stop_signals();
    transfer::StopRequest stop;
    core::watch_stop_signals([&stop](int number) { stop.request(number); });

    Options options;
    try {
        options = parse(arguments, console.checks);
    } catch (const UsageError& error) {
        std::cerr << "zendrel-cli: " << error.what() << " (try zendrel-cli --help)" << std::endl;
        return kExitStartup;
    }
    if (options.help) {
        std::cout << usage();
        return 0;
    }
    if (options.version) {
        std::cout << "zendrel-cli " << ZENDREL_VERSION << std::endl;
        return 0;
    }

    std::filesystem::path config_dir =
        options.config_dir ? std::filesystem::path(*options.config_dir) : core::default_config_dir(program_path);
    // The code is read with the rights of the one who gave it, before a run by root goes on as the state
    // folder's owner; its error waits for the log file.
    std::string access_code_error;
    try {
        options.access_code = resolve_access_code(options);
    } catch (const std::exception& error) {
        access_code_error = error.what();
    }
    // Before any file is opened or made (report, log, lock, history), so that each one belongs to the state
    // folder's owner.
    try {
        std::vector<std::string> command_line{program_path};
        command_line.insert(command_line.end(), arguments.begin(), arguments.end());
        if (std::optional<std::string> notice = core::run_as_state_owner(core::state_dir(config_dir), command_line))
            std::cerr << "zendrel-cli: " << *notice << std::endl;
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return kExitStartup;
    }

    // A report path that cannot be written is found out now, not after a run that nobody then hears of.
    std::set<int> categories = chosen_categories(options);
    std::unique_ptr<Reporter> reporter;
    try {
        reporter = std::make_unique<Reporter>(
            options, core::run_facts("zendrel-cli", "", options.key_mode, options.local, options.parallel, categories));
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return kExitStartup;
    }

    std::unique_ptr<core::LogFile> log_file;
    try {
        log_file = options.log_file ? std::make_unique<core::LogFile>(*options.log_file)
                                    : std::make_unique<core::LogFile>();
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return reporter->never_ran(kExitStartup, error.what());
    }

    if (!access_code_error.empty())
        return reporter->never_ran(fail(*log_file, kExitStartup, access_code_error), access_code_error);

    if (options.manages_accounts()) return console.manage_accounts(options, config_dir);
    if (options.status) {
        // Reads only: no lock, so it answers while a run is under way.
        try {
            return show_status(options, config_dir);
        } catch (const std::exception& error) {
            return fail(*log_file, kExitStartup, error.what());
        }
    }
    auto take_lock = [&config_dir] {
        return std::make_unique<core::RunLock>(core::state_dir(config_dir), "zendrel-cli");
    };
    std::unique_ptr<core::RunLock> lock;
    try {
        // Checked before the lock, which would otherwise be the first to stumble over a mistyped folder.
        core::require_config_dir(config_dir);
        // Continuous mode holds the lock only while a turn runs, so that scheduled runs and the window take turns.
        if (!options.watch_seconds && !options.serve) lock = take_lock();
    } catch (const core::RunLockHeld& error) {
        // The report belongs to the run that holds the lock; it writes its own when it ends.
        return fail(*log_file, kExitLocked, error.what());
    } catch (const std::exception& error) {
        return reporter->never_ran(fail(*log_file, kExitStartup, error.what()), error.what());
    }

    try {
        core::AutomaticMode mode = options.local ? core::AutomaticMode::Local : core::AutomaticMode::Interactive;
        // The console (and the watch beside it) serving every terminal starts without the head office too: it is
        // there to show exactly that trouble, and both ask the head office again.
        const bool may_wait = options.serve && options.terminals == "all" && !options.local;
        core::Session session = core::start_session(
            config_dir, mode,
            [&](const std::string& notice) {
                log_file->write("zendrel-cli: " + notice);
                std::cerr << "zendrel-cli: " << notice << std::endl;
            },
            may_wait ? core::HeadOfficeAtStart::MayComeLater : core::HeadOfficeAtStart::Required);
        if (stop.requested()) {
            return reporter->never_ran(128 + stop.reason(), "stopped by signal " + std::to_string(stop.reason()) +
                                                                " before the run started");
        }

        if (options.terminals == "all" && session.terminals.empty() && session.head_office)
            throw core::StartupError("the head-office database " + session.connections.head_office.database +
                                         " lists no terminal in MCH_ITEM: check [Kelvra] Database in "
                                         "dbxconnections.ini",
                                     true);
        if (options.change_events) return change_events_command(*options.change_events, *session.head_office);
        std::set<int> checked_terminals = chosen_terminals(options, session);

        std::string path = options.path ? *options.path : session.settings.terminal_database_path;
        // A history that cannot be written costs a line, never the run's exit status; and written on a thread of
        // its own, a history another process holds never delays the next turn of continuous mode. That thread
        // reads only what start-up fixed (the folder, the settings) and entries handed over as copies.
        core::HistoryWriter history(
            [&](const core::HistoryEntry& entry) {
                core::write_to_history(core::state_dir(config_dir), session.settings.history_days, entry);
            },
            [](const std::string& reason) {
                std::cerr << "zendrel-cli: cannot write the run history: " + reason + "\n" << std::flush;
            });
        std::function<int()> watching;
        if (options.watch_seconds) {
            watching = [&] {
                return watch({session, options, headless_options(options), checked_terminals, categories, path,
                              *log_file, stop, take_lock, history.keeper(),
                              [&](const core::RunOutcome& turn) { reporter->run_ended(turn); }});
            };
        }
        if (options.serve)
            return console.serve({*options.serve, config_dir, session, path, options.access_code.value_or(""), stop,
                                  watching});
        if (watching) return watching();

        core::HeadlessOutput output(session.terminals, checked_terminals, categories, headless_options(options), path,
                                    *log_file);
        core::RunPlan plan{"zendrel-cli", "", options.purpose, options.parallel, true,
                           [&log_file] { return log_file->lost_lines() > 0; }};
        core::RunAssembly run(session.settings, session.connections, core::state_dir(config_dir), std::move(plan),
                              *session.head_office, output, history.keeper());
        core::RunOutcome outcome = run.run(stop);
        // What a dry run or a verification found is the point of it: shown even when --quiet.
        for (const std::string& line : transfer::run_findings(outcome.record)) std::cout << line << "\n";
        std::cout.flush();
        output.print_summary(outcome.record);
        return reporter->run_ended(outcome);
    } catch (const std::exception& error) {
        // Start-up errors and anything else that stops the run before it starts: nothing was written.
        return reporter->never_ran(fail(*log_file, kExitStartup, error.what()), error.what());
    }
}

}  // namespace cli
