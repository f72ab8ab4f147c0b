/*
 * Builds the run report as JSON text by hand. Each terminal's categories become an array of
 * objects while their sent, refused and skipped counts are added into run totals, and statuses are
 * counted in a map. The text is assembled in a fixed order and indentation: run times, totals,
 * then terminals in record order. Strings pass through quoted, and numbers go through to_string or
 * snprintf.
 */
#include <cstdio>
#include <map>

#include "transfer/category_table.h"
#include "transfer/run_record.h"

namespace transfer {
namespace {

std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The unsigned copy is needed for the < 0x20 test, because a plain char may be signed, and
        // then UTF-8 bytes would compare below 0x20.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
                    out += escaped;
                } else {
                    out.push_back(c);
                }
        }
    }
    return out + "\"";
}

const char* status_name(TerminalRecord::Status status) {
    switch (status) {
        case TerminalRecord::Status::Finished: return "finished";
        case TerminalRecord::Status::Failed: return "failed";
        case TerminalRecord::Status::Interrupted: return "interrupted";
        case TerminalRecord::Status::Skipped: return "skipped";
    }
    // Reached only for a value outside the four enumerators.
    return "skipped";
}

std::string tally_json(const RowTally& tally) {
    // removed and consumed are left out, both per category and in the totals.
    return "\"sent\": " + std::to_string(tally.sent) + ", \"refused\": " + std::to_string(tally.refused) +
           ", \"skipped\": " + std::to_string(tally.skipped);
}

std::string caption_of(int category) {
    for (const CategoryEntry& entry : category_table())
        if (entry.number == category) return entry.caption;
    // A category number missing from the table gets an empty caption.
    return {};
}

}  // namespace

std::string run_report_json(const RunRecord& record) {
    std::map<TerminalRecord::Status, int> by_status;
    RowTally totals;
    std::string terminals;
    for (const TerminalRecord& terminal : record.terminals) {
        ++by_status[terminal.status];
        char seconds[32];
        // Always three decimals, so 1.5 seconds prints as 1.500.
        std::snprintf(seconds, sizeof seconds, "%.3f", terminal.seconds);
        std::string categories;
        for (const auto& [category, tally] : terminal.categories) {
            totals.sent += tally.sent;
            totals.refused += tally.refused;
            totals.skipped += tally.skipped;
            // Commas go between elements only, never after the last one.
            if (!categories.empty()) categories += ",\n";
            categories += "        {\"category\": " + std::to_string(category) + ", \"caption\": " +
                          quoted(caption_of(category)) + ", " + tally_json(tally) + "}";
        }
        if (!terminals.empty()) terminals += ",\n";
        // The reason key appears only when a reason was recorded, and a terminal with no
        // categories gets an empty array.
        terminals += "    {\"index\": " + std::to_string(terminal.index) + ", \"address\": " + quoted(terminal.address) +
                     ", \"machine_number\": " + quoted(terminal.machine_number) + ", \"status\": \"" +
                     status_name(terminal.status) + "\", \"seconds\": " + seconds +
                     (terminal.reason.empty() ? "" : ", \"reason\": " + quoted(terminal.reason)) +
                     ",\n     \"categories\": [" + (categories.empty() ? "" : "\n" + categories + "\n     ") + "]}";
    }
    auto count = [&](TerminalRecord::Status status) {
        auto it = by_status.find(status);
        // A status no terminal had still prints as 0.
        return std::to_string(it == by_status.end() ? 0 : it->second);
    };
    return "{\n  \"started\": " + quoted(record.started) + ",\n  \"ended\": " + quoted(record.ended) +
           ",\n  \"totals\": {\"terminals\": " + std::to_string(record.terminals.size()) +
           ", \"finished\": " + count(TerminalRecord::Status::Finished) +
           ", \"failed\": " + count(TerminalRecord::Status::Failed) +
           ", \"interrupted\": " + count(TerminalRecord::Status::Interrupted) +
           ", \"skipped\": " + count(TerminalRecord::Status::Skipped) + ", " + tally_json(totals) +
           "},\n  \"terminals\": [" + (terminals.empty() ? "" : "\n" + terminals + "\n  ") + "]\n}\n";
}

}  // namespace transfer
