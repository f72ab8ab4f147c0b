#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/command_line.h"
#include "app/core/folders.h"
#include "app/core/settings.h"
#include "transfer/run_output.h"
#include "transfer/database/connection.h"

namespace core {

/// Everything start-up produces, owned for the life of the program.
struct Session {
    std::filesystem::path config_dir;
    AutomaticMode mode = AutomaticMode::Interactive;
    AppSettings settings;
    ConnectionConfig connections;
    std::unique_ptr<transfer::Connection> head_office;
    /// Built at start; continuous mode appends the terminals MCH_ITEM gains later (at the end, so that the
    /// positions of the known ones stay as they are).
    std::vector<transfer::TerminalEntry> terminals;
    /// What start-up found worth saying but not worth stopping for: wrong settings and what was used instead,
    /// a secrets file others can read, secrets left at their defaults, a missing machine-number file. One line
    /// each (UTF-8, no secret) for standard error.
    std::vector<std::string> notices;
};

/// Takes each notice of start-up (one line, no secret) as it is found.
using NoticeSink = std::function<void(const std::string&)>;

/// Opens the head office, reads the settings and builds the terminal list (the local entry in local
/// automatic mode, else the head-office machine table). Raises StartupError, also for a settings folder that
/// does not exist. With a `notice` sink every notice goes there as it is found, those about the settings before
/// the head office is tried (a run that cannot reach it needs them most), and Session::notices stays empty;
/// without one they are collected in Session::notices.
/// `head_office` says whether a head office that cannot be reached ends start-up (a run needs it) or may be
/// reached later (the console shows the fleet's trouble exactly then): the session then starts without its
/// head-office connection and with no terminal, and a notice says why.
enum class HeadOfficeAtStart { Required, MayComeLater };
Session start_session(const std::filesystem::path& config_dir, AutomaticMode mode, const NoticeSink& notice = {},
                      HeadOfficeAtStart head_office = HeadOfficeAtStart::Required);

/// The head-office machine table (MCH_ITEM) as the terminal list, in machine-number order.
std::vector<transfer::TerminalEntry> machine_table(transfer::Connection& head_office);

/// The data categories checked at start in an automatic mode (none when interactive).
std::vector<int> preset_categories(AutomaticMode mode);

}  // namespace core
