#pragma once

#include "transfer/run_context.h"

namespace transfer::setup {

/// Data category 3: the common parameters (LOC_PUBL), behind the access code.
void send_common_parameters(RunContext& context);
/// Data category 4: invoice tracks and electronic invoice tracks (LOC_WORD, EINVOICE_WORD).
void send_invoice_tracks(RunContext& context);
/// Data category 9: the terminal machine records (MCH_ITEM).
void send_machine_records(RunContext& context);

}  // namespace transfer::setup
