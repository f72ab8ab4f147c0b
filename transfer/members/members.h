#pragma once

#include "transfer/run_context.h"

namespace transfer::members {

/// Data category 1: staff (LOC_PERS).
void send_staff(RunContext& context);
/// Data category 2: shifts (LOC_WRK).
void send_shifts(RunContext& context);
/// Data category 7: members with their totals and sub-cards.
void send_members(RunContext& context);
/// The step every processed terminal runs: the member class product discounts (MEMLEVEL_PDCLASS_DIS).
void send_class_discounts(RunContext& context);
/// Data category 11: the member discount levels (MEMDIS_LEVEL).
void send_discount_levels(RunContext& context);
/// Data category 14: the stopped stored-value cards (SMARTCARD_DATA).
void send_card_stops(RunContext& context);

}  // namespace transfer::members
