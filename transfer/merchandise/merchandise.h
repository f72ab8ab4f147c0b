#pragma once

#include "transfer/run_context.h"

namespace transfer::merchandise {

/// Data category 0: the product classification, then the product master.
void send_products(RunContext& context);
/// Data category 5: bundle sales.
void send_bundle_sales(RunContext& context);
/// Data category 10: the POS keyboard layout.
void send_keyboard_layout(RunContext& context);

/// First half of data category 0: rebuilds LOC_TYPE from the head office's class hierarchy.
void send_product_classes(RunContext& context);
/// Second half of data category 0: queued deletions, then every product (full transfer) or the queued ones.
void send_product_master(RunContext& context);

}  // namespace transfer::merchandise
