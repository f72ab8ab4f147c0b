/*
 * Splits a machine number once into its raw bytes, its queue key (the bytes without trailing
 * spaces), and its decoded printable text.
 */
#include "transfer/machine_number.h"

#include "transfer/database/printable.h"
#include "transfer/database/text_util.h"

namespace transfer {

MachineNumber::MachineNumber(std::string bytes, const TextCodec& codec)
    : bytes_(std::move(bytes)), text_(printable(codec.to_utf8(bytes_))) {}

std::string_view queue_key_of(std::string_view bytes) { return without_trailing_blanks(bytes); }

std::string_view MachineNumber::queue_key() const { return queue_key_of(bytes_); }

// Strips trailing spaces on both sides, so text "A1 " is named by a typed "A1".
bool MachineNumber::named_by(std::string_view typed) const {
    return without_trailing_blanks(text_) == without_trailing_blanks(typed);
}

}  // namespace transfer
