// Continuous mode over slow links: the time from a price change queued at the head office to the new price on
// every terminal, with zendrel-cli --watch running as a service runs it, each terminal behind a delay proxy of
// our own (bench/delay_proxy.h) on its link.
//
//   ZENDREL_FB_MAX_SERVERS=21 scripts/fbserver start 21 && scripts/fbtemplates   # in a network namespace
//   watch_bench [TERMINALS] [RTT_MS] [PERIOD_S] [ROUNDS] [PARALLEL] [EVENTS] [QUEUE_INDEXED]
//   # a thousand tills: ZENDREL_FB_MAX_SERVERS=1001 ZENDREL_FB_CACHE_PAGES=64 scripts/fbserver start 1001, then
//   watch_bench 1000 40 2 5 256 1
//
// Defaults: 20 terminals, 40 ms round trip, a period of 2 s, 5 rounds, --parallel TERMINALS, EVENTS 0 (1: the
// head office's change-event triggers are installed first, so the watch hears a queued change at once). Terminal k is the
// PARALLEL_TEST database of test server k, as in the fleet benchmark; the head office lies on server TERMINALS + 1
// of its own (so its CPU time is the head office's alone), reached through a proxy without delay that counts its
// connections. A first queued change brings every terminal's layout up to date (not timed); then each round
// changes one product's price and queues it for every terminal in one head-office transaction, and waits until
// every terminal holds the new price. Each round prints when the first terminal, half of them and all had it,
// the round trips per terminal, the head-office connections the watch opened and the head office's CPU time;
// at the end the median and worst time to all terminals (target <= 5 s; with 200 terminals a median <= 3 s) and
// the watch's peak memory (target < 500 MB with 200 terminals in flight).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_products.h"
#include "bench/delay_proxy.h"
#include "tests/support/test_databases.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPath = "PARALLEL_TEST";
constexpr int kProducts = 200;
const std::string kChanged = bench::product_id(1);  // no price of its own at the terminals' store

std::string machine_number(int k) { return (k < 10 ? "W0" : "W") + std::to_string(k); }

// zendrel-cli --watch in a settings folder of its own; stopped with SIGTERM as systemctl stops it.
class Watch {
public:
    Watch(const std::filesystem::path& dir, int period_s, int parallel) {
        std::vector<std::string> words = {ZENDREL_CLI, "--config-dir=" + dir.string(),
                                          "--watch=" + std::to_string(period_s), "--quiet",
                                          "--parallel=" + std::to_string(parallel),
                                          "--log=" + (dir / "watch.log").string()};
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "watch.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (::posix_spawn(&pid_, ZENDREL_CLI, &actions, nullptr, argv.data(), environ) != 0)
            throw std::runtime_error("cannot start zendrel-cli");
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Watch() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    pid_t pid() const { return pid_; }
    /// The most memory the watch has held so far (resident, in MB).
    double peak_mb() const { return status_kb("VmHWM:") / 1024.0; }

    static long status_kb(pid_t pid, const std::string& field) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + field.size());
        return 0;
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

private:
    pid_t pid_ = -1;

    long status_kb(const std::string& field) const { return status_kb(pid_, field); }
};

// CPU seconds (user and system) a process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t after_name = text.rfind(')');
    if (after_name == std::string::npos) return 0;
    std::istringstream fields(text.substr(after_name + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t server_pid(int server) {
    std::ifstream file(zendrel_test::server_base() / ("srv" + std::to_string(server)) / "firebird.pid");
    pid_t pid = 0;
    file >> pid;
    if (pid <= 0) throw std::runtime_error("test server " + std::to_string(server) + " does not run");
    return pid;
}

class Fleet {
public:
    Fleet(int terminals, int rtt_ms) {
        for (int k = 1; k <= terminals; ++k) {
            std::filesystem::path base = zendrel_test::server_base();
            std::filesystem::copy_file(base / "templates" / "terminal.fdb",
                                       base / ("srv" + std::to_string(k)) / (std::string(kPath) + ".fdb"),
                                       std::filesystem::copy_options::overwrite_existing);
            proxies_.push_back(std::make_unique<bench::DelayProxy>(3050 + k, std::chrono::microseconds(rtt_ms * 500)));
        }
    }
    bench::DelayProxy& proxy(int k) const { return *proxies_.at(static_cast<size_t>(k - 1)); }
    /// Round trips on every terminal link since the last call, per terminal.
    double round_trips_per_terminal() {
        long total = 0;
        for (auto& proxy : proxies_) {
            total += proxy->round_trips();
            proxy->reset_round_trips();
        }
        return static_cast<double>(total) / static_cast<double>(proxies_.size());
    }
    int size() const { return static_cast<int>(proxies_.size()); }

    /// Directly, not through the proxies: the bench's own looking costs the links nothing.
    void connect() {
        for (int k = 1; k <= size(); ++k) {
            transfer::ConnectionSettings settings = zendrel_test::test_run_settings().terminal;
            settings.database = zendrel_test::server_address(k) + ":" + kPath;
            direct_.push_back(std::make_unique<transfer::Connection>(settings));
        }
    }
    /// Seconds after `since` at which each terminal was first seen holding `price` (sorted), or empty when not
    /// every terminal had it within `limit`.
    std::vector<double> arrivals(int price, Clock::time_point since, std::chrono::seconds limit) {
        std::vector<double> seen(direct_.size(), -1);
        for (size_t waiting = direct_.size(); waiting > 0;) {
            if (Clock::now() - since > limit) return {};
            for (size_t k = 0; k < direct_.size(); ++k) {
                if (seen[k] >= 0) continue;
                transfer::ResultSet rows =
                    direct_[k]->query("SELECT GEN_PRICE FROM LOC_PDC WHERE PDC_NO = :ID", {{"ID", kChanged}});
                if (rows.eof() || rows.text(0) != std::to_string(price)) continue;
                seen[k] = std::chrono::duration<double>(Clock::now() - since).count();
                --waiting;
            }
            if (waiting > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::sort(seen.begin(), seen.end());
        return seen;
    }

private:
    std::vector<std::unique_ptr<bench::DelayProxy>> proxies_;
    std::vector<std::unique_ptr<transfer::Connection>> direct_;
};

void queue_price(transfer::Connection& head_office, int terminals, int price) {
    transfer::Transaction change(head_office);
    head_office.execute("UPDATE PRODUCT SET SALE_PRICE = :PRICE WHERE PROD_ID = :ID", {{"PRICE", price}, {"ID", kChanged}});
    for (int k = 1; k <= terminals; ++k)
        head_office.execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH, :ID, 'CHANGE')",
                            {{"MCH", machine_number(k)}, {"ID", kChanged}});
    change.commit();
}


// Each figure against its goal, for the fleet sizes the goals name (20, 200 and 1,000 tills at 40 ms, --watch 2).
void print_goals(int terminals, bool events, int parallel, double median, double worst, double watch_cpu,
                 double peak_mb, long connections) {
    auto line = [](const char* what, double value, double goal, const char* unit) {
        std::printf("  %-44s %8.2f %-2s goal <= %-6.2f %s\n", what, value, unit, goal, value <= goal ? "met" : "NOT MET");
    };
    std::printf("against the goals (%d tills%s):\n", terminals, events ? ", change events" : "");
    if (terminals == 20) line("median, queued -> on all tills", median, events ? 0.5 : 2.0, "s");
    if (terminals == 200) {
        line("median, queued -> on all tills", median, events ? 1.0 : 1.5, "s");
        if (!events) line("worst, queued -> on all tills", worst, 2.5, "s");
        // A third of the 3.3-3.9 s a round took before each till's attachment was kept.
        line("the watch's CPU per round (median)", watch_cpu, 3.3 / 3, "s");
    }
    if (terminals == 1000) {
        line("median, queued -> on all tills", median, 3.0, "s");
        line("worst, queued -> on all tills", worst, 5.0, "s");
    }
    line("the watch's peak memory", peak_mb, 500, "MB");
    line("head-office connections opened per round", static_cast<double>(connections), parallel + 1, "");
}

}  // namespace

int main(int argc, char** argv) {
    int terminals = argc > 1 ? std::atoi(argv[1]) : 20;
    int rtt_ms = argc > 2 ? std::atoi(argv[2]) : 40;
    int period_s = argc > 3 ? std::atoi(argv[3]) : 2;
    int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    int parallel = argc > 5 ? std::atoi(argv[5]) : terminals;
    const bool events = argc > 6 && std::atoi(argv[6]) != 0;
    // The head office as a large chain's DBA would tune it: the product queue indexed by machine number, so that
    // each till's turn reads and clears its own entries without reading everyone's.
    const bool queue_indexed = argc > 7 && std::atoi(argv[7]) != 0;
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "zendrel-watch-bench";
    try {
        std::printf("databases under %s; %d terminals, %d ms round trip on each terminal link, --watch %d "
                    "--parallel %d%s; head office on test server %d\n",
                    zendrel_test::server_base().c_str(), terminals, rtt_ms, period_s, parallel,
                    events ? ", the head office's change events" : "", terminals + 1);
        Fleet fleet(terminals, rtt_ms);
        const int head_office_server = terminals + 1;
        zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice, head_office_server);
        const pid_t head_office_pid = server_pid(head_office_server);
        bench::DelayProxy head_office_link(3050 + head_office_server, std::chrono::microseconds(0));
        auto head_office = head_office_db.connect();
        bench::load_head_office(*head_office, kProducts);
        if (queue_indexed) head_office->execute("CREATE INDEX PRODUCT_TEMP_MCH ON PRODUCT_TEMP (MCH_NO)");
        for (int k = 1; k <= terminals; ++k)
            head_office->execute(
                "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES (:STORE, :IP, :MCH, 'till')",
                {{"STORE", bench::kStore},
                 {"IP", "127.0.0.1/" + std::to_string(fleet.proxy(k).port())},
                 {"MCH", machine_number(k)}});

        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "dbxconnections.ini")
            << "[Kelvra]\r\nDatabase=127.0.0.1/" << head_office_link.port() << ":" << head_office_db.path()
            << "\r\nUser_Name=SYSDBA\r\nPassword=" << zendrel_test::test_password()
            << "\r\n[Terminal]\r\nPassword=" << zendrel_test::test_password() << "\r\n";
        std::ofstream(dir / "zendrel.ini") << "[default]\r\nPOS_LOC=" << kPath << "\r\n[options]\r\nConnectTimeout=10\r\n";

        if (events) {
            const std::string install = std::string(ZENDREL_CLI) + " --config-dir=" + dir.string() +
                                        " --install-change-events > /dev/null";
            if (std::system(install.c_str()) != 0) throw std::runtime_error("the change events could not be installed");
        }
        Watch watch(dir, period_s, parallel);
        fleet.connect();
        // The first contact upgrades every terminal's layout and sends the product classes: not what is timed.
        queue_price(*head_office, terminals, 100);
        std::vector<double> first = fleet.arrivals(100, Clock::now(), std::chrono::seconds(600));
        if (first.empty()) throw std::runtime_error("the first change did not reach every terminal; see " + dir.string());
        std::printf("first change (every terminal's first contact): %.2f s, %.0f round trips per terminal, "
                    "%ld head-office connections\n",
                    first.back(), fleet.round_trips_per_terminal(), head_office_link.sessions());

        std::vector<double> times;
        double most_cpu = 0;
        long most_connections = 0;
        std::vector<double> watch_cpus;
        for (int round = 1; round <= rounds; ++round) {
            // Somewhere within a period, as a head-office user would; the turn of the round before is over.
            std::this_thread::sleep_for(std::chrono::milliseconds(700 * round % (period_s * 1000)));
            fleet.round_trips_per_terminal();
            head_office_link.reset_sessions();
            double cpu_before = cpu_seconds(head_office_pid);
            double watch_cpu_before = cpu_seconds(watch.pid());
            int price = 100 + round;
            auto queued = Clock::now();
            queue_price(*head_office, terminals, price);
            std::vector<double> seen = fleet.arrivals(price, queued, std::chrono::seconds(120));
            if (seen.empty()) throw std::runtime_error("round " + std::to_string(round) + " did not arrive");
            // The turn goes on a little after the price is there (the member class discounts, the queue's clean-up).
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            double cpu = cpu_seconds(head_office_pid) - cpu_before;
            double watch_cpu = cpu_seconds(watch.pid()) - watch_cpu_before;
            most_cpu = std::max(most_cpu, cpu);
            most_connections = std::max(most_connections, head_office_link.sessions());
            std::printf("round %d: first terminal %.2f s, half %.2f s, all %d %.2f s; %.0f round trips per terminal; "
                        "head office: %ld new connections, %.2f s CPU; the watch: %.2f s CPU\n",
                        round, seen.front(), seen[seen.size() / 2], terminals, seen.back(),
                        fleet.round_trips_per_terminal(), head_office_link.sessions(), cpu, watch_cpu);
            times.push_back(seen.back());
            watch_cpus.push_back(watch_cpu);
        }
        std::sort(times.begin(), times.end());
        std::sort(watch_cpus.begin(), watch_cpus.end());
        std::printf("queued at the head office -> on all %d terminals at %d ms with --watch %d --parallel %d: median "
                    "%.2f s, worst %.2f s (target <= 5); watch's peak memory %.0f MB; head office per round: at most "
                    "%ld new connections, at most %.2f s CPU\n",
                    terminals, rtt_ms, period_s, parallel, times[times.size() / 2], times.back(), watch.peak_mb(),
                    most_connections, most_cpu);
        print_goals(terminals, events, parallel, times[times.size() / 2], times.back(), watch_cpus[watch_cpus.size() / 2],
                    watch.peak_mb(), most_connections);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "watch_bench: %s\n", error.what());
        return 1;
    }
    std::filesystem::remove_all(dir);
    return 0;
}
