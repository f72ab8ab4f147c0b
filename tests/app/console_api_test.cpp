// The fleet console's machine interface against a real head office: who may see and do what, actions refused on
// bad input or a held lock, a run started from the API that lands in the history, metrics, and no secret in any
// answer.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/run_lock.h"
#include "tests/support/cli_process.h"
#include "transfer/database/unique_fd.h"
#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

using namespace std::chrono_literals;
using transfer::Value;
using zendrel_test::Cli;
using zendrel_test::Template;
using zendrel_test::TestDatabase;
using json = nlohmann::json;

// Stands in two places: as the address of terminal 0002 in SetUp, and as the head office database
// address in the test where the head office is down. Either way, connections to it fail.
constexpr const char* kDead = "127.0.0.1/3099";  // nothing listens there
// The same code goes into the settings folder's [Security] section and, in SetUp, into the
// access-code file that serve() passes on. It is one of the strings the secrets test requires to
// be absent from every answer and from the log.
constexpr const char* kAccessCode = "code-7f3a91";
// Required as a bearer token on /metrics only when the console sits behind a proxy. It is also on
// the secrets test's list.
constexpr const char* kMetricsToken = "scrape-token-5b8e02c4";
// Set for the account "op" by add_account in SetUp. The lockout and log tests pair this name with
// wrong passwords.
constexpr const char* kOperatorPassword = "op-password-1d9c";
constexpr const char* kViewerPassword = "view-password-44e7";

// Adds a console account the way an administrator does: the password on standard input.
void add_account(const std::filesystem::path& dir, const std::string& name, const std::string& role,
                 const std::string& password) {
    // Standard error is discarded, so only the exit status reports the outcome. The folder path is
    // single-quoted so that a path with spaces stays one argument.
    std::string command = std::string(ZENDREL_CLI) + " --config-dir='" + dir.string() + "' --console-account=" + name +
                          " --role=" + role + " 2>/dev/null";
    // Opening the pipe for writing feeds the password through the child's standard input, so it
    // never appears on the command line.
    FILE* pipe = ::popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    std::fputs((password + "\n").c_str(), pipe);
    // pclose returns the child's wait status, which is 0 only for a normal exit with status 0. A
    // failed ASSERT here returns from add_account alone, not from the calling SetUp.
    ASSERT_EQ(::pclose(pipe), 0) << "could not add " << name;
}

// Each test gets fresh head office and terminal databases, a settings folder and two accounts.
// serve() must run before any request helper, because port stays 0 until then.
class ConsoleApi : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so both databases exist before head_office
    // connects and before folder reads their paths.
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    // The extra settings text uses CRLF line endings. It puts the access code under [Security] and
    // the metrics token under [Console].
    zendrel_test::SettingsFolder folder{"zendrel-console-", head_office_db, terminal_db.path(),
                                        std::string("[Security]\r\nAccessCode=") + kAccessCode +
                                            "\r\n[Console]\r\nMetricsToken=" + kMetricsToken + "\r\n"};
    // Empty until serve() or a test starts a console. TearDown stops only a server that is still
    // held here.
    std::unique_ptr<Cli> server;
    int port = 0;
    // Filled by keep(), which login, get and post call. Requests made on a raw client in
    // individual tests are not recorded.
    std::vector<std::string> answers;  // every body and header the console gave, for the secrets check

    // Registers two terminals: 0001 at a live server and 0002 at kDead. One product is queued as
    // CHANGE for 0001, so the PRODUCT_TEMP count is 1 while nothing has run and 0 once a run has
    // delivered it.
    void SetUp() override {
        // The terminal's address is bound through the :IP parameter rather than spliced into the
        // SQL text.
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S01', :IP, '0001', 'live')",
            {{"IP", Value(zendrel_test::server_address(1))}});
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S02', :IP, '0002', 'dead')",
            {{"IP", Value(kDead)}});
        head_office->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES ('P1', 'one', 10)");
        head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0001', 'P1', 'CHANGE')");
        // The file holds only the code, without a newline, and permission 0600 leaves it readable
        // by its owner alone.
        std::ofstream(folder.dir / "access-code") << kAccessCode;
        ::chmod((folder.dir / "access-code").c_str(), 0600);
        // Each call runs the CLI once. The accounts land in the folder before any test starts the
        // console.
        add_account(folder.dir, "op", "operator", kOperatorPassword);
        add_account(folder.dir, "view", "viewer", kViewerPassword);
    }

    // Port 0 lets the system choose a free port, and the chosen one is read back from the startup
    // line. Arguments in `more` come after the defaults, so the port test's second --serve follows
    // the first.
    void serve(const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {"--config-dir=" + folder.dir.string(), "--serve=127.0.0.1:0",
                                              "--access-code-file=" + (folder.dir / "access-code").string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        server = std::make_unique<Cli>(arguments);
        // wait_for gives up after 30 seconds. The captured standard error is printed so a failed
        // start shows its reason.
        ASSERT_TRUE(server->wait_for(Cli::Stream::Err, "listens on http://127.0.0.1:", 30s)) << server->err;
        server->drain(100);
        std::smatch found;
        ASSERT_TRUE(std::regex_search(server->err, found, std::regex("127\\.0\\.0\\.1:(\\d+)/")));
        port = std::stoi(found[1]);
    }

    // A server that is still running gets SIGTERM. The expected 143 is 128 plus 15, the number of
    // SIGTERM.
    void TearDown() override {
        // Covers tests that start no console, and the secrets test, which has already stopped its
        // console and reset the pointer.
        if (!server) return;
        server->signal(SIGTERM);
        EXPECT_EQ(server->finish(), 143) << server->err;
    }

    // A new client for every request, with a 30-second read timeout so that a slow answer fails
    // the expectation rather than hanging the test.
    httplib::Client client() {
        httplib::Client made("127.0.0.1", port);
        made.set_read_timeout(30, 0);
        return made;
    }

    // Stores the headers and body of one answer as a single string. A request that got no answer
    // is skipped.
    void keep(const httplib::Result& result) {
        if (!result) return;
        std::string headers;
        for (const auto& [name, value] : result->headers) headers += name + ": " + value + "\n";
        answers.push_back(headers + result->body);
    }

    // Holds the session cookie as "name=value" plus the CSRF token. A default Login sends neither
    // header and stands for an anonymous caller.
    struct Login {
        std::string cookie;
        std::string csrf;
    };

    // On any status other than 200 it records a failure and returns an empty Login. Later requests
    // made with it then go out anonymous.
    Login login(const std::string& user, const std::string& password) {
        httplib::Client http = client();
        auto result = http.Post("/api/login", json{{"user", user}, {"password", password}}.dump(), "application/json");
        keep(result);
        EXPECT_TRUE(result && result->status == 200) << (result ? result->body : "no answer");
        if (!result || result->status != 200) return {};
        std::string set_cookie = result->get_header_value("Set-Cookie");
        // The cookie is cut at the first semicolon to keep only name=value. For example, "s=abc;
        // Path=/; HttpOnly" becomes "s=abc". The CSRF token comes from the JSON body.
        return {set_cookie.substr(0, set_cookie.find(';')), json::parse(result->body)["csrf_token"]};
    }

    // The extra headers are taken by value, so adding the cookie never changes the caller's list.
    // A caller's own Host or Authorization header is sent along with it.
    httplib::Result get(const std::string& path, const Login& who, httplib::Headers more = {}) {
        httplib::Client http = client();
        if (!who.cookie.empty()) more.emplace("Cookie", who.cookie);
        auto result = http.Get(path.c_str(), more);
        keep(result);
        return result;
    }

    // An empty csrf omits the X-CSRF-Token header entirely, which is how the tests send a request
    // without a token. type lets a test send a content type other than JSON.
    httplib::Result post(const std::string& path, const Login& who, const std::string& body,
                         const std::string& csrf, const std::string& type = "application/json") {
        httplib::Client http = client();
        httplib::Headers headers;
        if (!who.cookie.empty()) headers.emplace("Cookie", who.cookie);
        if (!csrf.empty()) headers.emplace("X-CSRF-Token", csrf);
        auto result = http.Post(path.c_str(), headers, body, type.c_str());
        keep(result);
        return result;
    }

    // Dereferences the answer without checking it, so it needs a console that answers.
    json runs(const Login& who) { return json::parse(get("/api/runs", who)->body)["runs"]; }

    // Polls every 200 ms for up to 90 seconds until at least `count` runs are listed. After the
    // deadline it lists once more, so the caller's size check reports the real number.
    json wait_for_runs(const Login& who, size_t count) {
        for (auto deadline = std::chrono::steady_clock::now() + 90s; std::chrono::steady_clock::now() < deadline;
             std::this_thread::sleep_for(200ms)) {
            json listed = runs(who);
            if (listed.size() >= count) return listed;
        }
        return runs(who);
    }
};

TEST_F(ConsoleApi, EveryPageAndApiWantsASessionAndOnlyAnOperatorWithTheTokenActs) {
    serve();
    Login nobody;
    // Without a session, the APIs answer 401 while a page answers with a redirect to the login.
    EXPECT_EQ(get("/api/fleet", nobody)->status, 401);
    EXPECT_EQ(get("/api/status", nobody)->status, 401);
    auto page = get("/fleet", nobody);
    EXPECT_EQ(page->status, 303);
    // (the client hands the Location header over decoded)
    EXPECT_EQ(page->get_header_value("Location"), "/login?next=/fleet");
    // A cookie the console never issued is refused just as a missing one is.
    EXPECT_EQ(get("/api/fleet", Login{"zendrel_session=0123456789abcdef", ""})->status, 401);
    // A page asked for with a session that has ended: the login says so, and leads back to it.
    auto ended = get("/terminal?mch=0002", Login{"zendrel_session=0123456789abcdef", ""});
    EXPECT_EQ(ended->get_header_value("Location"), "/login?why=ended&next=/terminal?mch=0002");

    // Login needs no CSRF token, so an empty one is passed and no header is sent.
    auto wrong = post("/api/login", nobody, json{{"user", "op"}, {"password", "guess"}}.dump(), "");
    EXPECT_EQ(wrong->status, 401);

    Login viewer = login("view", kViewerPassword);
    auto fleet = get("/api/fleet", viewer);
    ASSERT_EQ(fleet->status, 200);
    // The 2 counts the two terminals inserted in SetUp.
    EXPECT_EQ(json::parse(fleet->body)["counts"]["terminals"], 2);
    // Each answer forbids inline scripts and framing.
    EXPECT_NE(fleet->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(fleet->get_header_value("Content-Security-Policy").find("unsafe-inline"), std::string::npos);
    EXPECT_EQ(fleet->get_header_value("X-Frame-Options"), "DENY");
    std::string body = json{{"action", "changes"}, {"terminals", {"0001"}}}.dump();
    // A viewer holding a valid token of her own is still refused: the role decides, not the token.
    EXPECT_EQ(post("/api/runs", viewer, body, viewer.csrf)->status, 403);

    Login operator_ = login("op", kOperatorPassword);
    // The operator is refused first without a token, then with the viewer's token.
    EXPECT_EQ(post("/api/runs", operator_, body, "")->status, 403);
    EXPECT_EQ(post("/api/runs", operator_, body, viewer.csrf)->status, 403);  // another session's token
    // Logout answers 204 with no body. After it, the same cookie and token get 401 rather than
    // 403.
    EXPECT_EQ(post("/api/logout", operator_, "{}", operator_.csrf)->status, 204);
    EXPECT_EQ(post("/api/runs", operator_, body, operator_.csrf)->status, 401);  // the session has ended
    // None of the refused requests left a run in the history.
    EXPECT_TRUE(runs(viewer).empty());
}

TEST_F(ConsoleApi, BadInputGetsAClearRefusalAndChangesNothing) {
    // Every case is posted by the operator with her own valid token, so only the body or content
    // type can be at fault.
    serve();
    Login operator_ = login("op", kOperatorPassword);
    struct Case {
        std::string body;
        int status;
        std::string type = "application/json";
    };
    // Categories 0, 3 and 9 are accepted in other tests; here 15, -1, a string and an empty list
    // are refused. Unknown terminal numbers, an unknown action or key mode, an access_code field,
    // a text/plain body (415) and 20000 spaces before "{}" (413, although valid JSON) are refused
    // too.
    const std::vector<Case> cases = {
        {"{not json", 400},
        {"[]", 400},
        {R"({"action": "changes", "terminals": ["9999"]})", 400},
        {R"({"action": "changes", "terminals": []})", 400},
        {R"({"action": "full", "terminals": ["0001"], "categories": [15]})", 400},
        {R"({"action": "full", "terminals": ["0001"], "categories": [-1]})", 400},
        {R"({"action": "full", "terminals": ["0001"], "categories": ["0"]})", 400},
        {R"({"action": "full", "terminals": ["0001"], "categories": []})", 400},
        {R"({"action": "changes", "terminals": ["0001"], "access_code": "x"})", 400},
        {R"({"action": "explode", "terminals": ["0001"]})", 400},
        {R"({"action": "changes", "terminals": ["0001"], "key_mode": "sideways"})", 400},
        {R"({"action": "changes", "terminals": ["0001"]})", 415, "text/plain"},
        {std::string(20000, ' ') + "{}", 413},
    };
    for (const Case& bad : cases) {
        auto result = post("/api/runs", operator_, bad.body, operator_.csrf, bad.type);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, bad.status) << bad.body.substr(0, 80) << ": " << result->body;
        // An answer for a body that was too large is not required to be JSON.
        if (bad.status != 413) {
            // Parsing with exceptions turned off yields a discarded value for text that is not
            // JSON, and contains() on that value is false.
            EXPECT_TRUE(json::parse(result->body, nullptr, false).contains("error")) << result->body;
        }
    }
    // Covers an unknown terminal, an unknown run, and settings files asked for directly or by
    // climbing out of /static with plain or percent-encoded dots and slashes. Each must be 404.
    for (const char* path : {"/api/terminals/9999", "/static/../dbxconnections.ini",
                                    "/static/%2e%2e%2fdbxconnections.ini", "/static/..%2Fzendrel.ini",
                                    "/api/runs/12345", "/dbxconnections.ini"})
        EXPECT_EQ(get(path, operator_)->status, 404) << path;
    // The refusals left no run and left the single queue entry from SetUp in place.
    EXPECT_TRUE(runs(operator_).empty());
    EXPECT_EQ(std::stoi(head_office->query("SELECT COUNT(*) FROM PRODUCT_TEMP").text(0)), 1);
}

TEST_F(ConsoleApi, ARunStartedFromTheApiGoesThroughTheDriverAndShowsInTheHistoryAndMetrics) {
    serve();
    Login operator_ = login("op", kOperatorPassword);
    // Targets the live terminal 0001 and the unreachable 0002, so one turn finishes and one fails.
    auto started = post("/api/runs", operator_, json{{"action", "changes"}, {"terminals", {"0001", "0002"}}}.dump(),
                        operator_.csrf);
    // 202 means the run goes on after the answer, which is why the history is polled.
    ASSERT_EQ(started->status, 202) << started->body;
    json listed = wait_for_runs(operator_, 1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["purpose"], "transfer");
    // finished and failed count terminals, one each.
    EXPECT_EQ(listed[0]["finished"], 1);
    EXPECT_EQ(listed[0]["failed"], 1);
    // The queued product reached the terminal and its queue entry is consumed.
    EXPECT_EQ(std::stoi(head_office->query("SELECT COUNT(*) FROM PRODUCT_TEMP").text(0)), 0);

    json fleet = json::parse(get("/api/fleet", operator_)->body);
    // Terminal 0001 must be in sync with a last finish time. 0002 must be failing and carry a
    // reason.
    for (const json& terminal : fleet["terminals"]) {
        if (terminal["machine_number"] == "0001") {
            EXPECT_EQ(terminal["state"], "in_sync") << terminal.dump();
            EXPECT_FALSE(terminal["last_finished"].is_null());
        } else {
            EXPECT_EQ(terminal["state"], "failing") << terminal.dump();
            EXPECT_FALSE(terminal["last_failure"]["reason"].get<std::string>().empty());
        }
    }
    EXPECT_EQ(fleet["counts"]["failing"], 1);
    json terminal = json::parse(get("/api/terminals/0001", operator_)->body);
    // Exactly one turn: the one this run made for 0001.
    ASSERT_EQ(terminal["turns"].size(), 1u);
    EXPECT_FALSE(terminal["activity"].empty());
    // The run's id from the history opens its report.
    json report = json::parse(get("/api/runs/" + std::to_string(listed[0]["id"].get<long>()), operator_)->body);
    EXPECT_EQ(report["totals"]["terminals"]["finished"], 1);
    json status = json::parse(get("/api/status", operator_)->body);
    EXPECT_EQ(status["terminals"].size(), 2u);

    // Asked without login or token. With no proxy configured, /metrics answers on loopback, unlike
    // the proxy test.
    std::string metrics = get("/metrics", Login{})->body;
    // The outcome is terminal_failed because one of the two terminals failed. The turn duration
    // count is 2 because each terminal's turn is counted, the failed one included.
    EXPECT_NE(metrics.find("zendrel_runs_total{purpose=\"transfer\",outcome=\"terminal_failed\"} 1"), std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("zendrel_terminal_failing{machine_number=\"0002\"} 1"), std::string::npos) << metrics;
    EXPECT_NE(metrics.find("zendrel_turn_duration_seconds_count 2"), std::string::npos) << metrics;

    // A verification keeps its result for the fleet and the terminal page.
    ASSERT_EQ(post("/api/runs", operator_, json{{"action", "verify"}, {"terminals", {"0001"}}, {"categories", {0}}}.dump(),
                   operator_.csrf)
                  ->status,
              202);
    // The verification is the second run, so the history must reach two entries.
    ASSERT_EQ(wait_for_runs(operator_, 2).size(), 2u);
    terminal = json::parse(get("/api/terminals/0001", operator_)->body);
    EXPECT_FALSE(terminal["verification"].is_null()) << terminal.dump();
}

TEST_F(ConsoleApi, AnActionWhileAnotherRunHoldsTheLockIsRefusedAndNeverRuns) {
    serve();
    Login operator_ = login("op", kOperatorPassword);
    {
        // The lock is taken on the console's own folder under the name "zendrel-cli", which the
        // refusal must repeat. The block limits it to the one refused request.
        core::RunLock held(folder.dir, "zendrel-cli");
        auto refused = post("/api/runs", operator_, json{{"action", "changes"}, {"terminals", {"0001"}}}.dump(),
                            operator_.csrf);
        ASSERT_EQ(refused->status, 409) << refused->body;
        EXPECT_NE(refused->body.find("zendrel-cli"), std::string::npos) << refused->body;
    }
    // Gives a run that had been started by mistake a second to show up before the history is
    // checked.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(runs(operator_).empty());
    // The queue entry is still there, so no transfer touched the head office.
    EXPECT_EQ(std::stoi(head_office->query("SELECT COUNT(*) FROM PRODUCT_TEMP").text(0)), 1);
}

TEST_F(ConsoleApi, NoAnswerNorTheLogHoldsASecret) {
    serve();
    Login operator_ = login("op", kOperatorPassword);
    // A full run of categories 3 and 9 on both terminals. No access code is sent, since the body
    // may not carry one.
    ASSERT_EQ(post("/api/runs", operator_,
                   json{{"action", "full"}, {"terminals", {"0001", "0002"}}, {"categories", {3, 9}}}.dump(),
                   operator_.csrf)
                  ->status,
              202);
    json listed = wait_for_runs(operator_, 1);
    ASSERT_EQ(listed.size(), 1u);
    json report = json::parse(get("/api/runs/" + std::to_string(listed[0]["id"].get<long>()), operator_)->body);
    // The service's own access code unlocked the common parameters: nobody typed it into a page.
    EXPECT_EQ(report["terminals"][0]["categories"][0]["status"], "done") << report.dump();
    // Every page and API is visited once so that its answer lands in `answers`.
    for (const char* path : {"/api/session", "/api/fleet", "/api/status", "/api/runs", "/api/terminals/0001",
                                    "/api/terminals/0002", "/metrics", "/fleet", "/terminal", "/runs"})
        get(path, operator_);
    // The console is stopped here so its whole standard output and error can be checked. It is
    // then reset so TearDown does not signal it again.
    server->signal(SIGTERM);
    EXPECT_EQ(server->finish(), 143);
    answers.push_back(server->out + server->err);
    server.reset();
    // Besides the configured secrets, the list holds the database password and "$argon2id$", the
    // prefix of an encoded Argon2id hash, so no stored password hash may appear either.
    for (const std::string& secret : {std::string(kAccessCode), std::string(kMetricsToken), std::string(kOperatorPassword),
                                      std::string(kViewerPassword), zendrel_test::test_password(), std::string("$argon2id$")})
        for (const std::string& answer : answers) EXPECT_EQ(answer.find(secret), std::string::npos) << secret << " in " << answer.substr(0, 400);
}

TEST_F(ConsoleApi, LoginsAreSlowedAfterFailuresAndTheHeadOfficeIsAskedAtMostOncePerSecond) {
    serve();
    Login viewer = login("view", kViewerPassword);
    // Reads the head office reads counter from /metrics, which answers anonymously on loopback.
    auto reads = [&] {
        std::smatch found;
        std::string metrics = get("/metrics", Login{})->body;
        EXPECT_TRUE(std::regex_search(metrics, found, std::regex("zendrel_console_head_office_reads_total (\\d+)")));
        return std::stol(found[1]);
    };
    long before = reads();
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) get("/api/fleet", viewer);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // At most one read per whole second elapsed, plus two. For example, 20 requests in 0.8 s
    // truncate to 0 seconds and allow 2 reads.
    EXPECT_LE(reads() - before, static_cast<long>(seconds) + 2);

    // After five wrong passwords for "op" from this client, even the right password gets 429 with
    // a Retry-After header.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(post("/api/login", Login{}, json{{"user", "op"}, {"password", "guess"}}.dump(), "")->status, 401);
    auto slowed = post("/api/login", Login{}, json{{"user", "op"}, {"password", kOperatorPassword}}.dump(), "");
    EXPECT_EQ(slowed->status, 429);
    EXPECT_FALSE(slowed->get_header_value("Retry-After").empty());
}

// Off loopback the console wants TLS; a proxy in front that terminates it (BehindProxy=yes) reaches the console
// on loopback, and the console then listens nowhere else. Behind that proxy every request comes from loopback, so
// /metrics then wants its bearer token.
TEST_F(ConsoleApi, OffLoopbackItRefusesToServeWithoutTlsAndBehindAProxyMetricsWantTheToken) {
    // Binding to all interfaces without TLS ends with exit status 2 before serving.
    Cli refused({"--config-dir=" + folder.dir.string(), "--serve=0.0.0.0:0"});
    EXPECT_EQ(refused.finish(), 2);
    EXPECT_NE(refused.err.find("without TLS"), std::string::npos) << refused.err;

    // folder.write replaces zendrel.ini; the new file declares a proxy in front.
    folder.write("zendrel.ini", "[default]\r\nPOS_LOC=" + terminal_db.path() +
                                    "\r\n[options]\r\nConnectTimeout=3\r\n[console]\r\nBehindProxy=yes\r\n");
    // Behind a proxy, all interfaces are still refused and only loopback is allowed, which serve()
    // then uses.
    Cli open_behind_proxy({"--config-dir=" + folder.dir.string(), "--serve=0.0.0.0:0"});
    EXPECT_EQ(open_behind_proxy.finish(), 2);
    EXPECT_NE(open_behind_proxy.err.find("listen on loopback"), std::string::npos) << open_behind_proxy.err;
    serve();
    // The same anonymous request that answers without a proxy now needs the token: none or a wrong
    // one gives 401.
    EXPECT_EQ(get("/metrics", Login{})->status, 401);
    EXPECT_EQ(get("/metrics", Login{}, {{"Authorization", "Bearer wrong"}})->status, 401);
    EXPECT_EQ(get("/metrics", Login{}, {{"Authorization", std::string("Bearer ") + kMetricsToken}})->status, 200);
    Login viewer = login("view", kViewerPassword);
    // Only checks that the session is accepted behind the proxy.
    EXPECT_NE(get("/api/fleet", viewer)->status, 401);
}

// A page of another site cannot reach the console through a name of its own that leads to this machine, nor act
// through the browser of someone logged in; the names browsers use are listed in [console] ServerNames.
TEST_F(ConsoleApi, ItAnswersOnlyForItsOwnNamesAndActsOnlyForItsOwnPages) {
    // Only console.example is listed as a server name.
    folder.write("zendrel.ini", "[default]\r\nPOS_LOC=" + terminal_db.path() +
                                    "\r\n[options]\r\nConnectTimeout=3\r\n[console]\r\nServerNames=console.example\r\n");
    serve();
    Login viewer = login("view", kViewerPassword);
    Login operator_ = login("op", kOperatorPassword);
    // A foreign Host gets 421, with or without a port and even on /metrics. console.example and
    // localhost with the port are both answered.
    EXPECT_EQ(get("/api/fleet", viewer, {{"Host", "rebound.example:" + std::to_string(port)}})->status, 421);
    EXPECT_EQ(get("/metrics", Login{}, {{"Host", "rebound.example"}})->status, 421);
    EXPECT_EQ(get("/api/fleet", viewer, {{"Host", "console.example"}})->status, 200);
    EXPECT_EQ(get("/api/fleet", viewer, {{"Host", "localhost:" + std::to_string(port)}})->status, 200);

    // A raw client is used because post() cannot add an Origin header.
    httplib::Client http = client();
    // Cookie and token are the operator's own. Only the foreign Origin makes this a request from
    // another site.
    httplib::Headers from_elsewhere = {{"Cookie", operator_.cookie}, {"X-CSRF-Token", operator_.csrf},
                                       {"Origin", "http://rebound.example"}};
    auto refused = http.Post("/api/runs", from_elsewhere, json{{"action", "changes"}, {"terminals", {"0001"}}}.dump(),
                             "application/json");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403) << refused->body;
    // The refused request started no run.
    EXPECT_TRUE(runs(viewer).empty());
}

// A console on a port of its choosing serves there (as the unit's 127.0.0.1:8080); a second console on a port in
// use stops with the reason instead of sharing the port.
TEST_F(ConsoleApi, ASecondConsoleOnAPortInUseStops) {
    int free_port = 0;
    {
        // Binding to loopback with port 0 lets the system choose a free port, which getsockname
        // reads back. Closing the socket frees the port for the console.
        int probe = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof any;
        ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&any), &size), 0);
        free_port = ntohs(any.sin_port);
        ::close(probe);
    }
    // This --serve follows serve()'s default one, and port equal to free_port shows the later one
    // took effect.
    serve({"--serve=127.0.0.1:" + std::to_string(free_port)});
    EXPECT_EQ(port, free_port);
    // The same folder and the port already taken: the second console must exit with 2 and say why.
    Cli second({"--config-dir=" + folder.dir.string(), "--serve=127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(second.finish(), 2);
    EXPECT_NE(second.err.find("the port is in use"), std::string::npos) << second.err;
    // The first console still answers after the second one has stopped.
    Login viewer = login("view", kViewerPassword);
    EXPECT_EQ(get("/api/fleet", viewer)->status, 200);
}

// Who logged in, who failed, who left and who asked for what: each its own line, a name that is no account never
// written as typed (it may be a password), nothing typed able to start a line; and each run names its user.
TEST_F(ConsoleApi, LoginsLogoutsAndActionsAreInTheLogWithTheirUser) {
    serve();
    // The name carries a newline followed by a fake login line with another address. The log must
    // never show that address.
    const std::string forged = "x\nzendrel-cli: console login of 'op' (operator) from 10.0.0.1";
    EXPECT_EQ(post("/api/login", Login{}, json{{"user", forged}, {"password", "guess"}}.dump(), "")->status, 401);
    // A wrong password for a real account is logged under the name, but the password itself must
    // never appear.
    EXPECT_EQ(post("/api/login", Login{}, json{{"user", "op"}, {"password", "wrong-one"}}.dump(), "")->status, 401);
    Login operator_ = login("op", kOperatorPassword);
    // A full run of categories 0 and 3 on 0001. Its log line must list those categories and the
    // terminal, and the history must name the operator.
    ASSERT_EQ(post("/api/runs", operator_, json{{"action", "full"}, {"terminals", {"0001"}}, {"categories", {0, 3}}}.dump(),
                   operator_.csrf)
                  ->status,
              202);
    json listed = wait_for_runs(operator_, 1);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["user"], "op");
    // Logout also accepts an empty body, unlike the "{}" sent in the first test.
    EXPECT_EQ(post("/api/logout", operator_, "", operator_.csrf)->status, 204);
    server->drain(300);
    const std::string& log = server->err;
    // The forged name is no account, so it is logged only as an unknown name.
    EXPECT_NE(log.find("console login failed for an unknown name from 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("console login failed for 'op' from 127.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("console login of 'op' (operator) from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("from 10.0.0.1"), std::string::npos) << log;
    EXPECT_NE(log.find("'op' started a transfer (full, key mode both) of categories 0, 3 on 1 terminal(s): 0001"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("console logout of 'op' from 127.0.0.1"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong-one"), std::string::npos) << log;
}

// Behind a listed proxy its X-Forwarded-For names the client: five wrong passwords from one client leave another
// client of the same proxy free, and the log names the client. From anybody else the header counts for nothing.
TEST_F(ConsoleApi, BehindATrustedProxyTheForwardedAddressNamesTheClient) {
    // TrustedProxies lists loopback, so every request from this test counts as coming from the
    // proxy.
    folder.write("zendrel.ini", "[default]\r\nPOS_LOC=" + terminal_db.path() +
                                    "\r\n[options]\r\nConnectTimeout=3\r\n[console]\r\nBehindProxy=yes\r\n"
                                    "TrustedProxies=127.0.0.1\r\n");
    serve();
    auto login_from = [&](const std::string& from, const std::string& password) {
        httplib::Client http = client();
        // Each header starts with the same address and ends with the client's. Because the second
        // client still logs in, the last entry, the one the proxy appended, is what names the
        // client.
        return http.Post("/api/login", {{"X-Forwarded-For", "203.0.113.66, " + from}},
                         json{{"user", "op"}, {"password", password}}.dump(), "application/json");
    };
    // Five failures lock out that client alone. The client with the other address then logs in
    // with 200.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login_from("198.51.100.7", "guess")->status, 401);
    EXPECT_EQ(login_from("198.51.100.7", kOperatorPassword)->status, 429);
    EXPECT_EQ(login_from("198.51.100.8", kOperatorPassword)->status, 200);
    server->drain(300);
    EXPECT_NE(server->err.find("console login failed for 'op' from 198.51.100.7"), std::string::npos) << server->err;
    EXPECT_NE(server->err.find("console login of 'op' (operator) from 198.51.100.8"), std::string::npos)
        << server->err;
}

// An open page's event stream lives no longer than its session: a logout ends it at once (the page then says the
// session has ended), rather than feeding a logged-out browser.
TEST_F(ConsoleApi, AnEventStreamEndsWithItsSession) {
    serve();
    Login viewer = login("view", kViewerPassword);
    std::atomic<bool> greeted{false}, ended{false};
    // The receiver sets greeted on the first data and returns true to keep reading. Get returns
    // only when the stream closes, and then ended is set.
    std::thread follower([&] {
        httplib::Client http = client();
        http.Get("/api/events", {{"Cookie", viewer.cookie}}, [&](const char*, size_t) {
            greeted = true;
            return true;
        });
        ended = true;
    });
    // Waits up to 10 seconds for the stream's first data.
    for (auto deadline = std::chrono::steady_clock::now() + 10s; !greeted && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(greeted);
    // The stream must still be open before the logout, or the later check would prove nothing.
    EXPECT_FALSE(ended);
    EXPECT_EQ(post("/api/logout", viewer, "", viewer.csrf)->status, 204);
    // The stream must close within 5 seconds of the logout.
    for (auto deadline = std::chrono::steady_clock::now() + 5s; !ended && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(ended) << "the stream outlived its session";
    follower.join();
}

// When the chain is in trouble the console is there to say so: it starts while the head office does not answer,
// and shows it as unreachable rather than serving old counts as current.
TEST_F(ConsoleApi, ItStartsWhileTheHeadOfficeIsDownAndSaysSo) {
    // Points the head office connection at the dead address with a database that does not exist.
    // The credentials are still the test password.
    folder.write("dbxconnections.ini", std::string("[Kelvra]\r\nDatabase=") + kDead + ":nowhere\r\nUser_Name=SYSDBA\r\n"
                                           "Password=" + zendrel_test::test_password() + "\r\n");
    serve();
    // The console logs that the head office is out of reach and starts anyway.
    EXPECT_NE(server->err.find("starting all the same"), std::string::npos) << server->err;
    Login viewer = login("view", kViewerPassword);
    auto fleet = get("/api/fleet", viewer);
    ASSERT_EQ(fleet->status, 200);
    // value() returns "" when problem is missing, so the key must be present and non-empty.
    EXPECT_NE(json::parse(fleet->body).value("problem", ""), "") << fleet->body;
    std::string metrics = get("/metrics", Login{})->body;
    // The head office is reported as down, and no queue gauge per terminal is written from old
    // data.
    EXPECT_NE(metrics.find("zendrel_head_office_up 0"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("zendrel_terminal_queue_entries{"), std::string::npos) << metrics;
}

// A body whose size is not said up front (chunked) or that would grow when decoded (compressed) is refused before
// it is read.
TEST_F(ConsoleApi, ChunkedAndCompressedBodiesAreRefusedBeforeTheyAreRead) {
    serve();
    httplib::Client http = client();
    // A valid chunked encoding of a five-byte body. It is refused with 411 because no length was
    // given up front.
    auto chunked = http.Post("/api/login", {{"Transfer-Encoding", "chunked"}},
                             "5\r\nhello\r\n0\r\n\r\n", "application/json");
    ASSERT_TRUE(chunked);
    EXPECT_EQ(chunked->status, 411);
    // A fresh client for the second refusal.
    httplib::Client again = client();
    // A gzip-labelled body is refused with 415 whatever its bytes are.
    auto compressed = again.Post("/api/login", {{"Content-Encoding", "gzip"}}, std::string(64, 'x'), "application/json");
    ASSERT_TRUE(compressed);
    EXPECT_EQ(compressed->status, 415);
    // After both refusals the console still logs in and answers.
    Login viewer = login("view", kViewerPassword);
    EXPECT_EQ(get("/api/fleet", viewer)->status, 200);
}

// An operator or viewer changes her own password: only with the current one, and the new one then logs in.
TEST_F(ConsoleApi, OnesOwnPasswordChangesOnlyWithTheCurrentOne) {
    serve();
    Login viewer = login("view", kViewerPassword);
    // Every change runs on the viewer's session and sends the given token.
    auto change = [&](const std::string& current, const std::string& fresh, const std::string& csrf) {
        return post("/api/password", viewer, json{{"current", current}, {"new", fresh}}.dump(), csrf);
    };
    // The token is checked first: the correct current password without a token still gets 403.
    EXPECT_EQ(change(kViewerPassword, "another-password-2", "")->status, 403);  // no CSRF token
    EXPECT_EQ(change("not-the-password", "another-password-2", viewer.csrf)->status, 403);
    // With the right current password, "short" is refused with 400 as too short.
    EXPECT_EQ(change(kViewerPassword, "short", viewer.csrf)->status, 400);
    EXPECT_EQ(change(kViewerPassword, "another-password-2", viewer.csrf)->status, 204);
    // The new password opens a session, and the old one then gets 401.
    EXPECT_FALSE(login("view", "another-password-2").cookie.empty());
    httplib::Client http = client();
    auto old = http.Post("/api/login", json{{"user", "view"}, {"password", kViewerPassword}}.dump(), "application/json");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->status, 401);
}

// A request head past its limit is answered with its 4xx as soon as the limit is reached, and the console goes on
// answering others.
TEST_F(ConsoleApi, OversizedRequestHeadsAreRefusedWithTheirStatus) {
    serve();
    // Sends raw bytes so that the request head can break limits the library would not produce. It
    // returns 0 when connecting fails or too little of an answer comes back.
    auto status_of = [this](const std::string& request) {
        // SOCK_CLOEXEC keeps the descriptor out of processes started later.
        transfer::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 0;
        // The console may answer and close before the whole request is sent: what it read is what counts.
        for (std::size_t sent = 0; sent < request.size();) {
            // MSG_NOSIGNAL turns sending to a closed connection into an error instead of SIGPIPE,
            // which would end the test process.
            ssize_t now = ::send(socket.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (now <= 0) break;
            sent += static_cast<std::size_t>(now);
        }
        // One byte stays zero so atoi stops inside the buffer.
        char answer[64] = {};
        ssize_t got = ::recv(socket.get(), answer, sizeof answer - 1, 0);
        // "HTTP/1.1 " takes nine characters, so the status code starts at offset 9. For example,
        // "HTTP/1.1 414 URI Too Long" gives 414.
        return got > 12 ? std::atoi(answer + 9) : 0;
    };
    // 1 << 20 is 1048576 bytes, the 1 MiB of the cases below.
    const std::string mib(1u << 20, 'a');
    std::string many = "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Adds headers X-0 through X-199, 200 lines besides Host.
    for (int k = 0; k < 200; ++k) many += "X-" + std::to_string(k) + ": x\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Expected statuses: 414 for the request line, 431 for a long header or too many headers, 413
    // for a declared 1 MiB body that is never sent, 400 for text that is not HTTP, and 200 for a
    // plain request that asks to close.
    const std::vector<Case> cases = {
        {"a 1 MiB request line", "GET /" + mib + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 414},
        {"a 1 MiB header line", "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + mib + "\r\n\r\n", 431},
        {"200 header lines", many + "\r\n", 431},
        {"a body larger than said", "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n", 413},
        {"no HTTP at all", "HELLO\r\n\r\n", 400},
        {"a plain request", "GET /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 200},
    };
    for (const Case& oversized : cases) EXPECT_EQ(status_of(oversized.request), oversized.status) << oversized.what;
    // A normal request after all the refusals still gets 200.
    EXPECT_EQ(client().Get("/login")->status, 200);
}

// The console's own TLS: a certificate renewed on disk is taken up on SIGHUP by the handshakes from then on,
// without a restart, so sessions stay; a key it cannot read is named with the reason before it serves.
TEST_F(ConsoleApi, ItsCertificateIsTakenUpAgainOnSighupAndAnUnreadableKeyIsNamed) {
    const std::filesystem::path certificate = folder.dir / "console.pem", key = folder.dir / "console.key";
    // Writes a self-signed one-day certificate with the given common name and an unencrypted key,
    // replacing both files.
    auto make_certificate = [&](const std::string& name) {
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=" + name + " -keyout '" +
                              key.string() + "' -out '" + certificate.string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
    };
    // Completes a TLS handshake and returns the subject of the certificate the console served. It
    // returns an empty string if the pipe could not be opened.
    auto served_name = [&] {
        std::string command = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) +
                              " </dev/null 2>/dev/null | openssl x509 -noout -subject 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        std::string subject;
        char buffer[256];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) subject += buffer;
        if (pipe) ::pclose(pipe);
        return subject;
    };
    const std::string ini = "[default]\r\nPOS_LOC=" + terminal_db.path() + "\r\n[options]\r\nConnectTimeout=3\r\n" +
                            "[console]\r\nCertificate=" + certificate.string() + "\r\nPrivateKey=" + key.string() + "\r\n";
    folder.write("zendrel.ini", ini);

    // Neither file exists yet, so startup ends with 2 and names the certificate path.
    Cli missing({"--config-dir=" + folder.dir.string(), "--serve=127.0.0.1:0"});
    EXPECT_EQ(missing.finish(), 2);
    EXPECT_NE(missing.err.find(certificate.string() + " cannot be read"), std::string::npos) << missing.err;

    make_certificate("first.example");
    server = std::make_unique<Cli>(std::vector<std::string>{"--config-dir=" + folder.dir.string(), "--serve=127.0.0.1:0"});
    ASSERT_TRUE(server->wait_for(Cli::Stream::Err, "listens on https://127.0.0.1:", 30s)) << server->err;
    server->drain(100);
    std::smatch found;
    ASSERT_TRUE(std::regex_search(server->err, found, std::regex("127\\.0\\.0\\.1:(\\d+)/")));
    port = std::stoi(found[1]);
    EXPECT_NE(served_name().find("first.example"), std::string::npos);

    // Verification is off because the certificate is self-signed.
    httplib::SSLClient https("127.0.0.1", port);
    https.enable_server_certificate_verification(false);
    auto logged_in = https.Post("/api/login", json{{"user", "view"}, {"password", kViewerPassword}}.dump(),
                                "application/json");
    ASSERT_TRUE(logged_in);
    ASSERT_EQ(logged_in->status, 200);
    std::string cookie = logged_in->get_header_value("Set-Cookie");
    cookie = cookie.substr(0, cookie.find(';'));

    make_certificate("second.example");
    // SIGHUP makes the console read both files again. The next handshake must show the new name.
    server->signal(SIGHUP);
    ASSERT_TRUE(server->wait_for(Cli::Stream::Err, "took up its certificate and key again", 10s)) << server->err;
    EXPECT_NE(served_name().find("second.example"), std::string::npos);
    httplib::SSLClient again("127.0.0.1", port);
    again.enable_server_certificate_verification(false);
    // A cookie from before the reload still opens the fleet, so sessions survive it.
    auto fleet = again.Get("/api/fleet", {{"Cookie", cookie}});
    ASSERT_TRUE(fleet);
    EXPECT_EQ(fleet->status, 200) << "the session ended with the reload";

    // With an unreadable key, the reload is refused and the console keeps serving the certificate
    // it had.
    folder.write("console.key", "not a key");
    server->signal(SIGHUP);
    ASSERT_TRUE(server->wait_for(Cli::Stream::Err, "keeps its certificate", 10s)) << server->err;
    EXPECT_NE(served_name().find("second.example"), std::string::npos);
}

}  // namespace
