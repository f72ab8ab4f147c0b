/*
 * Serves the console's pages and JSON API, over TLS of its own when configured. `start` builds the
 * server setup with headers sent on every answer, registers the routes, listens and launches a
 * watcher thread. `respond` checks Host and Origin before the router picks a handler. Sessions
 * travel in a cookie: reads need only the session, actions also need its CSRF token (`may_act`),
 * and password checks go through a rate gate. `watch_changes` polls the state folder and the fleet
 * document and bumps `generation_` under `change_mutex_`; each event stream compares that counter,
 * and `logouts_`, with its own copy to decide what to send.
 */
#include "app/web/console_server.h"

#include "app/web/action_request.h"
#include "app/web/audit.h"
#include "app/web/request_checks.h"
#include "app/web/tls_identity.h"

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "app/core/state_owner.h"
#include "app/core/status_document.h"
#include "app/core/watch_heartbeat.h"
#include "app/core/live_state.h"
#include "app/core/run_history.h"
#include "app/core/run_reports.h"
#include "app/web/fleet_document.h"
#include "app/web/web_assets.h"
#include "transfer/category_table.h"
#include "transfer/database/printable.h"
#include "transfer/database/text_util.h"
#include "transfer/database/unique_fd.h"

namespace web {
namespace {

// The one cookie the console sets; its value is a session id looked up in `sessions_`.
constexpr const char* kCookie = "zendrel_session";
// An open page follows the console on one event stream, which costs a socket and a few hundred bytes.
constexpr int kMostStreams = 2000;
// How often the watcher looks at the state folder.
constexpr auto kChangeLook = std::chrono::milliseconds(200);
// The least time between two change events, and between two fleet-document reads when no file
// changed.
constexpr auto kFewestEventsApart = std::chrono::seconds(1);

// The text goes into the answer without a copy: a fleet's document is large.
void answer_text(HttpResponse& response, std::string text, const char* type) {
    response.set_content(std::move(text), type);
}

void answer(HttpResponse& response, int status, const nlohmann::json& body) {
    response.status = status;
    // Invalid UTF-8 is replaced instead of making `dump` throw, so a message holding raw bytes
    // still goes out.
    answer_text(response, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                "application/json; charset=utf-8");
}

void fail(HttpResponse& response, int status, const std::string& message) {
    // Every error answer has the shape {"error": message}.
    answer(response, status, {{"error", message}});
}

// Every byte but the unreserved ones as %XX: a value that goes into a query.
std::string percent_encoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string encoded;
    for (unsigned char c : text) {
        // Letters, digits and - _ . ~ pass unchanged.
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // The high nibble, then the low one: a space (0x20) becomes %20 and "/" (0x2F) becomes
            // %2F.
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

bool loopback_peer(const std::string& address) {
    // Loopback by text prefix: any 127.x.x.x, ::1, or 127.x.x.x mapped into IPv6.
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

std::string cookie_value(const std::string& header, const std::string& name) {
    std::istringstream parts(header);
    std::string part;
    // Splits the header on ";" and drops leading spaces. For "a=1; zendrel_session=xyz" it returns
    // "xyz", and empty text when no pair matches.
    while (std::getline(parts, part, ';')) {
        size_t start = part.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        part = part.substr(start);
        // The "=" in the prefix keeps a longer name, such as zendrel_session2, from matching.
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    }
    return {};
}

bool wants_json(const HttpRequest& request) {
    // Only a prefix is compared, so "application/json; charset=utf-8" passes.
    return request.header("Content-Type").rfind("application/json", 0) == 0;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A file that cannot be opened gives empty text, which the /js/chart.js route answers with
    // 404.
    return in ? text.str() : std::string();
}

// A stamp that changes whenever a run writes the history (`history`) or a live-state file changes (`live`).
struct ChangeStamps {
    std::string history, live;
    bool operator==(const ChangeStamps&) const = default;
};

ChangeStamps change_stamps(const std::filesystem::path& state_dir) {
    ChangeStamps stamps;
    std::error_code error;
    // Each matching file adds "name:time:size;" to its stamp, so a file appearing, going, being
    // rewritten or resizing changes the text. The error_code form gives empty stamps for an
    // unreadable folder instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(state_dir, error)) {
        std::string name = entry.path().filename().string();
        // A prefix match: every file whose name begins with the history file's name counts as
        // history.
        const bool history = name.rfind(core::kRunHistoryFile, 0) == 0;
        if (!history && name.rfind(core::kLiveStatePrefix, 0) != 0) continue;
        // The history's shared-memory index changes when anybody reads the history, the pages' own reads
        // included: counted, every read would look like news and call for the next.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0) continue;
        std::error_code ignored;
        // Errors are ignored, so a file that vanishes between listing and lookup still adds its
        // name instead of throwing.
        auto written = std::filesystem::last_write_time(entry.path(), ignored).time_since_epoch().count();
        (history ? stamps.history : stamps.live) +=
            name + ":" + std::to_string(written) + ":" + std::to_string(entry.file_size(ignored)) + ";";
    }
    return stamps;
}

}  // namespace

// The Chart.js file is read once here; a later change to it is not served until the console is
// built again.
ConsoleServer::ConsoleServer(ListenAddress address, ConsoleSettings settings, FleetSource& fleet, ConsoleRuns& runs,
                             Accounts accounts)
    : address_(std::move(address)),
      settings_(std::move(settings)),
      fleet_(fleet),
      runs_(runs),
      accounts_(std::move(accounts)),
      sessions_(std::chrono::minutes(settings_.session_minutes)),
      metrics_(fleet.state_dir()),
      chart_js_(read_whole(settings_.chart_js)),
      this_host_(transfer::this_host()) {}

// `stopping_` lets `stop` run once, so an earlier call makes this one do nothing.
ConsoleServer::~ConsoleServer() { stop(); }

void ConsoleServer::start() {
    HttpSetup setup;
    // Every request, matched or not, goes through `respond` and its Host and Origin check first.
    setup.handler = [this](HttpRequest& request, HttpResponse& response) { respond(request, response); };
    // Password checks take their time on purpose: a crowd of wrong logins waits for threads of its own.
    setup.slow = [](const HttpRequest& request) {
        return request.path == "/api/login" || request.path == "/api/password";
    };
    // Sent with every answer: pages load only their own scripts, styles, images and connections,
    // cannot be framed, send no referrer and are not stored.
    setup.common_headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
         "form-action 'self'; frame-ancestors 'none'; base-uri 'none'"},
        {"X-Frame-Options", "DENY"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "no-referrer"},
        {"Cross-Origin-Opener-Policy", "same-origin"},
        {"Cache-Control", "no-store"},
    };
    if (settings_.tls()) {
        // A TLS identity that cannot be loaded ends `start` with the reason, before anything
        // listens.
        try {
            tls_identity_ = std::make_unique<TlsIdentity>(settings_);
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string("the console cannot start: ") + error.what());
        }
        // HSTS is sent only when the console serves TLS itself.
        setup.common_headers.emplace_back("Strict-Transport-Security", "max-age=31536000");
        setup.tls = [this](SSL_CTX& context) { tls_identity_->install(context); };
    }
    // Routes are registered before the server exists, so no request meets an empty router.
    routes();
    http_ = std::make_unique<HttpServer>(std::move(setup));
    // `address_` keeps the port that `listen` returns.
    address_.port = http_->listen(address_.host, address_.port);
    http_->start();
    // The watcher starts last because it calls `http_->wake_streams`, which needs the server
    // built.
    change_watch_ = std::thread([this] { watch_changes(); });
}

std::string ConsoleServer::reload_certificate() {
    // Returns a reason as text instead of throwing when there is nothing to reload.
    if (!tls_identity_) return "the console serves no TLS of its own";
    return tls_identity_->reload();
}

void ConsoleServer::stop() {
    if (stopping_.exchange(true)) return;
    {
        // Taking and releasing the mutex after `stopping_` is set means the watcher is either not
        // yet waiting, and will see `stopping_` in its predicate, or is waiting and gets the
        // notify, so the wake-up cannot be lost.
        std::lock_guard<std::mutex> guard(change_mutex_);
    }
    stop_watching_.notify_all();
    if (http_) http_->stop();
    if (change_watch_.joinable()) change_watch_.join();
}

// Open pages hear of a change when the history was written or what the fleet page shows is different (a run moves
// on, a queue at the head office grows), at most once a second: a run in flight rewrites its live state up to five
// times a second, and each event makes every open page read again.
void ConsoleServer::watch_changes() {
    // Starting from the present stamps, only changes made after start count.
    ChangeStamps seen = change_stamps(fleet_.state_dir());
    std::size_t shown = 0;  // the fleet document's hash as the pages last heard of it
    auto last_event = std::chrono::steady_clock::now();
    auto last_look = last_event;
    // Carries a history write across the one-second spacing, so a write seen while events are held
    // back is still announced afterwards.
    bool history_pending = false;
    while (true) {
        {
            std::unique_lock<std::mutex> guard(change_mutex_);
            // Waits up to 200 ms. A true predicate means `stop` was called, and the thread ends.
            if (stop_watching_.wait_for(guard, kChangeLook, [this] { return stopping_.load(); })) return;
        }
        const auto now = std::chrono::steady_clock::now();
        ChangeStamps stamps = change_stamps(fleet_.state_dir());
        history_pending = history_pending || stamps.history != seen.history;
        const bool files_changed = !(stamps == seen);
        seen = std::move(stamps);
        // Nobody follows: nothing to tell, and the head office is not asked for it.
        if (streams_.load() == 0) {
            history_pending = false;
            // Reset so that the first look after a page opens only records the document instead of
            // sending an event.
            shown = 0;
            continue;
        }
        // Stamps are already updated here. A fleet change during the quiet second is still caught
        // later by the hash, and a history change by `history_pending`.
        if (now - last_event < kFewestEventsApart) continue;
        // The queues at the head office change without a file here: the document is looked at once a second.
        if (!files_changed && !history_pending && now - last_look < kFewestEventsApart) continue;
        last_look = now;
        // If the document cannot be built, `fleet_hash` stays at `shown`, so a fleet change alone
        // sends nothing, while a pending history write still does.
        std::size_t fleet_hash = shown;
        try {
            fleet_hash = std::hash<std::string>{}(fleet_document(fleet_.snapshot(), fleet_).dump());
        } catch (const std::exception& error) {
            std::cerr << "zendrel-cli: the console cannot read the fleet for its pages: "
                      << transfer::printable(error.what()) << std::endl;
        }
        // The pages that just opened read the fleet themselves.
        if (shown == 0 && !history_pending) {
            shown = fleet_hash;
            continue;
        }
        if (!history_pending && fleet_hash == shown) continue;
        shown = fleet_hash;
        history_pending = false;
        last_event = now;
        {
            std::lock_guard<std::mutex> guard(change_mutex_);
            // `generation_` is what each stream compares with its own copy, and it is read under
            // the same mutex in `events`.
            ++generation_;
        }
        http_->wake_streams();
    }
}

// With an empty value and Max-Age 0, as logout sends it, the browser drops the cookie.
std::string ConsoleServer::cookie(const std::string& value, int max_age) const {
    std::string text = std::string(kCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                       std::to_string(max_age);
    if (settings_.tls() || settings_.behind_proxy) text += "; Secure";
    return text;
}

std::optional<Session> ConsoleServer::session_of(const HttpRequest& request) {
    std::string id = cookie_value(request.header("Cookie"), kCookie);
    // Without the cookie there is no session, and the store is not asked.
    if (id.empty()) return std::nullopt;
    return sessions_.find(id);
}

// An action needs a session and the CSRF token of that session, in that order of refusal; the caller then asks
// for the role its action needs.
bool ConsoleServer::may_act(const HttpRequest& request, HttpResponse& response, Session& session) {
    std::optional<Session> found = session_of(request);
    if (!found) {
        fail(response, 401, "log in first (the session has ended or never began)");
        return false;
    }
    // The token must come in a header, which a cross-site form cannot set, while the browser adds
    // the cookie on its own.
    if (!same_secret(request.header("X-CSRF-Token"), found->csrf_token)) {
        fail(response, 403, "the request lacks this session's CSRF token");
        return false;
    }
    // `session` is filled only on success. On false the 401 or 403 is already in `response`, and
    // the caller must return.
    session = *found;
    return true;
}

void ConsoleServer::login(const HttpRequest& request, HttpResponse& response) {
    if (!wants_json(request)) return fail(response, 415, "send the login as application/json");
    // Parsing without exceptions: malformed JSON becomes a discarded value, which fails
    // `is_object` and gets the 400.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("user") || !body["user"].is_string() || !body.contains("password") ||
        !body["password"].is_string())
        return fail(response, 400, "a login is {\"user\": ..., \"password\": ...}");
    std::string user = body["user"], password = body["password"];
    const std::string client = client_of(request);
    // Counted as it is admitted: tries sent at once all meet the count.
    int wait = gate_.admit(user, client);
    if (wait > 0) {
        response.set_header("Retry-After", std::to_string(wait));
        return fail(response, 429, "too many failed logins: try again in " + std::to_string(wait) + " s");
    }
    std::optional<Role> role = accounts_.check(user, password);
    if (!role) {
        audit("console login failed for " + audit_name(user, accounts_.has(user)) + " from " + client);
        return fail(response, 401, "wrong account name or password");
    }
    // The gate hears of a success only after the password matched.
    gate_.succeeded(user, client);
    audit("console login of " + audit_name(user, true) + " (" + role_name(*role) + ") from " + client);
    std::string id = sessions_.create(user, *role);
    // 12 * 3600 is 43200 s: the browser keeps the cookie twelve hours, apart from the idle span
    // `sessions_` was built with.
    response.set_header("Set-Cookie", cookie(id, 12 * 3600));
    // Looked up again to read the CSRF token the new session got; the page must send it back with
    // every action.
    std::optional<Session> session = sessions_.find(id);
    answer(response, 200, {{"user", user}, {"role", role_name(*role)}, {"csrf_token", session->csrf_token}});
}

// One's own password: the current one is checked as a login is (and counts as one for the slow-down), so a
// session left open on a shared PC cannot take the account over.
void ConsoleServer::change_password(const HttpRequest& request, HttpResponse& response) {
    Session session;
    if (!may_act(request, response, session)) return;
    if (!wants_json(request)) return fail(response, 415, "send the change as application/json");
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("current") || !body["current"].is_string() || !body.contains("new") ||
        !body["new"].is_string())
        return fail(response, 400, "a password change is {\"current\": ..., \"new\": ...}");
    const std::string client = client_of(request);
    // The current password is checked for the session's own user, never for a name from the body.
    int wait = gate_.admit(session.user, client);
    if (wait > 0) {
        response.set_header("Retry-After", std::to_string(wait));
        return fail(response, 429, "too many failed tries: try again in " + std::to_string(wait) + " s");
    }
    std::optional<Role> role = accounts_.check(session.user, body["current"].get<std::string>());
    if (!role) {
        audit("console password change refused for " + audit_name(session.user, true) + " from " + client +
              ": wrong current password");
        return fail(response, 403, "the current password is wrong");
    }
    gate_.succeeded(session.user, client);
    try {
        // The role found by the check is kept, so changing a password never changes a role; an
        // AccountError's reason goes back as 400.
        accounts_.set(session.user, *role, body["new"].get<std::string>());
    } catch (const AccountError& error) {
        return fail(response, 400, error.what());
    }
    audit("console password of " + audit_name(session.user, true) + " changed from " + client);
    // 204: done, with no body.
    response.status = 204;
}

std::string ConsoleServer::client_of(const HttpRequest& request) const {
    // This address is what the login gate counts and the audit trail shows, derived with the
    // configured trusted proxies.
    return client_address(request.peer, request.header("X-Forwarded-For"),
                          settings_.trusted_proxies);
}

void ConsoleServer::start_run(const HttpRequest& request, HttpResponse& response) {
    Session session;
    if (!may_act(request, response, session)) return;
    // Refusals come in order: no session 401, no token 403, wrong role 403, wrong content type
    // 415, bad JSON 400.
    if (session.role != Role::Operator) return fail(response, 403, "only an operator may start runs");
    if (!wants_json(request)) return fail(response, 415, "send the action as application/json");
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return fail(response, 400, "the body is not JSON");
    RunRequest run;
    try {
        // `read_action` checks the whole action against the fleet's terminals before anything
        // starts; its reason goes back as 400.
        run = read_action(body, fleet_.terminals(), fleet_.codec());
    } catch (const std::exception& error) {
        return fail(response, 400, error.what());
    }
    // The user always comes from the session, never from the body.
    run.user = session.user;
    // Described before `run` is moved into `start`.
    const std::string said = describe_action(run, fleet_.codec());
    try {
        runs_.start(std::move(run));
    } catch (const RunBusy& busy) {
        return fail(response, 409, std::string(busy.what()) + ": the action was not started; try again when it ends");
    } catch (const std::exception& error) {
        return fail(response, 500, error.what());
    }
    // Only an action that started is audited here.
    audit(said + " from " + client_of(request));
    // 202: started, not finished; pages follow it through /api/runs and the change events.
    answer(response, 202, {{"started", true}});
}

void ConsoleServer::events(const HttpRequest& request, HttpResponse& response) {
    if (!session_of(request)) return fail(response, 401, "log in first");
    // The id is kept so that later calls can check that this session is still alive.
    const std::string session_id = cookie_value(request.header("Cookie"), kCookie);
    // `fetch_add` returns the count before this stream: with 2000 open, the 2001st is refused and
    // the count put back.
    if (streams_.fetch_add(1) >= kMostStreams) {
        --streams_;
        return fail(response, 503, "too many open pages follow the console; close some");
    }
    struct Seen {
        std::uint64_t generation = 0;
        std::uint64_t logouts = 0;
        bool greeted = false;
    };
    // Shared, so that the per-stream state lives on in the callback after this handler returns.
    auto seen = std::make_shared<Seen>();
    {
        std::lock_guard<std::mutex> guard(change_mutex_);
        // Starting from the present counters, a page hears only of changes after it connected.
        seen->generation = generation_;
        seen->logouts = logouts_;
    }
    response.set_header("Cache-Control", "no-store");
    // Asked on the server's network threads: it only compares counters under a short lock.
    response.events = [this, seen, session_id](bool keep_alive_due) -> std::optional<std::string> {
        // Returning nullopt ends the stream.
        if (stopping_) return std::nullopt;
        if (!seen->greeted) {
            seen->greeted = true;
            // An event-stream "retry" line: the browser waits 2000 ms before it reconnects.
            return std::string("retry: 2000\n\n");
        }
        bool changed = false;
        {
            std::lock_guard<std::mutex> guard(change_mutex_);
            changed = generation_ != seen->generation;
            const bool logged_out = logouts_ != seen->logouts;
            seen->generation = generation_;
            seen->logouts = logouts_;
            // Empty text: nothing to send this time.
            if (!changed && !logged_out && !keep_alive_due) return std::string();
        }
        // A stream lives no longer than its session: a logout or an idle end closes it, and the page says so.
        if (!sessions_.alive(session_id)) return std::nullopt;
        // A named "change" event carrying the new generation.
        if (changed) return "event: change\ndata: " + std::to_string(seen->generation) + "\n\n";
        // A line starting with ":" is an event-stream comment, which keeps the connection open
        // without waking the page.
        return keep_alive_due ? std::string(": still here\n\n") : std::string();
    };
    // Balances the `fetch_add` above when the stream closes.
    response.on_stream_end = [this] { --streams_; };
}

void ConsoleServer::metrics(const HttpRequest& request, HttpResponse& response) {
    // Behind a proxy every request comes from loopback: there only the token counts.
    if (settings_.behind_proxy || !loopback_peer(request.peer)) {
        if (settings_.metrics_token.empty())
            return fail(response, 403, "metrics answer other machines only with [Console] MetricsToken set");
        std::string given = request.header("Authorization");
        // "Bearer " is 7 characters; the rest is compared with the configured token through
        // `same_secret`.
        if (given.rfind("Bearer ", 0) != 0 || !same_secret(given.substr(7), settings_.metrics_token)) {
            response.set_header("WWW-Authenticate", "Bearer");
            return fail(response, 401, "metrics want the bearer token");
        }
    }
    FleetSnapshot fleet = fleet_.snapshot();
    std::optional<Metrics::ClusterPart> cluster;
    // Cluster facts are added only for a clustered fleet; otherwise a null pointer goes to
    // `metrics_.text`.
    if (fleet.clustered) cluster = Metrics::ClusterPart{fleet.hosts, cluster::read_cluster_facts(fleet_.state_dir())};
    // Prometheus text exposition format, version 0.0.4.
    response.set_content(metrics_.text(fleet.statuses, core::read_latest_verifications(fleet_.state_dir()),
                                       {fleet_.backlog_reads(), fleet.backlog_known,
                                        core::last_watch_round(fleet_.state_dir())},
                                       cluster ? &*cluster : nullptr),
                         "text/plain; version=0.0.4; charset=utf-8");
}

void ConsoleServer::respond(HttpRequest& request, HttpResponse& response) {
    const std::string origin = request.header("Origin");
    // Empty text means the Host and Origin are acceptable.
    std::string problem = request_origin_problem(request.header("Host"), origin, settings_.server_names, this_host_);
    if (!problem.empty())
        return fail(response, origin.empty() || problem.rfind("the console does not answer", 0) == 0 ? 421 : 403,
                    problem);
    try {
        if (!router_.answer(request, response))
            fail(response, 404, "the console has no answer to this request (HTTP 404)");
    } catch (const std::exception& error) {
        // The browser hears only that it failed; why goes to the journal for whoever runs the console.
        std::cerr << "zendrel-cli: the console could not answer " << transfer::printable(request.method) << " "
                  << transfer::printable(request.path) << ": " << transfer::printable(error.what()) << std::endl;
        // The response is reset first, so nothing a handler set before it threw goes out with the
        // 500.
        response = HttpResponse{};
        fail(response, 500, "the console could not answer this request");
    }
}

void ConsoleServer::routes() {
    HttpRouter& server = router_;
    // Makes the handler for a page that needs a session; without one the browser is sent to the
    // login.
    auto page = [this](const char* name) {
        return [this, name](const HttpRequest& request, HttpResponse& response) {
            // The login says that a session ended (the browser still sent its cookie) and leads back here.
            if (!session_of(request)) {
                // A cookie that no longer finds a session means it ended, so the login page gets
                // "why=ended".
                const bool ended = !cookie_value(request.header("Cookie"), kCookie).empty();
                const std::string asked = request.path + (request.query.empty() ? "" : "?" + request.query);
                // For example, /terminal?id=7 becomes next=%2Fterminal%3Fid%3D7.
                return response.redirect("/login?" + std::string(ended ? "why=ended&" : "") +
                                         "next=" + percent_encoded(asked));
            }
            const WebAsset* asset = web_asset(name);
            response.set_content(std::string(asset->content), std::string(asset->content_type));
        };
    };
    server.add("GET", "/", [](const HttpRequest&, HttpResponse& response) { response.redirect("/fleet"); });
    server.add("GET", "/fleet", page("fleet.html"));
    server.add("GET", "/terminal", page("terminal.html"));
    server.add("GET", "/runs", page("runs.html"));
    // The login page itself needs no session.
    server.add("GET", "/login", [](const HttpRequest&, HttpResponse& response) {
        const WebAsset* asset = web_asset("login.html");
        response.set_content(std::string(asset->content), std::string(asset->content_type));
    });
    // Names are limited to letters, digits, _ and - with a .js, .css or .svg ending, so no "/" or
    // ".." reaches `web_asset`; an unknown name gets 404.
    server.add("GET", R"(/static/([A-Za-z0-9_-]+\.(js|css|svg)))", [](const HttpRequest& request, HttpResponse& response) {
        const WebAsset* asset = web_asset(request.captures[0]);
        if (!asset) return fail(response, 404, "no such file");
        response.set_header("Cache-Control", "no-cache");
        response.set_content(std::string(asset->content), std::string(asset->content_type));
    });
    server.add("GET", "/js/chart.js", [this](const HttpRequest&, HttpResponse& response) {
        // The 404 names the configured path, so whoever runs the console can see where Chart.js
        // was looked for.
        if (chart_js_.empty()) return fail(response, 404, "Chart.js is not installed (" + settings_.chart_js + ")");
        response.set_header("Cache-Control", "no-cache");
        response.set_content(chart_js_, "text/javascript; charset=utf-8");
    });

    server.add("POST", "/api/login", [this](const HttpRequest& request, HttpResponse& response) { login(request, response); });
    server.add("POST", "/api/logout", [this](const HttpRequest& request, HttpResponse& response) {
        Session session;
        if (!may_act(request, response, session)) return;
        // The session named by the cookie ends, not merely the one `may_act` found.
        sessions_.end(cookie_value(request.header("Cookie"), kCookie));
        {
            // Wakes the event streams, so that this session's ends now.
            std::lock_guard<std::mutex> guard(change_mutex_);
            ++logouts_;
        }
        http_->wake_streams();
        audit("console logout of " + audit_name(session.user, true) + " from " + client_of(request));
        // Clears the browser's cookie along with the session.
        response.set_header("Set-Cookie", cookie("", 0));
        response.status = 204;
    });
    server.add("POST", "/api/password", [this](const HttpRequest& request, HttpResponse& response) {
        change_password(request, response);
    });
    // Wraps a read: it needs a session but no CSRF token, and hands the session on.
    auto viewer = [this](auto&& respond) {
        return [this, respond](const HttpRequest& request, HttpResponse& response) {
            std::optional<Session> session = session_of(request);
            if (!session) return fail(response, 401, "log in first (the session has ended or never began)");
            respond(*session, request, response);
        };
    };
    server.add("GET", "/api/session", viewer([](const Session& session, const HttpRequest&, HttpResponse& response) {
        nlohmann::json document = catalogue_document();
        document["user"] = session.user;
        document["role"] = role_name(session.role);
        document["csrf_token"] = session.csrf_token;
        answer(response, 200, document);
    }));
    server.add("GET", "/api/status", viewer([this](const Session&, const HttpRequest&, HttpResponse& response) {
        FleetSnapshot fleet = fleet_.snapshot();
        answer_text(response, core::status_json(fleet.statuses, fleet.history_problem),
                    "application/json; charset=utf-8");
    }));
    server.add("GET", "/api/fleet", viewer([this](const Session&, const HttpRequest&, HttpResponse& response) {
        nlohmann::json document = fleet_document(fleet_.snapshot(), fleet_);
        answer(response, 200, document);
    }));
    // Terminal keys of 1 to 64 characters with no "/"; an unknown one gets 404.
    server.add("GET", R"(/api/terminals/([^/]{1,64}))", viewer([this](const Session&, const HttpRequest& request, HttpResponse& response) {
        std::optional<nlohmann::json> document = terminal_document(fleet_, request.captures[0]);
        if (!document) return fail(response, 404, "no terminal " + request.captures[0] + " in MCH_ITEM");
        answer(response, 200, *document);
    }));
    server.add("GET", "/api/runs", viewer([this](const Session&, const HttpRequest&, HttpResponse& response) {
        nlohmann::json document = runs_document(fleet_.state_dir());
        // Adds the state of the run started from this console beside the history.
        document["console_run"] = {{"running", runs_.running()}, {"problem", runs_.last_problem()}};
        answer(response, 200, document);
    }));
    // At most 18 digits, so `stoll` cannot overflow: 999999999999999999 stays below
    // 9223372036854775807.
    server.add("GET", R"(/api/runs/(\d{1,18}))", viewer([this](const Session&, const HttpRequest& request, HttpResponse& response) {
        std::optional<core::HistoryRun> run = core::read_run(fleet_.state_dir(), std::stoll(request.captures[0]));
        if (!run) return fail(response, 404, "no run " + request.captures[0] + " in the history");
        // The report is sent as the history stored it, without being parsed again.
        response.set_content(run->report, "application/json; charset=utf-8");
    }));
    server.add("POST", "/api/runs", [this](const HttpRequest& request, HttpResponse& response) { start_run(request, response); });
    server.add("GET", "/api/events", [this](const HttpRequest& request, HttpResponse& response) { events(request, response); });
    server.add("GET", "/metrics", [this](const HttpRequest& request, HttpResponse& response) { metrics(request, response); });
}

}  // namespace web
