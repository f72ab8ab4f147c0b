#pragma once

#include <string>
#include <string_view>

namespace transfer {

class Connection;

/// What kind of server stands behind a connection, as far as the SQL it may be sent is concerned.
struct ServerIdentity {
    bool firebird = false;  ///< a Firebird server (it answered the engine-version probe)
    int major = 0;          ///< Firebird's version, 0.0 for any other server
    int minor = 0;
    std::string version;    ///< the engine version text, empty for any other server

    /// True when the server takes an EXECUTE BLOCK whose parameters are declared TYPE OF COLUMN (Firebird 2.5).
    bool takes_typed_blocks() const { return firebird && (major > 2 || (major == 2 && minor >= 5)); }
};

/// What the server behind `connection` is, asked once per connection: the first catalog read on a Firebird
/// server answers it in the same statement, else the engine-version probe does. InterBase and anything else that
/// does not know the question count as "not Firebird"; only a lost connection is raised.
const ServerIdentity& probe_server(Connection& connection);

/// The engine-version probe itself, one statement.
ServerIdentity probe_server_version(Connection& connection);
/// The identity an engine version text ("3.0.11") names; unreadable text names no Firebird.
ServerIdentity identity_of_version(std::string_view version);

}  // namespace transfer
