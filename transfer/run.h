#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/console.h"
#include "transfer/database/connection.h"
#include "transfer/run_context.h"

namespace transfer {

/// How every terminal is reached: the same user and password serve all terminals (settings).
struct TerminalLogin {
    std::string user = "SYSDBA";
    std::string password = "plumbtide";
    std::string role = "RoleName";
    int connect_timeout_seconds = 15;
    std::string text_encoding = "CP950";
};

/// One data-category transfer: a function of the current terminal's context.
using CategoryTransfer = std::function<void(RunContext&)>;

/// A row of the fixed step table: which data category (or none: always runs) and what it does.
struct TransferStep {
    int category;  ///< 0..14, or kAlwaysRuns
    CategoryTransfer transfer;
};
inline constexpr int kAlwaysRuns = -1;

/// The steps of a terminal's turn, in order. Categories that are not built yet are entries that do nothing.
const std::vector<TransferStep>& transfer_steps();

/// The transfer run driver. Owns the terminal connection, which stays open after a run until the next one.
class Transfer {
public:
    /// `steps` is the fixed step table; tests may hand in their own.
    Transfer(Connection& head_office, TerminalLogin login, Console& console,
             const std::vector<TransferStep>& steps = transfer_steps());
    ~Transfer();

    /// One transfer run over the checked terminals and categories (see the console for what it reads).
    void run();
    /// Terminals of the last run whose turn ended with the connection-error line.
    int failed_terminals() const { return failed_terminals_; }

private:
    Connection& head_office_;
    TerminalLogin login_;
    Console& console_;
    std::vector<TransferStep> steps_;
    std::unique_ptr<Connection> terminal_;
    std::vector<bool> connected_;
    int failed_terminals_ = 0;

    void run_terminal(int index);
};

}  // namespace transfer
