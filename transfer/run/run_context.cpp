/*
 * Prepares a turn's console lines: bytes from the terminal are decoded with the terminal's codec
 * and made printable, and messages are reworded to match the run's purpose before they reach the
 * console.
 */
#include "transfer/run/run_context.h"

#include "transfer/category_table.h"
#include "transfer/database/text_util.h"
#include "transfer/shared/printable.h"

namespace transfer {

// A transfer keeps the text as given; otherwise every 傳送 is replaced, with 試算 for a dry run and 比對
// for a verification.
std::string worded_for(RunPurpose purpose, std::string_view text) {
    if (purpose == RunPurpose::Transfer) return std::string(text);
    return replaced(std::string(text), "傳送", purpose == RunPurpose::DryRun ? "試算" : "比對");
}

std::string RunContext::readable(std::string_view bytes) const { return printable(terminal.codec().to_utf8(bytes)); }

void RunContext::log_terminal(std::string_view text) const {
    console.log(readable(address) + worded_for(settings.purpose, text));
}

void RunContext::log_data_error(std::string_view key) const { console.log(readable(key) + "Data Error...!"); }

void RunContext::report_detail(std::string_view line) const { console.report_detail(printable(line)); }

// The reason is kept in skipped_because before the report line is written; a category with no
// table entry still gets a line, with empty parentheses where its caption would be.
void RunContext::skip_category(int category, std::string_view reason) {
    skipped_because = reason;
    const CategoryEntry* entry = category_entry(category);
    const std::string caption = entry ? entry->caption : std::string();
    report_detail(readable(address) + ": data category " + std::to_string(category) + " (" + caption +
                  ") was skipped because " + std::string(reason));
}

}  // namespace transfer
