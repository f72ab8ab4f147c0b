#pragma once

#include "transfer/run_context.h"

namespace transfer::promotions {

/// Data category 6: promotions (PROMOTION).
void send_promotions(RunContext& context);
/// Data category 8: any-choice promotions (PTSALE).
void send_any_choice_promotions(RunContext& context);
/// Data category 12: points settings, then gifts (POINT_SET, GPROMOTION).
void send_points_and_gifts(RunContext& context);
/// Data category 13: combined-purchase promotions (PGPROMOTION).
void send_combined_purchase_promotions(RunContext& context);

}  // namespace transfer::promotions
