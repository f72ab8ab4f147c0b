/*
 * Builds the console's audit lines and writes them to standard error. `audit` adds the prefix and
 * a newline and flushes. `audit_name` decides how a person is named. `describe_action` turns a
 * checked run request into one sentence: purpose, transfer mode, key mode, categories, the count
 * of terminals and the first twenty of them by machine number.
 */
#include "app/web/audit.h"

#include <iostream>

#include "transfer/database/printable.h"
#include "transfer/machine_number.h"
#include "transfer/run/run_report.h"

namespace web {
namespace {

// The most terminals the audit line spells out. With 25 checked, the first 20 are named and the
// 21st only adds ", …", while the count still says 25.
constexpr std::size_t kTerminalsNamed = 20;

}  // namespace

void audit(const std::string& line) { std::cerr << "zendrel-cli: " + line + "\n" << std::flush; }

std::string audit_name(const std::string& typed, bool is_account) {
    return is_account ? "'" + transfer::printable(typed) + "'" : "an unknown name";
}

std::string describe_action(const RunRequest& request, const transfer::TextCodec& codec) {
    std::string what = transfer::purpose_name(request.purpose);
    const std::string how =
        std::string(transfer::mode_name(request.mode)) + ", key mode " + transfer::key_mode_name(request.key_mode);
    std::string categories;
    for (int category : request.categories) categories += (categories.empty() ? "" : ", ") + std::to_string(category);
    std::string terminals;
    std::size_t named = 0;
    // `checked` is a std::set, so terminals are named in ascending position order, and the count
    // in the sentence is `checked.size()` rather than how many were named.
    for (int index : request.checked) {
        if (named++ == kTerminalsNamed) {
            terminals += ", …";
            break;
        }
        // `at()` throws std::out_of_range for a position the terminal list does not hold.
        const std::string& bytes = request.terminals.at(static_cast<std::size_t>(index)).machine_number;
        terminals += (terminals.empty() ? "" : ", ") + transfer::MachineNumber(bytes, codec).text();
    }
    return audit_name(request.user, true) + " started a " + what + " (" + how + ") of categories " + categories +
           " on " + std::to_string(request.checked.size()) + " terminal(s): " + terminals;
}

}  // namespace web
