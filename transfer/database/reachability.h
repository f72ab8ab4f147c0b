#pragma once

#include <optional>
#include <string>

namespace transfer {

/// The server part of a database string: "host:path", "host/port:path", "[v6]/port:path",
/// "inet://host:port/path".
struct ServerAddress {
    std::string host;
    std::string port;  ///< a number or a service name; "3050" when the string names none
};

/// The server that `database` names; nullopt for a local path or an alias served locally.
std::optional<ServerAddress> server_of(const std::string& database);

/// Waits at most `timeout_seconds` for the server named by `database` to take a TCP connection. The client
/// library leaves a machine that drops connection requests to the system's own retries (over two minutes,
/// whatever its connect timeout); this bounds it. Throws DatabaseError (ConnectionLost) saying the host did
/// not answer within the timeout. A refused connection, an unknown host or a local database pass through: the
/// attach that follows reports those in the client's own words.
void require_answer(const std::string& database, int timeout_seconds);

}  // namespace transfer
