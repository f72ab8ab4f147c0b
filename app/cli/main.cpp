// zendrel-cli: the same start-up and one transfer run, without a window, for people and for schedulers.
// Activity lines go to standard output as they are written; reasons, progress and the summary to standard
// error.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/cli/access_code.h"
#include "app/cli/cli_console.h"
#include "app/cli/options.h"
#include "app/cli/status_command.h"
#include "app/cli/terminal_selection.h"
#include "app/console/run_history.h"
#include "app/cli/watch.h"
#include "app/console/run_lock.h"
#include "app/console/startup.h"
#include "app/console/stop_signals.h"
#include "transfer/run.h"

namespace {

constexpr int kExitFailedTerminal = 1;
constexpr int kExitStartup = 2;
constexpr int kExitLocked = 3;

#ifndef ZENDREL_VERSION
#define ZENDREL_VERSION "unknown"
#endif

int fail(cli::LogFile& log_file, int status, const std::string& message) {
    log_file.write("zendrel-cli: " + message);
    std::cerr << "zendrel-cli: " << message << std::endl;
    return status;
}

// Owner-only, like the log: a report names the chain's terminals and what went wrong on them.
void write_report(const std::string& path, const transfer::RunRecord& record) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        std::cerr << "zendrel-cli: cannot write the report " << path << ": " << std::strerror(errno) << std::endl;
        return;
    }
    std::string json = transfer::run_report_json(record);
    for (size_t written = 0; written < json.size();) {
        ssize_t n = ::write(fd, json.data() + written, json.size() - written);
        if (n <= 0) {
            std::cerr << "zendrel-cli: cannot write the report " << path << ": " << std::strerror(errno) << std::endl;
            break;
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
}

// A history that cannot be written costs the history, never the run's exit status.
void record_history(const std::filesystem::path& state_dir, const app::AppSettings& settings,
                    const transfer::RunRecord& record) {
    try {
        app::append_to_history(state_dir, record, settings.history_days);
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: cannot write the run history: " << error.what() << std::endl;
    }
}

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

    std::unique_ptr<cli::LogFile> log_file;
    try {
        log_file = options.log_file ? std::make_unique<cli::LogFile>(*options.log_file)
                                    : std::make_unique<cli::LogFile>();
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return kExitStartup;
    }

    try {
        options.access_code = cli::resolve_access_code(options);
    } catch (const std::exception& error) {
        return fail(*log_file, kExitStartup, error.what());
    }

    std::filesystem::path config_dir =
        options.config_dir ? std::filesystem::path(*options.config_dir) : app::default_config_dir(argv[0]);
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
        if (!options.watch_seconds) lock = take_lock();
    } catch (const app::RunLockHeld& error) {
        return fail(*log_file, kExitLocked, error.what());
    } catch (const std::exception& error) {
        return fail(*log_file, kExitStartup, error.what());
    }

    try {
        app::AutomaticMode mode = options.local ? app::AutomaticMode::Local : app::AutomaticMode::Interactive;
        std::set<int> categories;
        if (options.categories) {
            categories = *options.categories;
        } else if (options.local) {
            for (int k : app::preset_categories(mode)) categories.insert(k);
        } else {
            categories = cli::parse_categories("all");
        }
        app::Session session = app::start_session(config_dir, mode);
        if (stop.requested()) return 128 + stop.reason();

        if (!session.connections.defaulted_secrets.empty()) {
            std::string names;
            for (const std::string& name : session.connections.defaulted_secrets)
                names += (names.empty() ? "" : ", ") + name;
            std::string notice = "zendrel-cli: dbxconnections.ini leaves " + names +
                                 " at the documented default; set your own there";
            log_file->write(notice);
            std::cerr << notice << std::endl;
        }
        if (options.terminals == "all" && session.terminals.empty())
            throw app::StartupError("the head-office database " + session.connections.head_office.database +
                                        " lists no terminal in MCH_ITEM: check [Kelvra] Database in "
                                        "dbxconnections.ini",
                                    true);
        std::set<int> checked_terminals = cli::chosen_terminals(options, session);

        std::string path = options.path ? *options.path : session.settings.terminal_database_path;
        if (options.watch_seconds)
            return cli::watch({session, options, checked_terminals, categories, path, *log_file, stop, take_lock,
                               [&](const transfer::RunRecord& record) {
                                   if (options.report_file) write_report(*options.report_file, record);
                                   record_history(app::state_dir(config_dir), session.settings, record);
                               }});
        cli::CliConsole console(session.terminals, checked_terminals, categories, options, path, *log_file);
        transfer::RunSettings run_settings = app::run_settings(session.settings, session.connections);
        run_settings.parallel_terminals = options.parallel;
        transfer::Transfer transfer(*session.head_office, run_settings, console);
        transfer.watch(stop);
        transfer.run();
        if (options.report_file) write_report(*options.report_file, transfer.record());
        record_history(app::state_dir(config_dir), session.settings, transfer.record());
        console.print_summary(transfer.finished_terminals(), transfer.failed_terminals(),
                              transfer.skipped_terminals());
        if (transfer.interrupted()) return 128 + stop.reason();
        return transfer.failed_terminals() > 0 || transfer.head_office_lost() ? kExitFailedTerminal : 0;
    } catch (const std::exception& error) {
        // Start-up errors and anything else that stops the run before it starts: nothing was written.
        return fail(*log_file, kExitStartup, error.what());
    }
}
