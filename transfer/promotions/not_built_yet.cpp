// Placeholders until each transfer has its own file; a checked category that is not built fails the terminal
// rather than report a transfer that never happened.
#include <stdexcept>

#include "transfer/promotions/promotions.h"

namespace transfer::promotions {

void send_promotions(RunContext&) { throw std::logic_error("data category 6 is not built yet"); }
void send_any_choice_promotions(RunContext&) { throw std::logic_error("data category 8 is not built yet"); }
void send_points_and_gifts(RunContext&) { throw std::logic_error("data category 12 is not built yet"); }
void send_combined_purchase_promotions(RunContext&) { throw std::logic_error("data category 13 is not built yet"); }

}  // namespace transfer::promotions
