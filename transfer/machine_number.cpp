#include "transfer/machine_number.h"

#include "transfer/database/printable.h"
#include "transfer/database/text_util.h"

namespace transfer {

MachineNumber::MachineNumber(std::string bytes, const TextCodec& codec)
    : bytes_(std::move(bytes)), text_(printable(codec.to_utf8(bytes_))) {}

std::string_view MachineNumber::queue_key() const { return without_trailing_blanks(bytes_); }

bool MachineNumber::named_by(std::string_view typed) const {
    return without_trailing_blanks(text_) == without_trailing_blanks(typed);
}

}  // namespace transfer
