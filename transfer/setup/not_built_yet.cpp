// Placeholders until each transfer has its own file; a checked category that is not built fails the terminal
// rather than report a transfer that never happened.
#include <stdexcept>

#include "transfer/setup/setup.h"

namespace transfer::setup {

void send_common_parameters(RunContext&) { throw std::logic_error("data category 3 is not built yet"); }
void send_invoice_tracks(RunContext&) { throw std::logic_error("data category 4 is not built yet"); }
void send_machine_records(RunContext&) { throw std::logic_error("data category 9 is not built yet"); }

}  // namespace transfer::setup
