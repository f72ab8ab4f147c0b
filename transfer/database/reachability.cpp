#include "transfer/database/reachability.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "transfer/database/unique_fd.h"

namespace transfer {
namespace {

// Used when the string names no port, and in place of the service name "gds_db".
constexpr const char* kDefaultPort = "3050";

// A finished non-blocking connect: a host or network that cannot be reached is no answer of the server's.
Reach outcome_of(int socket) {
    // SO_ERROR yields the result of the finished connect. A refusal such as ECONNREFUSED still
    // proves the host is there, so only the two routing errors count as unreachable.
    int error = 0;
    socklen_t length = sizeof error;
    // If the error cannot be read there is no evidence of unreachability.
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return Reach::Answered;
    return error == EHOSTUNREACH || error == ENETUNREACH ? Reach::Unreachable : Reach::Answered;
}

// One address: answered (connected or actively refused), unreachable, or silent until the deadline.
Reach try_address(const addrinfo& address, std::chrono::steady_clock::time_point deadline) {
    UniqueFd socket(
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (socket.get() < 0) return Reach::Answered;  // nothing to learn here; the attach will tell
    // A connect can finish at once, for instance on loopback.
    if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) == 0) return Reach::Answered;
    if (errno == EHOSTUNREACH || errno == ENETUNREACH) return Reach::Unreachable;
    if (errno != EINPROGRESS) return Reach::Answered;
    for (;;) {
        // Recomputed on each pass, so a poll cut short by EINTR resumes with only the time that is
        // left. The duration_cast truncates, so a remainder under 1 ms reads as 0 and ends as
        // Silent.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return Reach::Silent;
        pollfd waiting{socket.get(), POLLOUT, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready > 0) return outcome_of(socket.get());
        // EINTR loops again; any other poll failure gives no verdict and so counts as answered.
        if (ready < 0 && errno != EINTR) return Reach::Answered;
    }
}

}  // namespace

std::optional<ServerAddress> server_of(const std::string& database) {
    std::string rest = database;
    if (rest.rfind("inet://", 0) == 0 || rest.rfind("inet4://", 0) == 0 || rest.rfind("inet6://", 0) == 0) {
        rest = rest.substr(rest.find("://") + 3);
        size_t slash = rest.find('/');
        if (slash == std::string::npos) return std::nullopt;
        std::string server = rest.substr(0, slash);
        size_t colon = server.rfind(':');
        // "[::1]:3051" gives host "::1" and port "3051"; "[::1]" alone gets the default port.
        if (server.size() > 0 && server.front() == '[') {
            size_t close = server.find(']');
            if (close == std::string::npos) return std::nullopt;
            std::string port =
                close + 1 < server.size() && server[close + 1] == ':' ? server.substr(close + 2) : "";
            return ServerAddress{server.substr(1, close - 1), port.empty() ? kDefaultPort : port};
        }
        if (colon == std::string::npos) return ServerAddress{server, kDefaultPort};
        return ServerAddress{server.substr(0, colon), server.substr(colon + 1)};
    }
    std::string server;
    // Trace of "[::1]/3051:/x.fdb": close is 4 and the first colon after it is 10, so the port
    // slice is "/3051", which becomes "3051" once its slash is dropped.
    if (!rest.empty() && rest.front() == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        size_t colon = rest.find(':', close);
        if (colon == std::string::npos) return std::nullopt;
        std::string host = rest.substr(1, close - 1);
        std::string port = rest.substr(close + 1, colon - close - 1);
        if (!port.empty() && port.front() == '/') port.erase(0, 1);
        return ServerAddress{host, port.empty() ? kDefaultPort : port};
    }
    size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;  // an alias or a local path
    server = rest.substr(0, colon);
    // "C:\data\x.gdb" names a drive, not a host.
    if (server.size() == 1 && colon + 1 < rest.size() && (rest[colon + 1] == '\\' || rest[colon + 1] == '/'))
        return std::nullopt;
    // "host/3051:/x.fdb" gives {"host", "3051"}; "host:/x.fdb" has no slash and gets the default
    // port.
    size_t slash = server.find('/');
    if (slash == std::string::npos) return ServerAddress{server, kDefaultPort};
    std::string port = server.substr(slash + 1);
    return ServerAddress{server.substr(0, slash), port.empty() ? kDefaultPort : port};
}

Reach probe_server(const std::string& database, int timeout_seconds) {
    if (timeout_seconds <= 0) return Reach::Answered;
    std::optional<ServerAddress> server = server_of(database);
    if (!server || server->host.empty()) return Reach::Answered;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The numeric port lets getaddrinfo skip the services lookup for this name.
    std::string port = server->port == "gds_db" ? kDefaultPort : server->port;
    if (::getaddrinfo(server->host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return Reach::Answered;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
    // Starts as Silent and keeps the last address's result unless one answers. For example,
    // Unreachable then Silent gives Silent. Once the deadline has passed, later addresses still
    // get a connect but no wait.
    Reach reach = Reach::Silent;
    for (addrinfo* address = found; address && reach != Reach::Answered; address = address->ai_next)
        reach = try_address(*address, deadline);
    ::freeaddrinfo(found);
    return reach;
}

}  // namespace transfer
