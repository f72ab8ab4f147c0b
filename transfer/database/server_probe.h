#pragma once

#include <string>

#include "transfer/database/connection.h"

namespace transfer {

/// What kind of server stands behind a connection, as far as the SQL it may be sent is concerned.
struct ServerIdentity {
    bool firebird = false;  ///< a Firebird server (it answered the engine-version probe)
    int major = 0;          ///< Firebird's version, 0.0 for any other server
    int minor = 0;
    std::string version;    ///< the engine version text, empty for any other server

    /// True when the server takes an EXECUTE BLOCK whose parameters are declared TYPE OF COLUMN (Firebird 2.5).
    bool takes_typed_blocks() const { return firebird && (major > 2 || (major == 2 && minor >= 5)); }
};

/// Asks the server for its engine version, one round trip. InterBase and anything else that does not know the
/// question count as "not Firebird"; only a lost connection is raised.
ServerIdentity probe_server(Connection& connection);

}  // namespace transfer
