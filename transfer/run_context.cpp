#include "transfer/run_context.h"

#include "transfer/database/text_util.h"
#include "transfer/database/printable.h"

namespace transfer {

std::string worded_for(RunPurpose purpose, std::string_view text) {
    if (purpose == RunPurpose::Transfer) return std::string(text);
    return replaced(std::string(text), "傳送", purpose == RunPurpose::DryRun ? "試算" : "比對");
}

std::string RunContext::readable(std::string_view bytes) const { return printable(terminal.codec().to_utf8(bytes)); }

void RunContext::log_terminal(std::string_view text) const {
    output.log(readable(address) + worded_for(settings.purpose, text));
}

void RunContext::log_data_error(std::string_view key) const { output.log(readable(key) + "Data Error...!"); }

void RunContext::report_detail(std::string_view line) const { output.report_detail(printable(line)); }

}  // namespace transfer
