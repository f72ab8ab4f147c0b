#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transfer/category_table.h"
#include "transfer/console.h"
#include "transfer/database/connection.h"
#include "transfer/run_context.h"

namespace transfer {

/// A row of the step table: which data category (or none: always runs) and what it does.
struct TransferStep {
    int category;  ///< 0..14, or kAlwaysRuns
    CategoryTransfer transfer;
};
inline constexpr int kAlwaysRuns = -1;

/// The steps of a terminal's turn, in order, made from the category table.
const std::vector<TransferStep>& transfer_steps();

/// The transfer run driver. Owns the terminal connection, which stays open after a run until the next one.
class Transfer {
public:
    /// `steps` is the fixed step table; tests may hand in their own.
    Transfer(Connection& head_office, RunSettings settings, Console& console,
             const std::vector<TransferStep>& steps = transfer_steps());
    ~Transfer();

    /// One transfer run over the checked terminals and categories (see the console for what it reads).
    void run();
    /// Terminals of the last run whose turn ended with the connection-error line.
    int failed_terminals() const { return failed_terminals_; }
    /// True when the last run ended early because the head-office connection was lost.
    bool head_office_lost() const { return head_office_lost_; }

private:
    Connection& head_office_;
    RunSettings settings_;
    Console& console_;
    std::vector<TransferStep> steps_;
    std::unique_ptr<Connection> terminal_;
    std::vector<bool> connected_;
    int failed_terminals_ = 0;
    bool head_office_lost_ = false;

    void run_terminal(int index);
};

}  // namespace transfer
