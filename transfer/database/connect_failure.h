#pragma once

#include <string>
#include <vector>

namespace transfer {

/// Why an attach failed, told apart the way an operator acts on it.
enum class ConnectFailure {
    NoAnswer,         ///< the machine or its server took no part within the connect timeout
    Refused,          ///< the machine answered, but nothing listens on the port
    Unreachable,      ///< the network has no way to the machine
    NameNotFound,     ///< the host name does not resolve
    WrongPassword,    ///< the server turned the login down
    DatabaseMissing,  ///< the server found no database file it could open under the path
    NotADatabase,     ///< the file is there but holds no database the server reads
    Other,
    // Once attached: why the link ended in the middle of a call.
    Stalled,  ///< a call made no progress within the stall timeout; the link was dropped
    Lost,     ///< the server no longer answers
};

/// The failure that the client's error codes (every code of the status vector, in order) show. `waited_out`:
/// the attach took the whole connect timeout, so a "connection rejected" means the server never spoke.
ConnectFailure classify_connect_failure(const std::vector<long>& codes, bool waited_out);

/// The operator's reason for a failed attach to `database` (UTF-8), or a link to it that ended, in Traditional
/// Chinese, naming the server by address and port ("無法連線 127.0.0.1/3069：15 秒內沒有回應（ConnectTimeout）").
/// `timeout_seconds` is the limit that applied (ConnectTimeout, or StallTimeout for `Stalled`). The window, the
/// detail lines, the report and the history all show this text, followed by the client's own words (after
/// kServerTextLead) when there are any.
std::string connect_failure_reason(ConnectFailure failure, const std::string& database, int timeout_seconds);

/// Whether the client's own words would say the opposite of the reason: after the whole timeout a silent server
/// is reported by the client as "connection rejected", which an operator reads as a refusal. Such words are left
/// out of the message.
bool client_words_contradict(ConnectFailure failure, const std::vector<long>& codes);

/// What joins the reason and the server's own words: "；原始訊息：".
extern const char* const kServerTextLead;

}  // namespace transfer
