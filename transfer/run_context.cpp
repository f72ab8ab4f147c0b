#include "transfer/run_context.h"

#include "transfer/shared/printable.h"

namespace transfer {

std::string RunContext::readable(std::string_view bytes) const { return printable(terminal.codec().to_utf8(bytes)); }

void RunContext::log_terminal(std::string_view text) const { console.log(readable(address) + std::string(text)); }

void RunContext::log_data_error(std::string_view key) const { console.log(readable(key) + "Data Error...!"); }

void RunContext::report_detail(std::string_view line) const { console.report_detail(printable(line)); }

}  // namespace transfer
