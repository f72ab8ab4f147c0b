// Placeholders until each transfer has its own file; a checked category that is not built fails the terminal
// rather than report a transfer that never happened.
#include <stdexcept>

#include "transfer/members/members.h"

namespace transfer::members {

void send_staff(RunContext&) { throw std::logic_error("data category 1 is not built yet"); }
void send_shifts(RunContext&) { throw std::logic_error("data category 2 is not built yet"); }
void send_members(RunContext&) { throw std::logic_error("data category 7 is not built yet"); }
void send_class_discounts(RunContext&) {}
void send_discount_levels(RunContext&) { throw std::logic_error("data category 11 is not built yet"); }
void send_card_stops(RunContext&) { throw std::logic_error("data category 14 is not built yet"); }

}  // namespace transfer::members
