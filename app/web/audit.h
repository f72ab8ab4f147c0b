#pragma once

#include <string>

#include "app/web/console_runs.h"
#include "transfer/database/text_codec.h"

namespace web {

/// One line of the console's audit trail on standard error (the journal): "zendrel-cli: <line>". Everything in
/// it that came from outside is already made printable, so no input can start a line of its own.
void audit(const std::string& line);

/// How the audit trail names who tried: an account's name as typed, quoted and printable; anything that is no
/// account as "an unknown name", so that a password typed into the name field never reaches the log.
std::string audit_name(const std::string& typed, bool is_account);

/// What an action asks for, for the audit trail: "'anna' started a transfer (full, key mode both) of categories
/// 0, 3 on 2 terminal(s): 0001, 0002".
std::string describe_action(const RunRequest& request, const transfer::TextCodec& codec);

}  // namespace web
