#pragma once

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "transfer/run_context.h"
#include "transfer/run_output.h"

namespace cli {

/// A command line the program cannot follow: one line for standard error, followed by "try --help".
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::optional<std::string> config_dir;
    std::string terminals = "all";
    std::optional<std::set<int>> categories;  ///< nullopt: the default (all, or the local preset)
    transfer::TransferMode mode = transfer::TransferMode::Changes;
    transfer::KeyMode key_mode = transfer::KeyMode::Both;
    std::optional<std::string> path;
    std::optional<std::string> access_code;       ///< --access-code; after start-up, the code the run uses
    std::optional<std::string> access_code_file;  ///< --access-code-file
    std::optional<std::string> log_file;
    std::optional<std::string> report_file;
    int parallel = 1;  ///< terminals in flight at once
    bool parallel_given = false;  ///< --parallel was on the command line (continuous mode has its own default)
    std::optional<int> watch_seconds;  ///< --watch: continuous mode, the period in seconds
    transfer::RunPurpose purpose = transfer::RunPurpose::Transfer;  ///< --dry-run, --verify
    bool local = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    bool status = false;  ///< --status: where each terminal stands, instead of a run
    bool json = false;    ///< --json: the status as JSON
    std::optional<std::string> serve;  ///< --serve [ADDR:]PORT: the fleet console
    std::optional<std::string> console_account;         ///< --console-account NAME: add or change it
    std::optional<std::string> role;                    ///< --role viewer|operator, with --console-account
    std::optional<std::string> remove_console_account;  ///< --remove-console-account NAME
    bool console_accounts = false;                      ///< --console-accounts: list them
    /// --install-change-events ("install") or --remove-change-events ("remove"): the head office's triggers
    std::optional<std::string> change_events;
    /// True for a command that manages the console's accounts instead of running.
    bool manages_accounts() const { return console_account || remove_console_account || console_accounts; }
};

/// What only the fleet console knows of its own options; the program that joins the two hands them in.
struct OptionChecks {
    /// Whether a console account may have this role.
    std::function<bool(const std::string& role)> role_known;
    /// Why `--serve` cannot listen on this [ADDR:]PORT, or nothing when it can.
    std::function<std::optional<std::string>(const std::string& listen)> listen_address_problem;
};

/// Reads the arguments (without the program name). "--opt VALUE" and "--opt=VALUE" are the same. An option this
/// program lists but does not handle is a fault of the program: std::logic_error.
Options parse(const std::vector<std::string>& arguments, const OptionChecks& checks = {});

/// "all", "none" or a comma list of category numbers of the category table.
std::set<int> parse_categories(const std::string& text);

/// Splits a comma list, dropping empty parts.
std::vector<std::string> split(const std::string& text);

/// The --help text; the category list comes from the category table.
std::string usage();

}  // namespace cli
