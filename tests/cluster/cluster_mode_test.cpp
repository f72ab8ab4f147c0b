// Several zendrel-cli --watch hosts over one fleet through a real three-member etcd cluster (each test in a
// network namespace of its own, see private_bed): every till has one owner, a killed host's tills are taken over,
// a host cut from etcd stops before its lease ends and never shares a till, and the leader's loss leaves no till
// without an owner.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/cluster/cluster_member.h"
#include "app/cluster/etcd_client.h"
#include "app/cluster/till_assignment.h"
#include "tests/support/cli_process.h"
#include "tests/support/cut_proxy.h"
#include "tests/support/etcd_bed.h"
#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using transfer::Value;
using zendrel_test::Cli;
using zendrel_test::Template;
using zendrel_test::TestDatabase;
using Stream = Cli::Stream;

constexpr const char* kPath = "CLUSTER_TEST";
constexpr int kFirstTillServer = 2;  // server 1 holds the head office
constexpr int kTills = 5;            // servers 2..6
constexpr int kLeaseSeconds = 3;
constexpr int kPeriodSeconds = 1;
constexpr auto kPatience = 60s;
constexpr int kMany = 3000;  // products in a turn that a kill cuts in two
const std::vector<std::string> kHosts = {"north", "south", "east"};

std::string machine_of(int till) { return "000" + std::to_string(till); }
int server_of(int till) { return kFirstTillServer + till - 1; }


// The owner of each till as the hosts will compute it, so a test knows beforehand whom it cuts or kills.
std::map<std::string, std::string> expected_owners(const std::set<std::string>& hosts) {
    std::map<std::string, std::string> owners;
    for (int till = 1; till <= kTills; ++till) owners[machine_of(till)] = cluster::owner_of(machine_of(till), "S", hosts, {});
    return owners;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ClusterMode : public ::testing::Test {
protected:
    const std::string kTest = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const cluster::ClusterKeys keys{"/zendrel-test/" + kTest + "/"};
    TestDatabase head_office_db{Template::HeadOffice, 1};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    cluster::EtcdClient etcd{zendrel_test::bed_etcd()};

    struct Host {
        std::string name;
        std::unique_ptr<zendrel_test::SettingsFolder> folder;
        std::vector<std::unique_ptr<zendrel_test::CutProxy>> etcd_links;  // when it reaches etcd through proxies
        std::unique_ptr<Cli> cli;
    };
    std::map<std::string, Host> hosts;

    void SetUp() override {
        for (int till = 1; till <= kTills; ++till) {
            std::filesystem::path base = zendrel_test::server_base();
            std::filesystem::copy_file(base / "templates" / "terminal.fdb",
                                       base / ("srv" + std::to_string(server_of(till))) / (std::string(kPath) + ".fdb"),
                                       std::filesystem::copy_options::overwrite_existing);
            head_office->execute(
                "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S', :IP, :NO, 'till')",
                {{"IP", Value(zendrel_test::server_address(server_of(till)))}, {"NO", Value(machine_of(till))}});
        }
    }
    void TearDown() override {
        for (auto& [name, host] : hosts)
            if (host.cli) stop(name);
    }

    /// Starts a watch host; `through_proxies`: it reaches etcd through links the test can cut; `login`: further
    /// lines of its dbxconnections.ini; `joins`: whether it is expected to join.
    void start(const std::string& name, bool through_proxies = false, const std::string& login = "",
               bool joins = true) {
        Host& host = hosts[name];
        host.name = name;
        std::string endpoints;
        host.etcd_links.clear();
        for (int member = 1; member <= 3; ++member) {
            int port = zendrel_test::etcd_client_port(member);
            if (through_proxies) {
                host.etcd_links.push_back(std::make_unique<zendrel_test::CutProxy>(port));
                port = host.etcd_links.back()->port();
            }
            endpoints += (endpoints.empty() ? "" : ",") + std::string("http://127.0.0.1:") + std::to_string(port);
        }
        if (!host.folder)
            host.folder = std::make_unique<zendrel_test::SettingsFolder>("zendrel-cluster-" + name + "-",
                                                                         head_office_db, kPath, login);
        host.folder->write("zendrel.ini", std::string("[default]\r\nPOS_LOC=") + kPath +
                                              "\r\n[options]\r\nConnectTimeout=3\r\n[cluster]\r\nEndpoints=" +
                                              endpoints + "\r\nHostName=" + name + "\r\nLeaseSeconds=" +
                                              std::to_string(kLeaseSeconds) + "\r\nPrefix=" + keys.prefix + "\r\n");
        host.cli = std::make_unique<Cli>(std::vector<std::string>{
            "--config-dir=" + host.folder->dir.string(), "--watch=" + std::to_string(kPeriodSeconds),
            "--terminals=all"});
        if (joins) {
            ASSERT_TRUE(host.cli->wait_for(Stream::Err, "joined the cluster as " + name, kPatience)) << host.cli->err;
        }
    }
    /// zendrel-cli --status run with a host's settings: standard output.
    std::string status_of(const std::string& name, const std::string& more = "") {
        std::vector<std::string> arguments = {"--config-dir=" + hosts.at(name).folder->dir.string(), "--status"};
        if (!more.empty()) arguments.push_back(more);
        Cli status(arguments);
        EXPECT_EQ(status.finish(), 0) << status.err;
        return status.out;
    }
    /// Stops a host as the service manager does; what it wrote to standard output and error.
    std::string stop(const std::string& name) {
        Host& host = hosts.at(name);
        host.cli->signal(SIGTERM);
        host.cli->finish();
        std::string said = host.cli->out + host.cli->err;
        host.cli.reset();
        return said;
    }
    void kill(const std::string& name) {
        Host& host = hosts.at(name);
        host.cli->signal(SIGKILL);
        host.cli->finish();
        host.cli.reset();
    }
    // The hosts' output pipes must not fill while a test waits on something else.
    void drain() {
        for (auto& [name, host] : hosts)
            if (host.cli) host.cli->drain(0);
    }

    cluster::ClusterView view() { return cluster::read_cluster_view(etcd, keys, true); }

    /// Waits until every till is held, by the hosts `expected` says.
    bool owned_as(const std::map<std::string, std::string>& expected, std::chrono::seconds limit = kPatience) {
        for (auto deadline = Clock::now() + limit; Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
            drain();
            try {
                if (view().owners == expected) return true;
            } catch (const cluster::EtcdError&) {
            }
        }
        return false;
    }

    void queue_product(const std::string& id, const std::string& name, const std::string& machine) {
        if (std::stoi(head_office->query("SELECT COUNT(*) FROM PRODUCT WHERE PROD_ID = :ID", {{"ID", id}}).text(0)) == 0)
            head_office->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES (:ID, :NAME, 10)",
                                 {{"ID", id}, {"NAME", name}});
        else
            head_office->execute("UPDATE PRODUCT SET PROD_NAME = :NAME WHERE PROD_ID = :ID", {{"ID", id}, {"NAME", name}});
        head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH, :ID, 'CHANGE')",
                             {{"MCH", machine}, {"ID", id}});
    }

    /// kMany products queued for one till in one head-office transaction: a turn long enough to be cut in two.
    void queue_many(int number) {
        transfer::Transaction queued(*head_office);
        for (int i = 0; i < kMany; ++i) {
            const std::string id = "M" + std::to_string(i);
            head_office->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES (:ID, 'many', 10)",
                                 {{"ID", id}});
            head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH, :ID, 'CHANGE')",
                                 {{"MCH", machine_of(number)}, {"ID", id}});
        }
        queued.commit();
    }
    /// The products of queue_many on the till: how many rows, and how many distinct ones.
    std::pair<std::string, std::string> many_on(int number) const {
        auto rows = till(number)->query("SELECT COUNT(*), COUNT(DISTINCT PDC_NO) FROM LOC_PDC WHERE PDC_NAME = 'many'");
        return {rows.text(0), rows.text(1)};
    }
    /// Waits until the host has started one more turn than it had so far.
    ::testing::AssertionResult next_turn_started(Cli& host) {
        host.drain(0);
        const int before = Cli::occurrences(host.out, "..START");
        if (host.wait_for(Stream::Out, "..START", kPatience, before + 1)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << host.out << host.err;
    }

    std::unique_ptr<transfer::Connection> till(int number) const {
        transfer::ConnectionSettings settings = zendrel_test::test_run_settings().terminal;
        settings.database = zendrel_test::server_address(server_of(number)) + ":" + kPath;
        return std::make_unique<transfer::Connection>(settings);
    }
    std::string name_on_till(int number, const std::string& id) const {
        transfer::ResultSet rows = till(number)->query("SELECT PDC_NAME FROM LOC_PDC WHERE PDC_NO = :ID", {{"ID", Value(id)}});
        return rows.eof() ? "<none>" : rows.text(0);
    }
    /// Seconds until each till shows the product's name, looked at side by side; a till missing from the answer
    /// did not show it within kPatience.
    std::map<int, double> arrivals(const std::vector<int>& numbers, const std::string& id, const std::string& name,
                                   Clock::time_point from) {
        std::map<int, double> arrived;
        for (auto deadline = Clock::now() + kPatience; arrived.size() < numbers.size() && Clock::now() < deadline;
             std::this_thread::sleep_for(50ms)) {
            drain();
            for (int number : numbers)
                if (!arrived.count(number) && name_on_till(number, id) == name)
                    arrived[number] = std::chrono::duration<double>(Clock::now() - from).count();
        }
        return arrived;
    }
    std::optional<double> arrival(int number, const std::string& id, const std::string& name, Clock::time_point from) {
        std::map<int, double> arrived = arrivals({number}, id, name, from);
        if (arrived.empty()) return std::nullopt;
        return arrived.begin()->second;
    }
};

// Polls every till's attachments and counts the moments at which two zendrel processes were attached to one. Each
// look attaches anew: the monitoring tables hold one picture per transaction.
class TwoOwnersWatch {
public:
    TwoOwnersWatch(std::function<std::unique_ptr<transfer::Connection>(int)> till, std::vector<int> tills) {
        poller_ = std::thread([this, till, tills] {
            while (!done_) {
                for (int number : tills) {
                    transfer::ResultSet rows = till(number)->query(
                        "SELECT COUNT(DISTINCT MON$REMOTE_PID) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                        "AND MON$REMOTE_PID IS NOT NULL AND MON$REMOTE_PID <> :ME",
                        {{"ME", Value(static_cast<std::int64_t>(::getpid()))}});
                    if (std::stoi(rows.text(0)) > 1) ++shared_;
                }
                ++polls_;
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~TwoOwnersWatch() { finish(); }
    void finish() {
        done_ = true;
        if (poller_.joinable()) poller_.join();
    }
    int shared() const { return shared_; }
    int polls() const { return polls_; }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> shared_{0};
    std::atomic<int> polls_{0};
    std::thread poller_;
};

TEST(TillAssignment, MovesOnlyTheLostHostsTillsAndKeepsPinnedStores) {
    const std::set<std::string> three = {"north", "south", "east"};
    const std::set<std::string> two = {"north", "south"};
    std::map<std::string, int> share;
    int moved = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::string machine = std::to_string(1000 + i);
        const std::string before = cluster::owner_of(machine, "S", three, {});
        ++share[before];
        const std::string after = cluster::owner_of(machine, "S", two, {});
        if (before != "east") {
            EXPECT_EQ(after, before) << machine;  // only the lost host's tills move
        }
        if (before != after) ++moved;
    }
    for (const auto& [host, tills] : share) EXPECT_NEAR(tills, 1000, 150) << host;
    EXPECT_EQ(moved, share["east"]);
    // A pinned store goes to its host while it is live, and is shared out like the rest when it is not.
    const cluster::StorePins pins = {{"S07", "east"}};
    for (int i = 0; i < 50; ++i) EXPECT_EQ(cluster::owner_of(std::to_string(i), "S07", three, pins), "east");
    EXPECT_EQ(cluster::owner_of("12", "S07", two, pins), cluster::owner_of("12", "S07", two, {}));
    EXPECT_EQ(cluster::owner_of("12", "S07", {}, pins), "");
}

// The gateway's byte strings: any bytes there and back, and the end of a prefix's range.
TEST(EtcdGateway, BytesGoThereAndBackAndAPrefixEndsWhereItsKeysDo) {
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                    std::string("/zendrel/owners/0001"), std::string("\0\xff\x80 ", 4)})
        EXPECT_EQ(cluster::from_base64(cluster::to_base64(bytes)), bytes);
    EXPECT_EQ(cluster::prefix_end("/zendrel/"), "/zendrel0");
    EXPECT_EQ(cluster::prefix_end("a\xff"), "b");
    EXPECT_EQ(cluster::prefix_end(""), std::string(1, '\0'));
}

// etcd's login never crosses a network unencrypted: a plain http:// endpoint off loopback is refused at start.
TEST(EtcdGateway, ALoginGoesOnlyOverTlsOrLoopback) {
    auto with_login = [](const std::string& endpoint) {
        cluster::EtcdSettings settings;
        settings.endpoints = {endpoint};
        settings.user = "zendrel";
        settings.password = "secret";
        return settings;
    };
    EXPECT_THROW(cluster::EtcdClient(with_login("http://etcd1.example:2379")), cluster::EtcdError);
    EXPECT_THROW(cluster::EtcdClient(with_login("http://10.0.0.11:2379")), cluster::EtcdError);
    EXPECT_NO_THROW(cluster::EtcdClient(with_login("https://etcd1.example:2379")));
    EXPECT_NO_THROW(cluster::EtcdClient(with_login("http://127.0.0.1:2379")));
    EXPECT_NO_THROW(cluster::EtcdClient(with_login("http://[::1]:2379")));
    cluster::EtcdSettings without = with_login("http://10.0.0.11:2379");
    without.user.clear();
    EXPECT_NO_THROW(cluster::EtcdClient{without});
    EXPECT_THROW(cluster::EtcdClient(with_login("etcd1.example:2379")), cluster::EtcdError);  // no scheme
}

TEST_F(ClusterMode, EveryTillHasOneOwnerAndAKilledHostsTillsAreServedByTheOthers) {
    for (const std::string& name : kHosts) start(name);
    const std::set<std::string> all(kHosts.begin(), kHosts.end());
    ASSERT_TRUE(owned_as(expected_owners(all))) << "owners: " << view().owners.size();
    const cluster::ClusterView at_rest = view();
    EXPECT_EQ(at_rest.hosts, all);

    // Every till is fed by its owner, and its state is kept in etcd with it.
    for (int number = 1; number <= kTills; ++number) queue_product("P1", "first", machine_of(number));
    for (int number = 1; number <= kTills; ++number)
        ASSERT_TRUE(arrival(number, "P1", "first", Clock::now())) << number;
    for (auto deadline = Clock::now() + kPatience; view().tills.size() < kTills && Clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    for (const auto& [machine, state] : view().tills) {
        EXPECT_EQ(state.value("host", ""), at_rest.owners.at(machine)) << machine;
        EXPECT_FALSE(state.value("failed", true)) << machine;
    }
    // --status on any host shows every host with its tills, and every till's last turn, whoever served it.
    nlohmann::json status = nlohmann::json::parse(status_of(kHosts[0], "--json"));
    std::map<std::string, std::string> shown_owners;
    for (const nlohmann::json& host : status["hosts"])
        for (const nlohmann::json& machine : host["tills"]) shown_owners[machine] = host["name"];
    EXPECT_EQ(shown_owners, at_rest.owners);
    for (const nlohmann::json& terminal : status["terminals"]) {
        EXPECT_EQ(terminal["host"], at_rest.owners.at(terminal["machine_number"])) << terminal.dump();
        EXPECT_FALSE(terminal["last_finished"].is_null()) << terminal.dump();
    }
    EXPECT_NE(status_of(kHosts[1]).find("HOSTS\n"), std::string::npos);
    // So do the console's fleet document and metrics beside any host's watch.
    {
        Cli console({"--config-dir=" + hosts.at(kHosts[0]).folder->dir.string(), "--serve=127.0.0.1:0"});
        ASSERT_TRUE(console.wait_for(Stream::Err, "listens on http://127.0.0.1:", kPatience)) << console.err;
        console.drain(100);
        std::smatch found;
        ASSERT_TRUE(std::regex_search(console.err, found, std::regex("127\\.0\\.0\\.1:(\\d+)/")));
        httplib::Client client("127.0.0.1", std::stoi(found[1]));
        auto metrics = client.Get("/metrics");
        ASSERT_TRUE(metrics) << console.err;
        EXPECT_NE(metrics->body.find("\nzendrel_cluster_hosts_live 3\n"), std::string::npos) << metrics->body;
        for (const std::string& name : kHosts) {
            int held = 0;
            for (const auto& [machine, host] : at_rest.owners) held += host == name ? 1 : 0;
            EXPECT_NE(metrics->body.find("\nzendrel_cluster_host_tills{host=\"" + name + "\"} " + std::to_string(held) +
                                         "\n"),
                      std::string::npos)
                << metrics->body;
        }
        EXPECT_NE(metrics->body.find("\nzendrel_cluster_lease_sure{host=\"" + kHosts[0] + "\"} 1\n"), std::string::npos)
            << metrics->body;
        console.signal(SIGTERM);
        console.finish();
    }

    // The host with the most tills is killed in the middle of a turn on one of them.
    std::map<std::string, int> counts;
    for (const auto& [machine, host] : at_rest.owners) ++counts[host];
    std::string victim = kHosts[0];
    for (const auto& [host, count] : counts)
        if (count > counts[victim]) victim = host;
    int victims_till = 0, bystander = 0;
    for (int number = 1; number <= kTills; ++number)
        (at_rest.owners.at(machine_of(number)) == victim ? victims_till : bystander) = number;
    ASSERT_GT(victims_till, 0);
    ASSERT_GT(bystander, 0);
    queue_many(victims_till);
    ASSERT_TRUE(next_turn_started(*hosts.at(victim).cli));
    kill(victim);
    const Clock::time_point killed = Clock::now();
    queue_product("P2", "after", machine_of(victims_till));
    queue_product("P2", "after", machine_of(bystander));

    std::map<int, double> arrived = arrivals({victims_till, bystander}, "P2", "after", killed);
    ASSERT_EQ(arrived.size(), 2u);
    std::cout << "killed host's till fed after " << arrived[victims_till] << " s (lease " << kLeaseSeconds
              << " s, period " << kPeriodSeconds << " s); another host's till after " << arrived[bystander] << " s"
              << std::endl;
    // Nothing torn, lost or doubled: every product once, with its name, and the queue empty.
    const auto many = many_on(victims_till);
    EXPECT_EQ(many.first, std::to_string(kMany));
    EXPECT_EQ(many.second, std::to_string(kMany));
    for (auto deadline = Clock::now() + kPatience;
         head_office->query("SELECT COUNT(*) FROM PRODUCT_TEMP").text(0) != "0" && Clock::now() < deadline;)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(head_office->query("SELECT COUNT(*) FROM PRODUCT_TEMP").text(0), "0");

    std::set<std::string> left = all;
    left.erase(victim);
    EXPECT_TRUE(owned_as(expected_owners(left)));
    EXPECT_EQ(view().hosts, left);
}

TEST_F(ClusterMode, AHostCutFromEtcdStopsBeforeItsLeaseEndsAndTakesItsShareAgainWhenBack) {
    const std::set<std::string> all(kHosts.begin(), kHosts.end());
    const std::map<std::string, std::string> owners = expected_owners(all);
    std::map<std::string, int> counts;
    for (const auto& [machine, host] : owners) ++counts[host];
    std::string cut = kHosts[0];
    for (const auto& [host, count] : counts)
        if (count > counts[cut]) cut = host;
    for (const std::string& name : kHosts) start(name, name == cut);
    ASSERT_TRUE(owned_as(owners));

    std::vector<int> every_till;
    for (int number = 1; number <= kTills; ++number) every_till.push_back(number);
    TwoOwnersWatch watch([this](int number) { return till(number); }, every_till);
    // Every host holds an attachment on each of its tills.
    for (int number = 1; number <= kTills; ++number) queue_product("P1", "first", machine_of(number));
    for (int number = 1; number <= kTills; ++number) ASSERT_TRUE(arrival(number, "P1", "first", Clock::now()));

    for (auto& link : hosts.at(cut).etcd_links) link->cut();
    Cli& cut_cli = *hosts.at(cut).cli;
    ASSERT_TRUE(cut_cli.wait_for(Stream::Err, "the cluster lease is not sure", kPatience)) << cut_cli.err;
    std::set<std::string> left = all;
    left.erase(cut);
    ASSERT_TRUE(owned_as(expected_owners(left)));
    // Its tills are fed by the others while it is cut off, changes queued again and again.
    for (int round = 0; round < 3; ++round)
        for (int number = 1; number <= kTills; ++number) {
            if (owners.at(machine_of(number)) != cut) continue;
            const std::string name = "cut " + std::to_string(round);
            queue_product("P1", name, machine_of(number));
            ASSERT_TRUE(arrival(number, "P1", name, Clock::now())) << number;
        }

    for (auto& link : hosts.at(cut).etcd_links) link->mend();
    ASSERT_TRUE(cut_cli.wait_for(Stream::Err, "joined the cluster as " + cut, kPatience, 2)) << cut_cli.err;
    ASSERT_TRUE(owned_as(owners));
    for (int number = 1; number <= kTills; ++number) queue_product("P1", "back", machine_of(number));
    for (int number = 1; number <= kTills; ++number) ASSERT_TRUE(arrival(number, "P1", "back", Clock::now()));
    watch.finish();
    EXPECT_GT(watch.polls(), 10);
    EXPECT_EQ(watch.shared(), 0) << "moments at which two hosts were attached to one till";
}

TEST_F(ClusterMode, TheEtcdLeadersLossLeavesNoTillWithoutAnOwner) {
    for (const std::string& name : kHosts) start(name);
    const std::set<std::string> all(kHosts.begin(), kHosts.end());
    ASSERT_TRUE(owned_as(expected_owners(all)));

    const int leader = zendrel_test::etcd_leader();
    ASSERT_GT(leader, 0);
    ASSERT_EQ(zendrel_test::etcd_script("stop-one " + std::to_string(leader)), 0);
    const Clock::time_point lost = Clock::now();

    // For a while after: the longest time any till was without an owner (or etcd without an answer).
    double longest = 0;
    Clock::time_point all_owned_at = lost;
    while (Clock::now() - lost < 10s) {
        bool whole = false;
        try {
            whole = view().owners.size() == static_cast<std::size_t>(kTills);
        } catch (const cluster::EtcdError&) {
        }
        if (whole) all_owned_at = Clock::now();
        longest = std::max(longest, std::chrono::duration<double>(Clock::now() - all_owned_at).count());
        drain();
        std::this_thread::sleep_for(100ms);
    }
    std::cout << "longest time a till was without an owner after the leader's loss: " << longest << " s" << std::endl;
    EXPECT_LE(longest, kLeaseSeconds + kPeriodSeconds);
    EXPECT_TRUE(owned_as(expected_owners(all)));
    queue_product("P1", "without the leader", machine_of(1));
    EXPECT_TRUE(arrival(1, "P1", "without the leader", Clock::now()));
    ASSERT_EQ(zendrel_test::etcd_script("start-one " + std::to_string(leader)), 0);
}

// Two processes under one host name would serve the same tills: the second is refused while the first lives.
TEST_F(ClusterMode, ASecondProcessUnderALiveHostsNameServesNothing) {
    start("north");
    zendrel_test::SettingsFolder twin("zendrel-cluster-twin-", head_office_db, kPath);
    twin.write("zendrel.ini", read_file(hosts.at("north").folder->dir / "zendrel.ini"));
    Cli second({"--config-dir=" + twin.dir.string(), "--watch=1", "--terminals=all"});
    ASSERT_TRUE(second.wait_for(Stream::Err, "the name north is held in etcd", kPatience)) << second.err;
    std::map<std::string, std::string> expected;
    for (int till = 1; till <= kTills; ++till) expected[machine_of(till)] = "north";
    EXPECT_TRUE(owned_as(expected));
    second.signal(SIGTERM);
    second.finish();
}

// Two of three etcd members lost: no majority, so no lease is sure; every host stops serving and the queued change
// waits at the head office, then goes out once a second member is back.
TEST_F(ClusterMode, WithoutAMajorityOfEtcdNoHostServesAndTheQueuedChangeWaits) {
    for (const std::string& name : kHosts) start(name);
    const std::set<std::string> all(kHosts.begin(), kHosts.end());
    ASSERT_TRUE(owned_as(expected_owners(all)));
    ASSERT_EQ(zendrel_test::etcd_script("stop-one 1"), 0);
    ASSERT_EQ(zendrel_test::etcd_script("stop-one 2"), 0);
    for (const std::string& name : kHosts)
        ASSERT_TRUE(hosts.at(name).cli->wait_for(Stream::Err, "the cluster lease is not sure", kPatience))
            << hosts.at(name).cli->err;
    queue_product("P1", "after the majority", machine_of(1));
    std::this_thread::sleep_for(std::chrono::seconds(kLeaseSeconds + 2 * kPeriodSeconds));
    drain();
    EXPECT_EQ(name_on_till(1, "P1"), "<none>");

    ASSERT_EQ(zendrel_test::etcd_script("start-one 1"), 0);
    EXPECT_TRUE(arrival(1, "P1", "after the majority", Clock::now()));
    EXPECT_TRUE(owned_as(expected_owners(all)));
    ASSERT_EQ(zendrel_test::etcd_script("start-one 2"), 0);
}

// The kill matrix in cluster mode: a till's server or the head office's killed in the middle of a turn of 3,000
// products; once it is back the till's owner finishes, every product once and the queue empty.
struct KilledServer {
    const char* name;
    bool head_office;
};
void PrintTo(const KilledServer& killed, std::ostream* out) { *out << killed.name; }

class ClusterModeServerKilled : public ClusterMode, public ::testing::WithParamInterface<KilledServer> {};

TEST_P(ClusterModeServerKilled, MidCategoryLosesTearsAndDoublesNothing) {
    for (const std::string& name : kHosts) start(name);
    const std::set<std::string> all(kHosts.begin(), kHosts.end());
    const std::map<std::string, std::string> owners = expected_owners(all);
    ASSERT_TRUE(owned_as(owners));
    constexpr int kTill = 1;
    zendrel_test::StoppableServer server(GetParam().head_office ? 1 : server_of(kTill));
    queue_many(kTill);
    ASSERT_TRUE(next_turn_started(*hosts.at(owners.at(machine_of(kTill))).cli));
    head_office.reset();
    server.kill();
    std::this_thread::sleep_for(1s);
    server.start();
    head_office = head_office_db.connect();

    auto sent = [&] { return many_on(kTill); };
    for (auto deadline = Clock::now() + kPatience;
         (sent().first != std::to_string(kMany) || head_office->query("SELECT COUNT(*) FROM PRODUCT_TEMP").text(0) != "0") &&
         Clock::now() < deadline;
         std::this_thread::sleep_for(200ms))
        drain();
    EXPECT_EQ(sent(), std::make_pair(std::to_string(kMany), std::to_string(kMany)));
    EXPECT_EQ(head_office->query("SELECT COUNT(*) FROM PRODUCT_TEMP").text(0), "0");
    EXPECT_EQ(view().owners, owners);  // a server's loss moves no till
}

INSTANTIATE_TEST_SUITE_P(Servers, ClusterModeServerKilled,
                         ::testing::Values(KilledServer{"TillServer", false}, KilledServer{"HeadOffice", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// etcd with authentication: the login comes from dbxconnections.ini, a wrong one is said and serves nothing, and
// the password reaches no output.
TEST_F(ClusterMode, SpeaksToAnEtcdThatAsksForALoginAndShowsNoPassword) {
    const std::string kSecret = "etcd-Secret-" + std::to_string(::getpid());
    std::string endpoints;
    for (const std::string& endpoint : zendrel_test::bed_etcd().endpoints) endpoints += (endpoints.empty() ? "" : ",") + endpoint;
    const std::string etcdctl = "ETCDCTL_API=3 etcdctl --endpoints=" + endpoints + " ";
    ASSERT_EQ(std::system((etcdctl + "user add root --new-user-password=" + kSecret + " >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((etcdctl + "user grant-role root root >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system((etcdctl + "auth enable >/dev/null").c_str()), 0);

    start("north", false, "[Cluster]\r\nUser_Name=root\r\nPassword=" + kSecret + "\r\n");
    start("south", false, "[Cluster]\r\nUser_Name=root\r\nPassword=wrong\r\n", false);
    Cli& refused = *hosts.at("south").cli;
    ASSERT_TRUE(refused.wait_for(Stream::Err, "cannot join the cluster", kPatience)) << refused.err;

    cluster::EtcdSettings login = zendrel_test::bed_etcd();
    login.user = "root";
    login.password = kSecret;
    cluster::EtcdClient logged_in(login);
    std::map<std::string, std::string> expected;
    for (int till = 1; till <= kTills; ++till) expected[machine_of(till)] = "north";
    bool owned = false;
    for (auto deadline = Clock::now() + kPatience; !owned && Clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
        drain();
        owned = cluster::read_cluster_view(logged_in, keys, false).owners == expected;
    }
    EXPECT_TRUE(owned);
    queue_product("P1", "with a login", machine_of(1));
    EXPECT_TRUE(arrival(1, "P1", "with a login", Clock::now()));
    const std::string status = status_of("north");
    EXPECT_NE(status.find("north  5 tills"), std::string::npos) << status;

    for (const char* name : {"north", "south"}) {
        EXPECT_EQ(stop(name).find(kSecret), std::string::npos) << name;
        for (const auto& file : std::filesystem::recursive_directory_iterator(hosts.at(name).folder->dir)) {
            if (!file.is_regular_file() || file.path().filename() == "dbxconnections.ini") continue;
            std::ifstream in(file.path(), std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_EQ(text.find(kSecret), std::string::npos) << file.path();
        }
    }
    ASSERT_EQ(std::system((etcdctl + "--user=root:" + kSecret + " auth disable >/dev/null").c_str()), 0);
}

// etcd over TLS: a member of its own with a certificate from an authority of the test's; the host that names the
// authority joins, one that trusts only the system's authorities refuses the member and serves nothing.
TEST_F(ClusterMode, SpeaksToEtcdOverTlsAndRefusesACertificateItCannotTrust) {
    const std::filesystem::path pki = std::filesystem::temp_directory_path() / ("zendrel-etcd-tls-" + kTest);
    std::filesystem::remove_all(pki);
    std::filesystem::create_directories(pki);
    const std::string in = "cd " + pki.string() + " && ";
    ASSERT_EQ(std::system((in + "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=zendrel-test-ca "
                                "-keyout ca-key.pem -out ca.pem 2>/dev/null && "
                                "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout server-key.pem "
                                "-out server.csr 2>/dev/null && "
                                "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
                                "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 "
                                "-extfile san.ext -out server.pem 2>/dev/null")
                               .c_str()),
              0);
    const std::string member = "etcd --name tls --data-dir " + (pki / "data").string() +
                               " --listen-client-urls https://127.0.0.1:23790 --advertise-client-urls "
                               "https://127.0.0.1:23790 --listen-peer-urls http://127.0.0.1:23890 "
                               "--initial-advertise-peer-urls http://127.0.0.1:23890 --initial-cluster "
                               "tls=http://127.0.0.1:23890 --cert-file " + (pki / "server.pem").string() +
                               " --key-file " + (pki / "server-key.pem").string() + " --log-level error";
    ASSERT_EQ(std::system(("setsid " + member + " > " + (pki / "log").string() + " 2>&1 & echo $! > " +
                           (pki / "pid").string())
                              .c_str()),
              0);

    auto settings_with = [&](const std::string& ca_line) {
        return std::string("[default]\r\nPOS_LOC=") + kPath + "\r\n[options]\r\nConnectTimeout=3\r\n[cluster]\r\n" +
               "Endpoints=https://127.0.0.1:23790\r\nHostName=north\r\nLeaseSeconds=3\r\nPrefix=" + keys.prefix +
               "\r\n" + ca_line;
    };
    zendrel_test::SettingsFolder trusting("zendrel-cluster-tls-", head_office_db, kPath);
    trusting.write("zendrel.ini", settings_with("CaFile=" + (pki / "ca.pem").string() + "\r\n"));
    zendrel_test::SettingsFolder doubting("zendrel-cluster-notls-", head_office_db, kPath);
    doubting.write("zendrel.ini", settings_with(""));
    Cli joins({"--config-dir=" + trusting.dir.string(), "--watch=1", "--terminals=all"});
    Cli refuses({"--config-dir=" + doubting.dir.string(), "--watch=1", "--terminals=all"});
    EXPECT_TRUE(joins.wait_for(Stream::Err, "joined the cluster as north", kPatience)) << joins.err;
    EXPECT_TRUE(refuses.wait_for(Stream::Err, "cannot join the cluster", kPatience)) << refuses.err;
    EXPECT_NE(refuses.err.find("certificate"), std::string::npos) << refuses.err;
    queue_product("P1", "over TLS", machine_of(1));
    EXPECT_TRUE(arrival(1, "P1", "over TLS", Clock::now()));
    joins.signal(SIGTERM);
    refuses.signal(SIGTERM);
    joins.finish();
    refuses.finish();

    std::ifstream pid_file(pki / "pid");
    pid_t pid = 0;
    pid_file >> pid;
    if (pid > 0) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(200ms);
    std::filesystem::remove_all(pki);
}

}  // namespace
