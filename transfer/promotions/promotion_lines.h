#pragma once

// Item promotions (PSALE_MASTER/PSALE_SUB into PROMOTION) and gift promotions (GSALE_MASTER/GSALE_SUB into
// GPROMOTION) share their line layout and most of its mapping; gifts have no pack, purchase-limit or points
// columns, no stopped lines, and take their quantity from N_QTY itself.

#include <string>

#include "transfer/run_output.h"
#include "transfer/database/connection.h"
#include "transfer/database/result_set.h"
#include "transfer/run_context.h"

namespace transfer::promotions {

enum class PromotionKind { Item, Gift };

/// The kind's lines that are current: today's date text between the bill's INI_DATE and END_DATE, both ends
/// included. A bill whose BILL_TYPE is '2' is never read, nor an item promotion line whose STOP_SALE is not
/// 'N' (NULL included). The same for every terminal of a run, so read once when the run shares its reads.
ResultSet current_promotion_lines(RunContext& context, PromotionKind kind);
/// The lines of one bill, whatever its dates, with the same bill and line filters.
ResultSet promotion_bill_lines(Connection& head_office, PromotionKind kind, const Value& bill);

/// Creates the kind's terminal table (PROMOTION or GPROMOTION), with every column the row writer fills, when
/// the terminal lacks it, in a run that writes. Both transfer modes call it: a changes-only transfer may be a
/// terminal's first.
void create_promotion_table_when_missing(RunContext& context, PromotionKind kind);

/// The terminal fields of the current line, in assignment order. Only VIP_PRICE differs by mode: a full
/// transfer falls back to PSALE_PRICE when it is NULL.
Params promotion_line_fields(PromotionKind kind, TransferMode mode, const ResultSet& line);

}  // namespace transfer::promotions
