/*
 * Forwards TCP connections from an ephemeral loopback port to a fixed loopback port, with a switch
 * that severs them. The constructor binds and starts an acceptor thread that polls the listener.
 * Each accepted client gets its own connection to the target and a pump thread, and the pair is
 * kept in links_ under mutex_. cut() raises cut_ and ends every recorded link; mend() only lowers
 * the flag, so cut links stay gone and clients must reconnect.
 */
#pragma once

// A TCP forwarder on 127.0.0.1 whose link a test can cut and mend: a host cut off from one service (etcd) while it
// still reaches the others (its tills).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace zendrel_test {

class CutProxy {
public:
    /// Listens on an ephemeral port of 127.0.0.1 and forwards each connection to 127.0.0.1:`target_port`.
    explicit CutProxy(int target_port) : target_port_(target_port) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Port 0 asks the kernel for any free port; getsockname below reads the one it chose (say
        // 41873), which port() then reports.
        sockaddr_in address = loopback(0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
            throw std::runtime_error("cut proxy: cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, once listener_ and port_ are set, because accept_loop reads
        // listener_ from its own thread.
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~CutProxy() {
        // Order matters: stopping_ ends accept_loop within one 50 ms poll, and join waits for it.
        // Only then are the listener closed and the links ended, so no link can be added after
        // cut_links has emptied links_.
        stopping_ = true;
        acceptor_.join();
        ::close(listener_);
        cut_links();
    }
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    int port() const { return port_; }

    /// Ends every connection through it; new ones are closed as they arrive, until mend().
    void cut() {
        // The flag goes up before the links end, so a connection reaching the check after this
        // point is closed instead of forwarded.
        cut_ = true;
        cut_links();
    }
    void mend() { cut_ = false; }

private:
    // One forwarded connection: the accepted client socket, the socket to the target and the
    // thread copying between them. The unique_ptr keeps the thread object in place when links_
    // grows.
    struct Link {
        int client = -1, server = -1;
        std::thread pump;
    };
    int target_port_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> cut_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Link>> links_;  // guarded by mutex_

    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    // Swapping links_ out under the lock lets the joins below run without holding mutex_, so
    // accept_loop is not blocked meanwhile.
    void cut_links() {
        std::vector<std::unique_ptr<Link>> ending;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending.swap(links_);
        }
        for (auto& link : ending) {
            ::shutdown(link->client, SHUT_RDWR);
            ::shutdown(link->server, SHUT_RDWR);
            // shutdown wakes the pump's poll and makes its read end, so join can finish. Closing
            // waits until after join, so the pump never touches a released descriptor number.
            link->pump.join();
            ::close(link->client);
            ::close(link->server);
        }
    }

    void accept_loop() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            // A 50 ms poll instead of a blocking accept, so stopping_ is seen within 50 ms.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            // While cut, a client is accepted and closed at once, so it sees its connection end
            // rather than a hang.
            if (cut_) {
                ::close(client);
                continue;
            }
            int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in target = loopback(target_port_);
            // When the target refuses, the client is closed too and sees the same end as with a
            // cut.
            if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            auto link = std::make_unique<Link>();
            link->client = client;
            link->server = server;
            // The descriptors are captured by value, not the Link, so the pump does not depend on
            // the Link's lifetime.
            link->pump = std::thread([client, server] { pump(client, server); });
            std::lock_guard<std::mutex> lock(mutex_);
            links_.push_back(std::move(link));
        }
    }

    // Both directions on one thread until either side ends; then both ends hear of it.
    static void pump(int client, int server) {
        // Whatever ended forwarding, both peers are told, so neither waits on a half-open socket.
        forward(client, server);
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(server, SHUT_RDWR);
    }
    static void forward(int client, int server) {
        pollfd ends[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        char buffer[16384];
        for (;;) {
            if (::poll(ends, 2, -1) <= 0) return;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP and POLLERR are treated as readable, so the read returns 0 or -1 and
                // forwarding stops.
                if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                ssize_t got = ::read(ends[i].fd, buffer, sizeof buffer);
                if (got <= 0) return;
                // write may take less than asked: 16384 bytes read and 10000 written leaves 6384
                // for the next pass.
                for (ssize_t sent = 0; sent < got;) {
                    ssize_t wrote = ::write(ends[1 - i].fd, buffer + sent, static_cast<size_t>(got - sent));
                    if (wrote <= 0) return;
                    sent += wrote;
                }
            }
        }
    }
};

}  // namespace zendrel_test
