#pragma once

#include <string>
#include <vector>

#include "transfer/run/run_record.h"

namespace transfer {

/// What a dry run or a verification found, one line per terminal and category (per table for a verification),
/// for people: "127.0.0.1/3051 [0001] 0 商品資料: would write 3 rows, remove 0, consume 3 queue entries",
/// "127.0.0.1/3051 [0001] 1 人員資料 LOC_PERS: missing 0, extra 1 (E9), different 0",
/// "127.0.0.1/3051 [0001] 3 公用參數 LOC_PUBL: not compared: the access code did not match", and a warning line
/// after a table with rows the till still applies though the head office no longer holds them. A transfer has
/// none.
std::vector<std::string> run_findings(const RunRecord& record);

/// True when a verification found a compared table out of sync.
bool found_differences(const RunRecord& record);

/// True when a verification could not vouch for everything it was asked about: a table it did not compare, or
/// rows a full transfer keeps that the till still applies although the head office does not hold them.
bool found_gaps(const RunRecord& record);

/// The caption of a data category; the every-terminal step has its own.
std::string step_caption(int category);

}  // namespace transfer
