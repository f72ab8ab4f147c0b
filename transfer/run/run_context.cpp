#include "transfer/run/run_context.h"

#include "transfer/category_table.h"
#include "transfer/shared/printable.h"

namespace transfer {

std::string worded_for(RunPurpose purpose, std::string_view text) {
    if (purpose == RunPurpose::Transfer) return std::string(text);
    const std::string_view sending = "傳送";
    const std::string_view doing = purpose == RunPurpose::DryRun ? "試算" : "比對";
    std::string worded(text);
    for (size_t at = worded.find(sending); at != std::string::npos; at = worded.find(sending, at + doing.size()))
        worded.replace(at, sending.size(), doing);
    return worded;
}

std::string RunContext::readable(std::string_view bytes) const { return printable(terminal.codec().to_utf8(bytes)); }

void RunContext::log_terminal(std::string_view text) const {
    console.log(readable(address) + worded_for(settings.purpose, text));
}

void RunContext::log_data_error(std::string_view key) const { console.log(readable(key) + "Data Error...!"); }

void RunContext::report_detail(std::string_view line) const { console.report_detail(printable(line)); }

void RunContext::skip_category(int category, std::string_view reason) {
    skipped_because = reason;
    std::string caption;
    for (const CategoryEntry& entry : category_table())
        if (entry.number == category) caption = entry.caption;
    report_detail(readable(address) + ": data category " + std::to_string(category) + " (" + caption +
                  ") was skipped because " + std::string(reason));
}

}  // namespace transfer
