/*
 * Finds the socket an attachment opened by comparing this process's sockets before and after it
 * connects. open_sockets lists the descriptors whose /proc/self/fd link names a socket.
 * new_link_to resolves the server's host and port, then keeps each socket missing from `before`
 * whose peer equals one of the resolved addresses. The caller takes the snapshot with open_sockets
 * before connecting and passes it in afterwards.
 */
#include "transfer/database/link_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace transfer {
namespace {

// Compares family, port and address only, both as stored in network byte order. Families other
// than IPv4 and IPv6 never match.
bool same_endpoint(const sockaddr_storage& peer, const addrinfo& address) {
    if (peer.ss_family != address.ai_family) return false;
    if (peer.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(peer);
        const auto* b = reinterpret_cast<const sockaddr_in*>(address.ai_addr);
        return a.sin_port == b->sin_port && a.sin_addr.s_addr == b->sin_addr.s_addr;
    }
    if (peer.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(peer);
        const auto* b = reinterpret_cast<const sockaddr_in6*>(address.ai_addr);
        return a.sin6_port == b->sin6_port && std::memcmp(&a.sin6_addr, &b->sin6_addr, sizeof a.sin6_addr) == 0;
    }
    return false;
}

}  // namespace

std::set<int> open_sockets() {
    std::set<int> sockets;
    std::error_code error;
    // A directory that cannot be opened sets `error` and yields an empty set instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ignored);
        if (!ignored && target.native().rfind("socket:", 0) == 0) {
            try {
                // The entry's name is the descriptor number; a name that does not parse is
                // skipped.
                sockets.insert(std::stoi(entry.path().filename().string()));
            } catch (const std::exception&) {
            }
        }
    }
    return sockets;
}

int new_link_to(const std::set<int>& before, const ServerAddress& server) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The service name gds_db is turned into 3050 here instead of being left to getaddrinfo.
    std::string port = server.port == "gds_db" ? "3050" : server.port;
    if (::getaddrinfo(server.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -1;
    std::vector<int> matches;
    for (int fd : open_sockets()) {
        if (before.count(fd)) continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        for (addrinfo* address = found; address; address = address->ai_next) {
            if (same_endpoint(peer, *address)) {
                matches.push_back(fd);
                break;
            }
        }
    }
    ::freeaddrinfo(found);
    // Two matches, say from two attachments to the same server opened meanwhile, give -1 just as
    // no match does.
    return matches.size() == 1 ? matches.front() : -1;
}

}  // namespace transfer
