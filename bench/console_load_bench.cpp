// The fleet console under load and attack, against its goals: while IDLE TCP connections that send nothing are
// held open (reopened when the console closes them), STREAMS event streams follow the console and LOGINS wrong
// logins arrive from as many addresses (127.0.1.x: loopback, so the test needs nothing but this machine), a
// logged-in operator's GET /api/status is timed, and her own login; then requests that try to make the console
// hold more than it should (a chunked or compressed body, a long request line, long or many header lines), each
// with the console's peak memory after it. It starts the real zendrel-cli --serve on a small head office.
//
//   scripts/fbserver start 1 && scripts/fbtemplates        # in a network namespace of its own
//   console_load_bench [IDLE] [STREAMS] [LOGINS]            # default 1000 500 300
//
// Goals: /api/status median <= 100 ms and worst <= 500 ms under the load, the operator's login within 2 s, the
// console's peak resident memory <= 200 MB, every oversized request refused with its 4xx before more than its
// limit is held.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/console_process.h"
#include "tests/support/test_databases.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kOperator = "op";
constexpr const char* kPassword = "operator-password-1";

using bench::status_kib;

double mb(long kib) { return kib / 1024.0; }

// A TCP connection to the console from `source` (a loopback address), or -1.
int connect_from(const std::string& source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        static std::atomic<int> said{0};
        if (said++ < 3) std::fprintf(stderr, "console_load_bench: cannot connect from %s: %s\n", source.c_str(),
                                     std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

void send_all(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

// What came back within `limit` (the connection closed, or the time ran out).
std::string receive(int fd, std::chrono::milliseconds limit) {
    std::string got;
    char buffer[4096];
    auto until = Clock::now() + limit;
    while (Clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
        if (::poll(&ready, 1, std::max(left, 1)) <= 0) break;
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        if (got.find("\r\n\r\n") != std::string::npos && got.find("Content-Length: ") != std::string::npos) {
            size_t length = std::stoul(got.substr(got.find("Content-Length: ") + 16));
            if (got.size() >= got.find("\r\n\r\n") + 4 + length) break;
        }
    }
    return got;
}

// One request on a fresh connection from `source`: the status line's code (0: no answer) and the time it took.
std::pair<int, double> ask(const std::string& source, int port, const std::string& request,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto started = Clock::now();
    int fd = connect_from(source, port);
    if (fd < 0) return {0, 0};
    send_all(fd, request);
    std::string answer = receive(fd, limit);
    ::close(fd);
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    if (answer.rfind("HTTP/1.1 ", 0) != 0) return {0, ms};
    return {std::atoi(answer.c_str() + 9), ms};
}

std::string post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

std::string get(const std::string& path, const std::string& cookie) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n";
}

std::string login_body(const std::string& user, const std::string& password) {
    return "{\"user\":\"" + user + "\",\"password\":\"" + password + "\"}";
}

// Logs in; the session cookie, or empty.
std::string log_in(int port, const std::string& user, const std::string& password) {
    int fd = connect_from("127.0.0.1", port);
    if (fd < 0) return {};
    send_all(fd, post("/api/login", login_body(user, password)));
    std::string answer = receive(fd, std::chrono::seconds(30));
    ::close(fd);
    std::smatch found;
    if (!std::regex_search(answer, found, std::regex("Set-Cookie: (zendrel_session=[0-9a-f]+)"))) return {};
    return found[1];
}

struct Timing {
    double median = 0, worst = 0;
    int unanswered = 0;
};

Timing time_status(int port, const std::string& cookie, int requests) {
    std::vector<double> times;
    Timing timing;
    for (int i = 0; i < requests; ++i) {
        auto [code, ms] = ask("127.0.0.1", port, get("/api/status", cookie), std::chrono::seconds(10));
        if (code != 200) ++timing.unanswered;
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    timing.median = times[times.size() / 2];
    timing.worst = times.back();
    return timing;
}

}  // namespace

int main(int argc, char** argv) {
    const int idle = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int streams = argc > 2 ? std::atoi(argv[2]) : 500;
    const int logins = argc > 3 ? std::atoi(argv[3]) : 300;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The held connections need descriptors on both ends; the console inherits the limit.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);

    std::filesystem::path dir = zendrel_test::server_base() / "console-load-bench";
    pid_t server = -1;
    std::atomic<bool> done{false};
    std::vector<std::thread> load;
    std::thread journal;
    try {
        zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
        auto head_office = head_office_db.connect();
        for (int k = 1; k <= 50; ++k)
            head_office->execute("INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S1', "
                                 "'127.0.0.1/3099', :MCH, 'till')",
                                 {{"MCH", std::to_string(1000 + k)}});
        bench::make_console_folder(dir, head_office_db.settings().database, zendrel_test::test_password(), kOperator,
                                   "operator", kPassword);
        bench::ConsoleProcess console = bench::start_console(dir);
        server = console.pid;
        const int port = console.port;
        // The console's journal is kept beside the benchmark's output for whoever reads why something failed.
        journal = std::thread([fd = console.journal] {
            char sink[4096];
            std::ofstream kept("console_load_bench.log");
            for (ssize_t got; (got = ::read(fd, sink, sizeof sink)) > 0;) kept.write(sink, got);
            ::close(fd);
        });
        std::string cookie = log_in(port, kOperator, kPassword);
        if (cookie.empty()) throw std::runtime_error("cannot log in");
        Timing quiet = time_status(port, cookie, 20);
        std::printf("alone:  GET /api/status median %.1f ms, worst %.1f ms; resident %.1f MB\n", quiet.median, quiet.worst,
                    mb(status_kib(server, "VmRSS:")));

        // The load: idle connections kept open, event streams, wrong logins from many addresses at once.
        std::atomic<int> idle_open{0}, streams_open{0}, logins_answered{0};
        load.emplace_back([&] {
            std::vector<int> held(static_cast<size_t>(idle), -1);
            while (!done) {
                for (int& fd : held) {
                    if (fd >= 0) {
                        pollfd check{fd, POLLIN, 0};
                        if (::poll(&check, 1, 0) == 0) continue;  // still open, nothing said
                        ::close(fd);
                        --idle_open;
                    }
                    fd = connect_from("127.0.0.1", port);
                    if (fd >= 0) ++idle_open;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            for (int fd : held)
                if (fd >= 0) ::close(fd);
        });
        load.emplace_back([&] {
            std::vector<int> open;
            for (int k = 0; k < streams && !done; ++k) {
                int fd = connect_from("127.0.0.1", port);
                if (fd < 0) continue;
                send_all(fd, "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie + "\r\n\r\n");
                open.push_back(fd);
                ++streams_open;
            }
            while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            for (int fd : open) ::close(fd);
        });
        std::this_thread::sleep_for(std::chrono::seconds(2));
        std::vector<std::thread> guessers;
        for (int k = 0; k < logins; ++k)
            guessers.emplace_back([&, k] {
                std::string from = "127.0." + std::to_string(1 + k / 250) + "." + std::to_string(1 + k % 250);
                auto [code, ms] = ask(from, port, post("/api/login", login_body(kOperator, "wrong-guess")),
                                      std::chrono::seconds(60));
                if (code != 0) ++logins_answered;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Timing loaded = time_status(port, cookie, 20);
        auto login_started = Clock::now();
        std::string again = log_in(port, kOperator, kPassword);
        double login_ms = std::chrono::duration<double, std::milli>(Clock::now() - login_started).count();
        for (std::thread& guesser : guessers) guesser.join();
        std::printf("load:   %d idle connections held, %d event streams, %d/%d wrong logins answered\n",
                    idle_open.load(), streams_open.load(), logins_answered.load(), logins);
        std::printf("        GET /api/status median %.1f ms, worst %.1f ms, %d of 20 unanswered (goal median <= 100 ms, "
                    "worst <= 500 ms)\n",
                    loaded.median, loaded.worst, loaded.unanswered);
        std::printf("        the operator's login: %s in %.0f ms (goal within 2000 ms)\n",
                    again.empty() ? "FAILED" : "logged in", login_ms);
        std::printf("        peak resident %.1f MB (goal <= 200 MB)\n", mb(status_kib(server, "VmHWM:")));
        done = true;
        for (std::thread& thread : load) thread.join();
        load.clear();

        // Requests that try to make the console hold more than its limit.
        struct Oversized {
            const char* what;
            std::string request;
        };
        const std::string mib32(32u << 20, 'a');
        std::vector<Oversized> oversized = {
            {"32 MiB chunked body", "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n"
                                    "Content-Type: application/json\r\nConnection: close\r\n\r\n2000000\r\n" + mib32 +
                                        "\r\n0\r\n\r\n"},
            {"16 KiB gzip body", post("/api/login", std::string(16384, '\x1f'), "Content-Encoding: gzip\r\n")},
            {"32 MiB request line", "GET /" + mib32 + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
            {"32 MiB of header lines", "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + mib32 + "\r\n\r\n"},
        };
        std::string many = "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (int k = 0; k < 3000; ++k) many += "X-Header-" + std::to_string(k) + ": x\r\n";
        oversized.push_back({"3,000 header lines", many + "\r\n"});
        for (const Oversized& request : oversized) {
            long before = status_kib(server, "VmHWM:");
            auto [code, ms] = ask("127.0.0.1", port, request.request, std::chrono::seconds(30));
            std::printf("oversized: %-24s -> %s after %.0f ms; peak resident %.1f MB (+%.1f MB)\n", request.what,
                        code ? ("HTTP " + std::to_string(code)).c_str() : "no answer", ms,
                        mb(status_kib(server, "VmHWM:")), mb(status_kib(server, "VmHWM:") - before));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "console_load_bench: %s\n", error.what());
    }
    done = true;
    if (server > 0) {
        ::kill(server, SIGTERM);
        int ended = 0;
        ::waitpid(server, &ended, 0);
        if (!WIFEXITED(ended) || WEXITSTATUS(ended) != 143)
            std::printf("the console ended %s %d before it was stopped (its journal: console_load_bench.log)\n",
                        WIFSIGNALED(ended) ? "by signal" : "with status",
                        WIFSIGNALED(ended) ? WTERMSIG(ended) : WEXITSTATUS(ended));
    }
    for (std::thread& thread : load)
        if (thread.joinable()) thread.join();
    if (journal.joinable()) journal.join();
    std::filesystem::remove_all(dir);
    return 0;
}
