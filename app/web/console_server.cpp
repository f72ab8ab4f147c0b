#include "app/web/console_server.h"

#include "app/web/action_request.h"
#include "app/web/audit.h"
#include "app/web/request_checks.h"
#include "app/web/tls_identity.h"

#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

constexpr const char* kCookie = "zendrel_session";
constexpr std::size_t kLargestBody = 16 * 1024;
// A thread of the library serves one connection at a time, an idle one until its read times out and an event
// stream for as long as it lasts; so there are threads for every stream, for a crowd of idle or slow connections
// and for the operators besides. An idle thread costs little memory (its stack is only reserved).
constexpr int kMostStreams = 600;
constexpr int kServerThreads = 2400;
// Connections waiting to be taken: the library's own backlog of 5 refuses a burst of them.
constexpr int kListenBacklog = 4096;
constexpr auto kChangeLook = std::chrono::milliseconds(200);
constexpr auto kKeepAlive = std::chrono::seconds(15);

// The text goes into the answer without a copy: a fleet's document is large.
void answer_text(httplib::Response& response, std::string text, const char* type) {
    response.body = std::move(text);
    response.set_header("Content-Type", type);
}

void answer(httplib::Response& response, int status, const nlohmann::json& body) {
    response.status = status;
    answer_text(response, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                "application/json; charset=utf-8");
}

void fail(httplib::Response& response, int status, const std::string& message) {
    answer(response, status, {{"error", message}});
}

bool loopback_peer(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1" || address.rfind("::ffff:127.", 0) == 0;
}

std::string cookie_value(const std::string& header, const std::string& name) {
    std::istringstream parts(header);
    std::string part;
    while (std::getline(parts, part, ';')) {
        size_t start = part.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        part = part.substr(start);
        if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
    }
    return {};
}

bool wants_json(const httplib::Request& request) {
    return request.get_header_value("Content-Type").rfind("application/json", 0) == 0;
}

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return in ? text.str() : std::string();
}

// A stamp that changes whenever a run writes the history or a live-state file changes.
// Only the address may be taken again at once after a restart; the port itself is not shared, so a second
// console on a port in use stops instead of taking every other request.
void listen_alone(int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The listening socket the library made, noted as its options are set (the library does not hand it out).
thread_local int made_socket = -1;

void listen_alone_noted(int socket) {
    listen_alone(socket);
    made_socket = socket;
}

// Whether another socket holds `host`:`port` (asked before binding: the library does not say why a bind failed).
// A socket of its own, bound and closed at once: the library's server would keep a socket it bound but never
// served.
bool port_taken(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) return false;
    bool taken = false;
    for (addrinfo* address = found; address && !taken; address = address->ai_next) {
        transfer::UniqueFd probe(::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        if (probe.get() < 0) continue;
        listen_alone(probe.get());
        taken = ::bind(probe.get(), address->ai_addr, address->ai_addrlen) != 0 && errno == EADDRINUSE;
    }
    ::freeaddrinfo(found);
    return taken;
}

std::string change_stamp(const std::filesystem::path& state_dir) {
    std::string stamp;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(state_dir, error)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(core::kRunHistoryFile, 0) != 0 && name.rfind(core::kLiveStatePrefix, 0) != 0) continue;
        // The history's shared-memory index changes when anybody reads the history, the pages' own reads
        // included: counted, every read would look like news and call for the next.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, "-shm") == 0) continue;
        std::error_code ignored;
        auto written = std::filesystem::last_write_time(entry.path(), ignored).time_since_epoch().count();
        stamp += name + ":" + std::to_string(written) + ":" + std::to_string(entry.file_size(ignored)) + ";";
    }
    return stamp;
}

}  // namespace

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

ConsoleServer::~ConsoleServer() { stop(); }

void ConsoleServer::start() {
    if (settings_.tls()) {
        try {
            tls_identity_ = std::make_unique<TlsIdentity>(settings_);
        } catch (const std::exception& error) {
            throw std::runtime_error(std::string("the console cannot start: ") + error.what());
        }
        auto secure = std::make_unique<httplib::SSLServer>([this](SSL_CTX& context) {
            tls_identity_->install(context);
            return true;
        });
        if (!secure->is_valid()) throw std::runtime_error("the console cannot start: TLS cannot be set up");
        server_ = std::move(secure);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    server_->set_payload_max_length(kLargestBody);
    server_->set_read_timeout(10);
    // Headers and body leave in separate writes: without this each answer waits for the client's delayed ACK.
    server_->set_tcp_nodelay(true);
    server_->set_socket_options(listen_alone_noted);
    routes();
    const int wanted = address_.port;
    if (wanted != 0 && port_taken(address_.host, wanted))
        throw std::runtime_error("the console cannot listen on " + address_.host + ":" + std::to_string(wanted) +
                                 ": the port is in use (another console, or another program: `ss -ltnp 'sport = :" +
                                 std::to_string(wanted) + "'` names it); stop it or choose another port");
    if (address_.port == 0) {
        int port = server_->bind_to_any_port(address_.host);
        if (port > 0) address_.port = port;
    } else if (!server_->bind_to_port(address_.host, address_.port)) {
        address_.port = 0;
    }
    if (address_.port == 0)
        throw std::runtime_error("the console cannot listen on " + address_.host + ":" + std::to_string(wanted));
    // listen() again on the same socket only makes its queue of waiting connections longer.
    if (made_socket >= 0) ::listen(made_socket, kListenBacklog);
    listener_ = std::thread([this] {
        server_->listen_after_bind();
        // The library gives up its listening socket on an unexpected error of accept(); a console that lives on
        // without taking connections helps nobody, so it says so and its owner ends it.
        if (!stopping_) {
            std::cerr << "zendrel-cli: the console stopped taking connections; it ends so that it can be started anew"
                      << std::endl;
            listener_failed_ = true;
        }
    });
    change_watch_ = std::thread([this] { watch_changes(); });
}

std::string ConsoleServer::reload_certificate() {
    if (!tls_identity_) return "the console serves no TLS of its own";
    return tls_identity_->reload();
}

void ConsoleServer::stop() {
    if (stopping_.exchange(true)) return;
    changed_.notify_all();
    if (server_) server_->stop();
    if (listener_.joinable()) listener_.join();
    if (change_watch_.joinable()) change_watch_.join();
}

void ConsoleServer::watch_changes() {
    std::string last = change_stamp(fleet_.state_dir());
    while (!stopping_) {
        std::this_thread::sleep_for(kChangeLook);
        std::string now = change_stamp(fleet_.state_dir());
        if (now == last) continue;
        last = now;
        {
            std::lock_guard<std::mutex> guard(change_mutex_);
            ++generation_;
        }
        changed_.notify_all();
    }
}

std::string ConsoleServer::cookie(const std::string& value, int max_age) const {
    std::string text = std::string(kCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                       std::to_string(max_age);
    if (settings_.tls() || settings_.behind_proxy) text += "; Secure";
    return text;
}

std::optional<Session> ConsoleServer::session_of(const httplib::Request& request) {
    std::string id = cookie_value(request.get_header_value("Cookie"), kCookie);
    if (id.empty()) return std::nullopt;
    return sessions_.find(id);
}

// An action needs a session and the CSRF token of that session, in that order of refusal; the caller then asks
// for the role its action needs.
bool ConsoleServer::may_act(const httplib::Request& request, httplib::Response& response, Session& session) {
    std::optional<Session> found = session_of(request);
    if (!found) {
        fail(response, 401, "log in first (the session has ended or never began)");
        return false;
    }
    if (!same_secret(request.get_header_value("X-CSRF-Token"), found->csrf_token)) {
        fail(response, 403, "the request lacks this session's CSRF token");
        return false;
    }
    session = *found;
    return true;
}

void ConsoleServer::login(const httplib::Request& request, httplib::Response& response) {
    if (!wants_json(request)) return fail(response, 415, "send the login as application/json");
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
    gate_.succeeded(user, client);
    audit("console login of " + audit_name(user, true) + " (" + role_name(*role) + ") from " + client);
    std::string id = sessions_.create(user, *role);
    response.set_header("Set-Cookie", cookie(id, 12 * 3600));
    std::optional<Session> session = sessions_.find(id);
    answer(response, 200, {{"user", user}, {"role", role_name(*role)}, {"csrf_token", session->csrf_token}});
}

std::string ConsoleServer::client_of(const httplib::Request& request) const {
    return client_address(request.remote_addr, request.get_header_value("X-Forwarded-For"),
                          settings_.trusted_proxies);
}

void ConsoleServer::start_run(const httplib::Request& request, httplib::Response& response) {
    Session session;
    if (!may_act(request, response, session)) return;
    if (session.role != Role::Operator) return fail(response, 403, "only an operator may start runs");
    if (!wants_json(request)) return fail(response, 415, "send the action as application/json");
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_discarded()) return fail(response, 400, "the body is not JSON");
    RunRequest run;
    try {
        run = read_action(body, fleet_.terminals(), fleet_.codec());
    } catch (const std::exception& error) {
        return fail(response, 400, error.what());
    }
    run.user = session.user;
    const std::string said = describe_action(run, fleet_.codec());
    try {
        runs_.start(std::move(run));
    } catch (const RunBusy& busy) {
        return fail(response, 409, std::string(busy.what()) + ": the action was not started; try again when it ends");
    } catch (const std::exception& error) {
        return fail(response, 500, error.what());
    }
    audit(said + " from " + client_of(request));
    answer(response, 202, {{"started", true}});
}

void ConsoleServer::events(const httplib::Request& request, httplib::Response& response) {
    if (!session_of(request)) return fail(response, 401, "log in first");
    const std::string session_id = cookie_value(request.get_header_value("Cookie"), kCookie);
    if (streams_.fetch_add(1) >= kMostStreams) {
        --streams_;
        return fail(response, 503, "too many open pages follow the console; close some");
    }
    struct Seen {
        std::uint64_t generation = 0;
        std::uint64_t logouts = 0;
        bool greeted = false;
    };
    auto seen = std::make_shared<Seen>();
    {
        std::lock_guard<std::mutex> guard(change_mutex_);
        seen->generation = generation_;
        seen->logouts = logouts_;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, seen, session_id](size_t, httplib::DataSink& sink) {
            if (!seen->greeted) {
                seen->greeted = true;
                std::string hello = "retry: 2000\n\n";
                return sink.write(hello.data(), hello.size());
            }
            std::unique_lock<std::mutex> guard(change_mutex_);
            changed_.wait_for(guard, kKeepAlive, [&] {
                return stopping_ || generation_ != seen->generation || logouts_ != seen->logouts;
            });
            if (stopping_) return false;
            const bool changed = generation_ != seen->generation;
            seen->generation = generation_;
            seen->logouts = logouts_;
            guard.unlock();
            // A stream lives no longer than its session: a logout or an idle end closes it, and the page says so.
            if (!sessions_.alive(session_id)) return false;
            std::string message = changed ? "event: change\ndata: " + std::to_string(seen->generation) + "\n\n"
                                          : ": still here\n\n";
            return sink.write(message.data(), message.size());
        },
        [this](bool) { --streams_; });
}

void ConsoleServer::metrics(const httplib::Request& request, httplib::Response& response) {
    // Behind a proxy every request comes from loopback: there only the token counts.
    if (settings_.behind_proxy || !loopback_peer(request.remote_addr)) {
        if (settings_.metrics_token.empty())
            return fail(response, 403, "metrics answer other machines only with [Console] MetricsToken set");
        std::string given = request.get_header_value("Authorization");
        if (given.rfind("Bearer ", 0) != 0 || !same_secret(given.substr(7), settings_.metrics_token)) {
            response.set_header("WWW-Authenticate", "Bearer");
            return fail(response, 401, "metrics want the bearer token");
        }
    }
    FleetSnapshot fleet = fleet_.snapshot();
    response.set_content(metrics_.text(fleet.statuses, core::read_latest_verifications(fleet_.state_dir()),
                                       {fleet_.backlog_reads(), fleet.backlog_known,
                                        core::last_watch_round(fleet_.state_dir())}),
                         "text/plain; version=0.0.4; charset=utf-8");
}

void ConsoleServer::routes() {
    httplib::Server& server = *server_;
    const bool tls = settings_.tls();
    server.set_pre_routing_handler([this, tls](const httplib::Request& request, httplib::Response& response) {
        response.set_header("Content-Security-Policy",
                            "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                            "connect-src 'self'; form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
        response.set_header("X-Frame-Options", "DENY");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_header("Referrer-Policy", "no-referrer");
        response.set_header("Cross-Origin-Opener-Policy", "same-origin");
        response.set_header("Cache-Control", "no-store");
        if (tls) response.set_header("Strict-Transport-Security", "max-age=31536000");
        // Refused before a byte of the body is read: the library bounds a body by its Content-Length only, so a
        // chunked or compressed one could grow without limit. No page of the console sends either.
        if (request.has_header("Transfer-Encoding")) {
            response.set_header("Connection", "close");
            fail(response, 411, "send the body with a Content-Length, not in chunks");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.has_header("Content-Encoding")) {
            response.set_header("Connection", "close");
            fail(response, 415, "send the body uncompressed");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string origin = request.get_header_value("Origin");
        std::string problem = request_origin_problem(request.get_header_value("Host"), origin,
                                                     settings_.server_names, this_host_);
        if (!problem.empty()) {
            fail(response, origin.empty() || problem.rfind("the console does not answer", 0) == 0 ? 421 : 403,
                 problem);
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
        if (response.body.empty()) fail(response, response.status, "the console has no answer to this request (HTTP " + std::to_string(response.status) + ")");
    });
    server.set_exception_handler([](const httplib::Request& request, httplib::Response& response,
                                    std::exception_ptr failure) {
        // The browser hears only that it failed; why goes to the journal for whoever runs the console.
        std::string why = "an unknown error";
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            why = error.what();
        } catch (...) {
        }
        std::cerr << "zendrel-cli: the console could not answer " << transfer::printable(request.method) << " "
                  << transfer::printable(request.path) << ": " << transfer::printable(why) << std::endl;
        fail(response, 500, "the console could not answer this request");
    });

    auto page = [this](const char* name) {
        return [this, name](const httplib::Request& request, httplib::Response& response) {
            if (!session_of(request)) return response.set_redirect("/login", 303);
            const WebAsset* asset = web_asset(name);
            response.set_content(std::string(asset->content), std::string(asset->content_type));
        };
    };
    server.Get("/", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/fleet", 303); });
    server.Get("/fleet", page("fleet.html"));
    server.Get("/terminal", page("terminal.html"));
    server.Get("/runs", page("runs.html"));
    server.Get("/login", [](const httplib::Request&, httplib::Response& response) {
        const WebAsset* asset = web_asset("login.html");
        response.set_content(std::string(asset->content), std::string(asset->content_type));
    });
    server.Get(R"(/static/([A-Za-z0-9_-]+\.(js|css|svg)))", [](const httplib::Request& request, httplib::Response& response) {
        const WebAsset* asset = web_asset(request.matches[1].str());
        if (!asset) return fail(response, 404, "no such file");
        response.set_header("Cache-Control", "no-cache");
        response.set_content(std::string(asset->content), std::string(asset->content_type));
    });
    server.Get("/js/chart.js", [this](const httplib::Request&, httplib::Response& response) {
        if (chart_js_.empty()) return fail(response, 404, "Chart.js is not installed (" + settings_.chart_js + ")");
        response.set_header("Cache-Control", "no-cache");
        response.set_content(chart_js_, "text/javascript; charset=utf-8");
    });

    server.Post("/api/login", [this](const httplib::Request& request, httplib::Response& response) { login(request, response); });
    server.Post("/api/logout", [this](const httplib::Request& request, httplib::Response& response) {
        Session session;
        if (!may_act(request, response, session)) return;
        sessions_.end(cookie_value(request.get_header_value("Cookie"), kCookie));
        {
            // Wakes the event streams, so that this session's ends now.
            std::lock_guard<std::mutex> guard(change_mutex_);
            ++logouts_;
        }
        changed_.notify_all();
        audit("console logout of " + audit_name(session.user, true) + " from " + client_of(request));
        response.set_header("Set-Cookie", cookie("", 0));
        response.status = 204;
    });
    auto viewer = [this](auto&& respond) {
        return [this, respond](const httplib::Request& request, httplib::Response& response) {
            std::optional<Session> session = session_of(request);
            if (!session) return fail(response, 401, "log in first (the session has ended or never began)");
            respond(*session, request, response);
        };
    };
    server.Get("/api/session", viewer([](const Session& session, const httplib::Request&, httplib::Response& response) {
        nlohmann::json document = catalogue_document();
        document["user"] = session.user;
        document["role"] = role_name(session.role);
        document["csrf_token"] = session.csrf_token;
        answer(response, 200, document);
    }));
    server.Get("/api/status", viewer([this](const Session&, const httplib::Request&, httplib::Response& response) {
        FleetSnapshot fleet = fleet_.snapshot();
        answer_text(response, core::status_json(fleet.statuses, fleet.history_problem),
                    "application/json; charset=utf-8");
    }));
    server.Get("/api/fleet", viewer([this](const Session&, const httplib::Request&, httplib::Response& response) {
        nlohmann::json document = fleet_document(fleet_.snapshot(), fleet_);
        answer(response, 200, document);
    }));
    server.Get(R"(/api/terminals/([^/]{1,64}))", viewer([this](const Session&, const httplib::Request& request, httplib::Response& response) {
        std::optional<nlohmann::json> document = terminal_document(fleet_, request.matches[1].str());
        if (!document) return fail(response, 404, "no terminal " + request.matches[1].str() + " in MCH_ITEM");
        answer(response, 200, *document);
    }));
    server.Get("/api/runs", viewer([this](const Session&, const httplib::Request&, httplib::Response& response) {
        nlohmann::json document = runs_document(fleet_.state_dir());
        document["console_run"] = {{"running", runs_.running()}, {"problem", runs_.last_problem()}};
        answer(response, 200, document);
    }));
    server.Get(R"(/api/runs/(\d{1,18}))", viewer([this](const Session&, const httplib::Request& request, httplib::Response& response) {
        std::optional<core::HistoryRun> run = core::read_run(fleet_.state_dir(), std::stoll(request.matches[1].str()));
        if (!run) return fail(response, 404, "no run " + request.matches[1].str() + " in the history");
        response.set_content(run->report, "application/json; charset=utf-8");
    }));
    server.Post("/api/runs", [this](const httplib::Request& request, httplib::Response& response) { start_run(request, response); });
    server.Get("/api/events", [this](const httplib::Request& request, httplib::Response& response) { events(request, response); });
    server.Get("/metrics", [this](const httplib::Request& request, httplib::Response& response) { metrics(request, response); });
}

}  // namespace web
