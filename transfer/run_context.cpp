/*
 * Helpers of the per-terminal context: wording of fixed log texts by purpose, decoding database
 * bytes for people, and the bounded list of written keys.
 */
#include "transfer/run_context.h"

#include <algorithm>

#include "transfer/database/text_util.h"
#include "transfer/database/printable.h"

namespace transfer {

std::string worded_for(RunPurpose purpose, std::string_view text) {
    // A transfer keeps the text as written; the other purposes pass it through replaced with their
    // own word.
    if (purpose == RunPurpose::Transfer) return std::string(text);
    return replaced(std::string(text), "傳送", purpose == RunPurpose::DryRun ? "試算" : "比對");
}

// Decodes with the terminal connection's codec, so the result depends on that terminal's text
// encoding.
std::string RunContext::readable(std::string_view bytes) const { return printable(terminal.codec().to_utf8(bytes)); }

void RunContext::log_terminal(std::string_view text) const {
    // Only the address is decoded, because text is already UTF-8.
    output.log(readable(address) + worded_for(settings.purpose, text));
}

void RunContext::note_written(std::string_view key) {
    // Keys are stored in readable form, so after 20 notes further keys are dropped.
    if (keys_written.size() < kKeysKept) keys_written.push_back(readable(key));
}

void RunContext::forget_written(std::string_view key) {
    // Matches on the readable form and removes only the first equal entry; this frees a slot for a
    // later key.
    auto found = std::find(keys_written.begin(), keys_written.end(), readable(key));
    if (found != keys_written.end()) keys_written.erase(found);
}

// Key and text are joined with no separator between them.
void RunContext::log_data_error(std::string_view key) const { output.log(readable(key) + "Data Error...!"); }

// The line is already UTF-8, so it is only escaped, not decoded.
void RunContext::report_detail(std::string_view line) const { output.report_detail(printable(line)); }

}  // namespace transfer
