#pragma once

// A loopback listener that never accepts: what a terminal whose machine is on but whose server never speaks
// looks like. With `fill_backlog` its accept queue is filled first, after which the kernel drops every new
// connection request: the client then sees what a switched-off machine looks like.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "transfer/database/unique_fd.h"

namespace zendrel_test {

class SilentListener {
public:
    explicit SilentListener(bool fill_backlog = false) : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), fill_backlog ? 0 : 16) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        if (!fill_backlog) return;
        for (int i = 0; i < 4; ++i) {
            transfer::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
            ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            queued_.push_back(std::move(client));
        }
        ::usleep(100 * 1000);
    }

    int port() const { return port_; }
    /// The server address as the machine table holds it: "127.0.0.1/<port>".
    std::string address() const { return "127.0.0.1/" + std::to_string(port_); }
    /// A database string naming the terminal database on this listener.
    std::string database() const { return address() + ":POS_LOC"; }

private:
    transfer::UniqueFd listener_;
    std::vector<transfer::UniqueFd> queued_;
    int port_ = 0;
};

}  // namespace zendrel_test
