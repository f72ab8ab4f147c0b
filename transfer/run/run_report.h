#pragma once

#include <nlohmann/json_fwd.hpp>

#include <set>
#include <string>

#include "transfer/run_output.h"
#include "transfer/run/run_record.h"

namespace transfer {

/// What a run report says besides the terminals: which program ran where, with what, and how it ended.
struct RunFacts {
    std::string program;  ///< "zendrel-cli"
    std::string version;
    std::string host;
    std::string user;  ///< who started it: a console account, else the system user that ran the program
    KeyMode key_mode = KeyMode::Both;
    bool local = false;
    int parallel_terminals = 1;
    std::set<int> categories;  ///< the checked data categories
    int exit_status = 0;
    std::string startup_error;  ///< UTF-8; set when the run never started, and why
};

/// "transfer", "dry-run" or "verify", as reports and the history name a run's purpose.
const char* purpose_name(RunPurpose purpose);

/// "finished", "failed", "interrupted" or "skipped", as reports and the history name what became of a terminal.
const char* status_name(TerminalRecord::Status status);

/// One data category of one terminal's turn as every JSON document the tool writes holds it (the run report, the
/// run history's turns): {"category", "caption", "status": "done" or "skipped", "reason" when skipped, "rows":
/// {"sent", "refused", "skipped", "removed", "consumed"}}.
nlohmann::ordered_json category_json(const CategoryRecord& done);

/// "full" or "changes", as reports, the history and the audit trail name a transfer mode.
const char* mode_name(TransferMode mode);
/// "number", "barcode" or "both", as reports and the audit trail name a product key mode.
const char* key_mode_name(KeyMode mode);

/// This machine's name, as a report names the host that ran it.
std::string this_host();

/// The run report. Run-wide: program, version, host, ISO 8601 start and end with their offset, exit status,
/// mode, key mode, categories and, for a run that never started, its error; totals of terminals by status, of
/// category turns done and skipped, and of rows sent, refused and skipped, each under its own name. Per
/// terminal: status, duration, the reason of a failure and per category its rows or why it was skipped.
nlohmann::ordered_json run_report(const RunFacts& facts, const RunRecord& record);

/// The report as text. Bytes that are not UTF-8 come out as U+FFFD, so the text is always valid JSON.
std::string run_report_text(const RunFacts& facts, const RunRecord& record);

}  // namespace transfer
