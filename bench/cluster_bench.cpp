// Several zendrel-cli --watch hosts over one fleet through a three-member etcd cluster: how long a lost host's tills
// wait, whether a host cut from etcd lets go in time, what the loss of etcd's leader costs, and what the cluster
// costs at rest. Run it in the private test bed (a network namespace of its own, six Firebird servers, three etcd
// members):
//
//   tests/cluster/private_bed build/cluster_bench [LEASE_S] [PERIOD_S] [REST_S]
//
// Defaults: the shipped lease of 10 s, a period of 2 s, 30 s at rest. Three hosts (north, south, east), five tills
// (servers 2..6, database CLUSTER_TEST), the head office on server 1. Prints each figure against its goal:
// - a host killed with SIGKILL: its tills have the next change within lease + period + 2 s; the others' at once;
// - a host cut from etcd (not from its tills): its last attachment on a till closes before its lease ends, the
//   others serve its tills, and no till ever has two hosts attached (polled every 20 ms on the tills);
// - etcd's leader killed: no till is without an owner for longer than lease + period;
// - at rest: etcd requests per host per minute.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/cluster/cluster_facts.h"
#include "app/cluster/cluster_member.h"
#include "app/cluster/etcd_client.h"
#include "app/cluster/till_assignment.h"
#include "tests/support/cut_proxy.h"
#include "tests/support/etcd_bed.h"
#include "tests/support/test_databases.h"

// posix_spawn in Host::start passes this process's own environment to each zendrel-cli it starts.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using transfer::Value;
// Names the database on every till server, and also its file name under each srvN folder that
// prepare overwrites.
constexpr const char* kPath = "CLUSTER_TEST";
// Tills 1 to 5, which sit on servers 2 to 6.
constexpr int kTills = 5;
const std::vector<std::string> kHosts = {"north", "south", "east"};
// The same prefix goes into each host's zendrel.ini and into the bench's own reads of the cluster
// view, so both look at the same keys.
const cluster::ClusterKeys kKeys{"/zendrel-bench/"};

// Till 3 gives "0003", and server_of puts it on server 4; server 1 is kept for the head office.
std::string machine_of(int till) { return "000" + std::to_string(till); }
int server_of(int till) { return 1 + till; }
double seconds_since(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }


// Owns one zendrel-cli --watch process and a settings folder of its own under the temp directory.
// When it is proxied, it reaches each etcd member through a CutProxy, so cut and mend can sever
// only its etcd traffic while its tills stay reachable. The constructor writes the settings; start
// and stop may then be called any number of times. The destructor stops the process with SIGTERM
// and deletes the folder.
class Host {
public:
    Host(std::string name, const zendrel_test::TestDatabase& head_office, int lease_s, int period_s, bool proxied)
        : name_(std::move(name)), dir_(std::filesystem::temp_directory_path() / ("zendrel-cluster-bench-" + name_)) {
        // Wiping the folder first keeps state left by an earlier run, such as the cluster facts
        // that etcd_requests reads, out of this run's figures.
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        std::string endpoints;
        for (int member = 1; member <= 3; ++member) {
            int port = zendrel_test::etcd_client_port(member);
            // A proxied host is given the proxy's port in place of the member's; an unproxied host
            // talks to etcd directly.
            if (proxied) {
                links_.push_back(std::make_unique<zendrel_test::CutProxy>(port));
                port = links_.back()->port();
            }
            endpoints += (endpoints.empty() ? "" : ",") + std::string("http://127.0.0.1:") + std::to_string(port);
        }
        std::ofstream(dir_ / "dbxconnections.ini")
            << "[Kelvra]\r\nDatabase=" << head_office.settings().database << "\r\nUser_Name=SYSDBA\r\nPassword="
            << zendrel_test::test_password() << "\r\n[Terminal]\r\nPassword=" << zendrel_test::test_password() << "\r\n";
        // Narrows the file that holds both passwords to its owner's read and write.
        std::filesystem::permissions(dir_ / "dbxconnections.ini",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        std::ofstream(dir_ / "zendrel.ini") << "[default]\r\nPOS_LOC=" << kPath
                                            << "\r\n[options]\r\nConnectTimeout=3\r\n[cluster]\r\nEndpoints=" << endpoints
                                            << "\r\nHostName=" << name_ << "\r\nLeaseSeconds=" << lease_s
                                            << "\r\nPrefix=" << kKeys.prefix << "\r\n";
        period_ = period_s;
    }
    ~Host() {
        stop(SIGTERM);
        std::filesystem::remove_all(dir_);
    }

    // Sends stdout to /dev/null and appends stderr to watch.err, so a host restarted after SIGKILL
    // adds to the same log. If the spawn fails, pid_ becomes -1, and a later stop then does
    // nothing.
    void start() {
        std::vector<std::string> words = {ZENDREL_CLI, "--config-dir=" + dir_.string(),
                                          "--watch=" + std::to_string(period_), "--terminals=all", "--quiet"};
        std::vector<char*> argv;
        // The char pointers point into `words`, which lives until start returns, past the
        // posix_spawn call.
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "watch.err").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0644);
        if (::posix_spawn(&pid_, ZENDREL_CLI, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // waitpid reaps the child, so the process is gone once stop returns. Resetting pid_ makes a
    // second stop, such as the destructor's after run's SIGTERM, a no-op.
    void stop(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    void cut() {
        for (auto& link : links_) link->cut();
    }
    void mend() {
        for (auto& link : links_) link->mend();
    }
    // Returns -1 when no cluster facts can be read from the folder.
    long etcd_requests() const {
        auto facts = cluster::read_cluster_facts(dir_);  // the state folder of a settings folder of one's own
        return facts ? facts->etcd_requests : -1;
    }
    pid_t pid() const { return pid_; }
    const std::string& name() const { return name_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::string name_;
    std::filesystem::path dir_;
    int period_ = 2;
    pid_t pid_ = -1;
    std::vector<std::unique_ptr<zendrel_test::CutProxy>> links_;
};

// Each call opens a new connection to server_of(number):CLUSTER_TEST with the terminal
// credentials.
std::unique_ptr<transfer::Connection> till(int number) {
    transfer::ConnectionSettings settings = zendrel_test::test_run_settings().terminal;
    settings.database = zendrel_test::server_address(server_of(number)) + ":" + kPath;
    return std::make_unique<transfer::Connection>(settings);
}

// The zendrel processes attached to a till now (the monitoring tables hold one picture per attachment's transaction,
// so each look attaches anew).
std::set<long> attached(int number) {
    // Leaves out the bench's own process, which attaches to run this query, and system
    // attachments. DISTINCT counts a process with several attachments once.
    auto rows = till(number)->query(
        "SELECT DISTINCT MON$REMOTE_PID FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND MON$REMOTE_PID IS NOT NULL "
        "AND MON$REMOTE_PID <> :ME",
        {{"ME", Value(static_cast<std::int64_t>(::getpid()))}});
    std::set<long> pids;
    for (; !rows.eof(); rows.next()) pids.insert(std::stol(rows.text(0)));
    return pids;
}

// run prepares the databases, starts the three hosts and waits for the expected sharing. It then
// measures the cluster at rest and runs the three failure tests in order. Each test leaves the
// hosts sharing the tills as at the start before the next one begins, except lost_leader, which
// comes last.
class Bench {
public:
    Bench(int lease_s, int period_s) : lease_s_(lease_s), period_s_(period_s) {}

    int run(int rest_s) {
        prepare();
        for (const std::string& name : kHosts)
            hosts_[name] = std::make_unique<Host>(name, head_office_db_, lease_s_, period_s_, name == cut_host());
        for (auto& [name, host] : hosts_) host->start();
        // Waits up to 60 s until etcd's view gives each till the owner that owner_of gives it with
        // all three hosts live.
        if (!owned_as(expected(all()), 60)) return fail("the hosts did not share out the tills");
        // Sends one change to every till before any figure is taken.
        feed_all("warm");

        // At rest: nothing queued, three hosts renewing and asking once a round.
        std::map<std::string, long> before;
        // Example: 45 requests counted over a 30 s rest print as 45 × 60 / 30 = 90 a minute.
        for (auto& [name, host] : hosts_) before[name] = host->etcd_requests();
        std::this_thread::sleep_for(std::chrono::seconds(rest_s));
        for (auto& [name, host] : hosts_)
            std::printf("at rest: %-5s %.0f etcd requests a minute\n", name.c_str(),
                        (host->etcd_requests() - before[name]) * 60.0 / rest_s);

        // Each test adds 0 or 1, and any failure makes the exit status 1.
        int failures = 0;
        failures += killed_host();
        failures += cut_off_host();
        failures += lost_leader();
        for (auto& [name, host] : hosts_) host->stop(SIGTERM);
        return failures == 0 ? 0 : 1;
    }

private:
    int lease_s_, period_s_;
    // Must stay declared before head_office_, whose initializer connects to this database; members
    // are initialized in declaration order.
    zendrel_test::TestDatabase head_office_db_{zendrel_test::Template::HeadOffice, 1};
    std::unique_ptr<transfer::Connection> head_office_ = head_office_db_.connect();
    cluster::EtcdClient etcd_{zendrel_test::bed_etcd()};
    std::map<std::string, std::unique_ptr<Host>> hosts_;
    int product_ = 0;

    static std::set<std::string> all() { return {kHosts.begin(), kHosts.end()}; }
    // Places each till with owner_of under store "S", the STORE_ID that prepare writes, giving the
    // owner map the live hosts should reach.
    static std::map<std::string, std::string> expected(const std::set<std::string>& live) {
        std::map<std::string, std::string> owners;
        for (int till = 1; till <= kTills; ++till)
            owners[machine_of(till)] = cluster::owner_of(machine_of(till), "S", live, {});
        return owners;
    }
    // The host with the most tills is the one killed and the one cut off.
    static std::string busiest(const std::map<std::string, std::string>& owners) {
        std::map<std::string, int> counts;
        for (const auto& [machine, host] : owners) ++counts[host];
        std::string most = kHosts[0];
        for (const auto& [host, count] : counts)
            if (count > counts[most]) most = host;
        return most;
    }
    // Depends only on kHosts and owner_of, so the proxied host fixed at construction is the same
    // host that killed_host picks as its victim.
    static std::string cut_host() { return busiest(expected(all())); }

    int fail(const std::string& why) {
        std::printf("FAILED: %s\n", why.c_str());
        return 1;
    }

    // Replaces each till's database with the terminal template, registers the till in MCH_ITEM at
    // its server's address, and adds P1, the product that change renames.
    void prepare() {
        for (int number = 1; number <= kTills; ++number) {
            std::filesystem::copy_file(zendrel_test::server_base() / "templates" / "terminal.fdb",
                                       zendrel_test::server_base() / ("srv" + std::to_string(server_of(number))) /
                                           (std::string(kPath) + ".fdb"),
                                       std::filesystem::copy_options::overwrite_existing);
            head_office_->execute(
                "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S', :IP, :NO, 'till')",
                {{"IP", Value(zendrel_test::server_address(server_of(number)))}, {"NO", Value(machine_of(number))}});
        }
        head_office_->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES ('P1', 'first', 10)");
    }

    // Checks every 100 ms. An etcd error, as while a leader is lost, counts as not yet.
    bool owned_as(const std::map<std::string, std::string>& owners, int limit_s) {
        for (auto deadline = Clock::now() + std::chrono::seconds(limit_s); Clock::now() < deadline;
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            try {
                if (cluster::read_cluster_view(etcd_, kKeys, false).owners == owners) return true;
            } catch (const cluster::EtcdError&) {
            }
        }
        return false;
    }

    // Queues a new name of P1 for the tills; the seconds until each shows it (-1: not within a minute).
    std::map<int, double> change(const std::vector<int>& tills) {
        // The counter gives every call a name not seen before, so a name left from an earlier
        // change cannot count as an arrival.
        const std::string name = "change " + std::to_string(++product_);
        const Clock::time_point queued = Clock::now();
        {
            // The rename and the queue entries commit together, so no host can take an entry
            // before the new name is there.
            transfer::Transaction together(*head_office_);
            head_office_->execute("UPDATE PRODUCT SET PROD_NAME = :NAME WHERE PROD_ID = 'P1'", {{"NAME", name}});
            for (int number : tills)
                head_office_->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH, 'P1', 'CHANGE')",
                                      {{"MCH", machine_of(number)}});
            together.commit();
        }
        std::map<int, double> arrived;
        // Looks at each waiting till every 20 ms, with a new connection for every look, until all
        // have the name or 60 s have passed.
        while (arrived.size() < tills.size() && seconds_since(queued) < 60) {
            for (int number : tills) {
                if (arrived.count(number)) continue;
                auto rows = till(number)->query("SELECT PDC_NAME FROM LOC_PDC WHERE PDC_NO = 'P1'");
                if (!rows.eof() && rows.text(0) == name) arrived[number] = seconds_since(queued);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (int number : tills)
            if (!arrived.count(number)) arrived[number] = -1;
        return arrived;
    }
    void feed_all(const char*) {
        std::vector<int> every;
        for (int number = 1; number <= kTills; ++number) every.push_back(number);
        change(every);
    }

    int killed_host() {
        const auto owners = expected(all());
        const std::string victim = busiest(owners);
        std::vector<int> its, others;
        for (int number = 1; number <= kTills; ++number)
            (owners.at(machine_of(number)) == victim ? its : others).push_back(number);
        // SIGKILL gives the host no chance to give up its tills, so its tills wait for its lease
        // to run out.
        hosts_.at(victim)->stop(SIGKILL);
        std::map<int, double> arrived = change({its.front(), others.front()});
        // With the defaults: 10 + 2 + 2 = 14 s.
        const double goal = lease_s_ + period_s_ + 2;
        const double taken = arrived[its.front()], bystander = arrived[others.front()];
        std::printf("SIGKILL %s: its till had the next change after %.2f s (goal <= %.0f s: lease + period + 2 s) %s; "
                    "another host's till after %.2f s\n",
                    victim.c_str(), taken, goal, taken >= 0 && taken <= goal ? "met" : "NOT MET", bystander);
        // Waits for the original sharing to return before cut_off_host, which expects it.
        hosts_.at(victim)->start();
        if (!owned_as(owners, 60)) return fail("the killed host did not take its share again after its restart");
        return taken >= 0 && taken <= goal ? 0 : 1;
    }

    int cut_off_host() {
        const auto owners = expected(all());
        Host& cut = *hosts_.at(cut_host());
        std::vector<int> its;
        for (int number = 1; number <= kTills; ++number)
            if (owners.at(machine_of(number)) == cut.name()) its.push_back(number);
        // Without fresh attachments on every till at the cut, the cut host might hold none, and
        // let_go would read close to 0 s.
        feed_all("attachments kept on every till");
        std::atomic<bool> done{false};
        std::atomic<int> shared{0}, polls{0};
        std::atomic<double> let_go{-1};
        const Clock::time_point cut_at = Clock::now();
        // Every 20 ms the thread looks at all five tills. `shared` counts each look that finds two
        // or more zendrel processes on one till. let_go is set once, the first time no till shows
        // the cut host's pid.
        std::thread poller([&] {
            while (!done) {
                bool holds = false;
                for (int number = 1; number <= kTills; ++number) {
                    std::set<long> pids = attached(number);
                    if (pids.size() > 1) ++shared;
                    if (pids.count(cut.pid())) holds = true;
                }
                if (!holds && let_go < 0) let_go = seconds_since(cut_at);
                ++polls;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        cut.cut();
        std::set<std::string> left = all();
        left.erase(cut.name());
        // Waits for the two remaining hosts to share out all five tills; taken_after includes that
        // wait.
        const bool taken = owned_as(expected(left), 60);
        const double taken_after = seconds_since(cut_at);
        std::map<int, double> arrived = change(its);
        // The poller keeps running while the host rejoins, so `shared` also covers the handover
        // back.
        cut.mend();
        const bool back = owned_as(owners, 60);
        done = true;
        poller.join();
        std::printf("cut %s from etcd: it let go of its tills after %.2f s (goal < lease %d s) %s; the others held "
                    "them after %.2f s and fed them %.2f s after a change; two hosts on one till: %d of %d polls %s; "
                    "rejoined and took its share again: %s\n",
                    cut.name().c_str(), let_go.load(), lease_s_, let_go >= 0 && let_go < lease_s_ ? "met" : "NOT MET",
                    taken_after, arrived[its.front()], shared.load(), polls.load(), shared == 0 ? "met" : "NOT MET",
                    back ? "yes" : "NO");
        return taken && back && shared == 0 && let_go >= 0 && let_go < lease_s_ ? 0 : 1;
    }

    // Stops etcd's current leader and watches for lease × 2 + 5 s (25 s by default), reading the
    // view every 50 ms. A read that fails or lacks any of the five owners counts toward the gap.
    int lost_leader() {
        const int leader = zendrel_test::etcd_leader();
        if (!leader) return fail("no etcd member leads");
        if (zendrel_test::etcd_script("stop-one " + std::to_string(leader)) != 0) return fail("stop-one");
        const Clock::time_point lost = Clock::now();
        double longest = 0;
        Clock::time_point whole_at = lost;
        while (seconds_since(lost) < lease_s_ * 2 + 5) {
            bool whole = false;
            try {
                whole = cluster::read_cluster_view(etcd_, kKeys, false).owners.size() == kTills;
            } catch (const cluster::EtcdError&) {
            }
            if (whole) whole_at = Clock::now();
            // Example: with the last whole view at 3.0 s and the next one at 9.5 s, longest
            // becomes 6.5 s.
            longest = std::max(longest, seconds_since(whole_at));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::map<int, double> arrived = change({1, 2, 3, 4, 5});
        double slowest = 0;
        // Any till that never got the change pins slowest at 1e9, which no later till can lower.
        for (const auto& [number, seconds] : arrived) slowest = seconds < 0 ? 1e9 : std::max(slowest, seconds);
        // A failed restart is only printed; the result rests on `longest` alone.
        if (zendrel_test::etcd_script("start-one " + std::to_string(leader)) != 0)
            std::printf("etcd member %d did not start again\n", leader);
        // With the defaults: 10 + 2 = 12 s.
        const double goal = lease_s_ + period_s_;
        std::printf("etcd leader (member %d) killed: longest time a till had no owner %.2f s (goal <= %.0f s: lease + "
                    "period) %s; a change then reached every till in %.2f s\n",
                    leader, longest, goal, longest <= goal ? "met" : "NOT MET", slowest);
        return longest <= goal ? 0 : 1;
    }
};

}  // namespace

// The arguments are read with atoi. Any exception thrown by the bench prints FAILED and exits with
// 1.
int main(int argc, char** argv) {
    const int lease_s = argc > 1 ? std::atoi(argv[1]) : 10;
    const int period_s = argc > 2 ? std::atoi(argv[2]) : 2;
    const int rest_s = argc > 3 ? std::atoi(argv[3]) : 30;
    std::printf("cluster bench: 3 hosts, %d tills, lease %d s, period %d s\n", kTills, lease_s, period_s);
    try {
        return Bench(lease_s, period_s).run(rest_s);
    } catch (const std::exception& error) {
        std::printf("FAILED: %s\n", error.what());
        return 1;
    }
}
