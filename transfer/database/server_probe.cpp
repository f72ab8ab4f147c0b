#include "transfer/database/server_probe.h"

#include <charconv>

#include "transfer/database/catalog_cache.h"
#include "transfer/database/connection.h"

namespace transfer {
namespace {

// RDB$GET_CONTEXT and its ENGINE_VERSION variable exist only on Firebird (2.1 and later); InterBase refuses the
// statement when it prepares it, which is all the answer needed.
constexpr const char* kEngineVersion = "SELECT RDB$GET_CONTEXT('SYSTEM', 'ENGINE_VERSION') FROM RDB$DATABASE";

}  // namespace

const ServerIdentity& probe_server(Connection& connection) { return connection.catalog().server(); }

ServerIdentity probe_server_version(Connection& connection) {
    try {
        ResultSet answer = connection.query(kEngineVersion);
        if (answer.eof()) return {};
        return identity_of_version(answer.text(0));
    } catch (const DatabaseError& error) {
        if (error.category() == DatabaseError::Category::ConnectionLost) throw;
        return {};
    }
}

ServerIdentity identity_of_version(std::string_view version) {
    // "3.0.11": major and minor lead; anything unreadable is no Firebird this code knows how to batch for.
    ServerIdentity identity;
    int major = 0, minor = 0;
    const char* end = version.data() + version.size();
    auto first = std::from_chars(version.data(), end, major);
    if (first.ec != std::errc() || first.ptr == end || *first.ptr != '.') return identity;
    auto second = std::from_chars(first.ptr + 1, end, minor);
    if (second.ec != std::errc()) return identity;
    identity.firebird = true;
    identity.major = major;
    identity.minor = minor;
    identity.version = std::string(version);
    return identity;
}

}  // namespace transfer
