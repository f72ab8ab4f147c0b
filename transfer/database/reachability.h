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

/// How a server answered a TCP connection request.
enum class Reach {
    Answered,     ///< it took the connection or turned it down: the attach that follows says which, and why
    Silent,       ///< nothing came back within the timeout
    Unreachable,  ///< the network has no way to the host
};

/// Waits at most `timeout_seconds` for the server named by `database` to take a TCP connection. The client
/// library leaves a machine that drops connection requests to the system's own retries (over two minutes,
/// whatever its connect timeout); this bounds it. A host name that does not resolve, a local database or a
/// timeout of 0 count as answered: the attach reports those in the client's own words.
Reach probe_server(const std::string& database, int timeout_seconds);

}  // namespace transfer
