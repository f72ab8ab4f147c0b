#pragma once

#include <string>

#include "transfer/run_output.h"

namespace transfer {

/// Someone outside the run who wants to know, while it lasts, which terminals are in flight, which data category
/// each is in and the rows done so far (the fleet console's live view). Called from the turns' threads: an
/// implementation protects its own state. Texts are UTF-8 and printable.
class RunProgress {
public:
    virtual ~RunProgress() = default;
    /// A terminal's turn begins (before it connects).
    virtual void turn_started(int index, const std::string& address, const std::string& machine_number) = 0;
    /// The turn reaches a step: a data category, or kAlwaysRuns for the every-terminal step.
    virtual void category_started(int index, int category) = 0;
    /// A data category of the turn returned with what it did.
    virtual void category_ended(int index, int category, const RowTally& rows) = 0;
    /// The turn is over, however it ended.
    virtual void turn_ended(int index) = 0;
};

}  // namespace transfer
