#pragma once

// A TCP forwarder on 127.0.0.1 that stands between a database client and its server, holds every chunk of data
// for a chosen one-way delay in each direction (so a round trip costs twice that), and counts round trips: a
// round trip is counted each time the server answers after the client has spoken.
//
// Header-only because every .cpp under bench/ is a program of its own.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class DelayProxy {
public:
    /// Listens on an ephemeral port of 127.0.0.1 and forwards each connection to 127.0.0.1:`target_port`.
    DelayProxy(int target_port, std::chrono::microseconds one_way_delay)
        : target_port_(target_port), delay_(one_way_delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (listener_ < 0) throw std::runtime_error("proxy: no socket");
        int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address = loopback(0);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0)
            throw std::runtime_error("proxy: cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    ~DelayProxy() {
        stopping_ = true;
        acceptor_.join();
        ::close(listener_);
        std::lock_guard<std::mutex> lock(links_mutex_);
        for (auto& link : links_) link->stop();
    }

    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    /// The port a client connects to instead of the server's.
    int port() const { return port_; }
    /// Round trips seen on every connection since the last reset.
    long round_trips() const { return round_trips_.load(); }
    void reset_round_trips() { round_trips_ = 0; }
    /// Connections on which the client spoke since the last reset (a bare reachability probe is not one).
    long sessions() const { return sessions_.load(); }
    void reset_sessions() { sessions_ = 0; }

private:
    // One direction of one connection: a reader that stamps each chunk with the time it may leave, and a
    // writer that sends it then.
    struct Pipe {
        using Clock = std::chrono::steady_clock;
        struct Chunk {
            Clock::time_point due;
            std::string bytes;
        };
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<Chunk> chunks;
        bool ended = false;
    };

    struct Link {
        int client = -1, server = -1;
        Pipe upstream, downstream;
        std::vector<std::thread> threads;
        std::atomic<bool> client_spoke{false};
        std::atomic<bool> spoke_once{false};
        std::atomic<int> threads_done{0};

        bool over() const { return threads_done.load() == 4; }

        void stop() {
            ::shutdown(client, SHUT_RDWR);
            ::shutdown(server, SHUT_RDWR);
            for (auto& thread : threads) thread.join();
            ::close(client);
            ::close(server);
        }
    };

    int target_port_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<long> round_trips_{0};
    std::atomic<long> sessions_{0};
    std::thread acceptor_;
    std::mutex links_mutex_;
    std::vector<std::unique_ptr<Link>> links_;

    static sockaddr_in loopback(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    static void no_delay(int socket) {
        int yes = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }

    void accept_loop() {
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            int server = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in target = loopback(target_port_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
                ::close(client);
                ::close(server);
                continue;
            }
            no_delay(client);
            no_delay(server);
            auto link = std::make_unique<Link>();
            link->client = client;
            link->server = server;
            Link* raw = link.get();
            auto counted = [raw](auto work) {
                return [raw, work] {
                    work();
                    ++raw->threads_done;
                };
            };
            raw->threads.emplace_back(counted([this, raw] { read(raw->client, raw->upstream, raw, true); }));
            raw->threads.emplace_back(counted([raw] { write(raw->server, raw->upstream); }));
            raw->threads.emplace_back(counted([this, raw] { read(raw->server, raw->downstream, raw, false); }));
            raw->threads.emplace_back(counted([raw] { write(raw->client, raw->downstream); }));
            std::lock_guard<std::mutex> lock(links_mutex_);
            // A watch opens a link per terminal turn: links that are over are joined, so that a long benchmark
            // does not keep thousands of finished threads (and their stacks) around.
            for (auto it = links_.begin(); it != links_.end();) {
                if ((*it)->over()) {
                    (*it)->stop();
                    it = links_.erase(it);
                } else {
                    ++it;
                }
            }
            links_.push_back(std::move(link));
        }
    }

    void read(int from, Pipe& pipe, Link* link, bool from_client) {
        char buffer[65536];
        while (true) {
            ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            if (from_client) {
                if (!link->spoke_once.exchange(true)) ++sessions_;
                link->client_spoke = true;
            } else if (link->client_spoke.exchange(false)) {
                ++round_trips_;
            }
            std::lock_guard<std::mutex> lock(pipe.mutex);
            pipe.chunks.push_back({Pipe::Clock::now() + delay_, std::string(buffer, static_cast<size_t>(got))});
            pipe.ready.notify_one();
        }
        std::lock_guard<std::mutex> lock(pipe.mutex);
        pipe.ended = true;
        pipe.ready.notify_one();
    }

    static void write(int to, Pipe& pipe) {
        while (true) {
            Pipe::Chunk chunk;
            {
                std::unique_lock<std::mutex> lock(pipe.mutex);
                pipe.ready.wait(lock, [&] { return !pipe.chunks.empty() || pipe.ended; });
                if (pipe.chunks.empty()) break;
                chunk = std::move(pipe.chunks.front());
                pipe.chunks.pop_front();
            }
            std::this_thread::sleep_until(chunk.due);
            size_t sent = 0;
            while (sent < chunk.bytes.size()) {
                ssize_t done = ::send(to, chunk.bytes.data() + sent, chunk.bytes.size() - sent, MSG_NOSIGNAL);
                if (done <= 0) return;
                sent += static_cast<size_t>(done);
            }
        }
        ::shutdown(to, SHUT_WR);
    }
};

}  // namespace bench
