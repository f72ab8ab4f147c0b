#pragma once

#include <functional>
#include <string>
#include <vector>

#include "transfer/run_context.h"

namespace transfer {

/// One data-category transfer: a function of the current terminal's context.
using CategoryTransfer = std::function<void(RunContext&)>;

/// One data category: the single place that knows its number, its caption and what it does.
struct CategoryEntry {
    int number;                 ///< 0..14: item k of the data-category list
    std::string caption;        ///< the list's item text (UTF-8)
    std::string english;        ///< a short English name beside it, for readers without Chinese (help, manual)
    CategoryTransfer transfer;  ///< what a terminal's turn runs when the category is checked
    bool local_preset;          ///< checked at start in local automatic mode ("a")
    /// The terminal tables a full transfer of the category writes: what a verification of it compares.
    std::vector<std::string> tables;
    /// The head-office change queue a changes-only transfer of the category consumes; empty: none.
    std::string change_queue{};
};

/// Every data category, in category order (which is also the order a terminal's turn runs them).
const std::vector<CategoryEntry>& category_table();

/// How many data categories there are; they are numbered 0 .. category_count() - 1.
inline int category_count() { return static_cast<int>(category_table().size()); }

/// The entry of category `number`, or nullptr for an unknown number.
const CategoryEntry* category_entry(int number);

/// The caption of category `number` (empty for an unknown number).
std::string category_caption(int number);

/// The terminal tables of category `number` (none for an unknown number).
const std::vector<std::string>& category_tables(int number);

/// The step that runs for every processed terminal whether or not any category is checked (the member class
/// product discounts), and the category after which it runs.
const CategoryTransfer& every_terminal_step();
inline constexpr int kEveryTerminalStepAfter = 7;

}  // namespace transfer
