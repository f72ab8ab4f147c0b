#pragma once

#include <string>
#include <vector>

#include "transfer/run/run_record.h"

namespace transfer {

/// What a dry run or a verification found, one line per terminal and category (per table for a verification),
/// for people: "127.0.0.1/3051 [0001] 0 商品資料: would write 3 rows, remove 0, consume 3 queue entries",
/// "127.0.0.1/3051 [0001] 1 人員資料 LOC_PERS: missing 0, extra 1 (E9), different 0". A transfer has none.
std::vector<std::string> run_findings(const RunRecord& record);

/// True when a verification found a compared table out of sync.
bool found_differences(const RunRecord& record);

/// The caption of a data category; the every-terminal step has its own.
std::string step_caption(int category);

}  // namespace transfer
