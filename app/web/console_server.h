#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/web/accounts.h"
#include "app/web/console_runs.h"
#include "app/web/console_settings.h"
#include "app/web/fleet_source.h"
#include "app/web/http_router.h"
#include "app/web/http_server.h"
#include "app/web/metrics.h"
#include "app/web/sessions.h"

namespace web {

class TlsIdentity;

/// The fleet console over HTTP(S): pages, their JSON, server-sent events, /metrics. Every page and API but the
/// login wants a session; every action a CSRF token and the operator role; /metrics answers loopback, and other
/// addresses with the bearer token. Each answer carries a Content-Security-Policy without inline scripts and
/// forbids framing.
class ConsoleServer {
public:
    ConsoleServer(ListenAddress address, ConsoleSettings settings, FleetSource& fleet, ConsoleRuns& runs,
                  Accounts accounts);
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    /// Binds the address and serves on threads of its own; raises std::runtime_error when it cannot bind or the
    /// certificate cannot be loaded.
    void start();
    /// The port it listens on (the one the system chose for port 0).
    int port() const { return address_.port; }
    /// Ends every connection (event streams included) and waits for the threads.
    void stop();
    /// Takes up a renewed certificate and key for the handshakes from now on; returns why they cannot serve (the
    /// ones in use stay), or empty.
    std::string reload_certificate();

private:
    ListenAddress address_;
    ConsoleSettings settings_;
    FleetSource& fleet_;
    ConsoleRuns& runs_;
    Accounts accounts_;
    SessionStore sessions_;
    LoginGate gate_;
    Metrics metrics_;
    std::string chart_js_;
    std::string this_host_;  // this machine's name, one of those the console answers for
    std::unique_ptr<TlsIdentity> tls_identity_;  // set up before the server and ended after it
    HttpRouter router_;
    std::unique_ptr<HttpServer> http_;
    std::thread change_watch_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> streams_{0};
    std::mutex change_mutex_;
    std::condition_variable stop_watching_;
    std::uint64_t generation_ = 0;  // guarded by change_mutex_: grows whenever the history or a live run changes
    std::uint64_t logouts_ = 0;     // guarded by change_mutex_: grows with every logout

    void routes();
    /// Every request's way: the Host and Origin checks, its route, and a 500 for what fails on the way.
    void respond(HttpRequest& request, HttpResponse& response);
    void watch_changes();
    std::optional<Session> session_of(const HttpRequest& request);
    bool may_act(const HttpRequest& request, HttpResponse& response, Session& session);
    void login(const HttpRequest& request, HttpResponse& response);
    void change_password(const HttpRequest& request, HttpResponse& response);
    void start_run(const HttpRequest& request, HttpResponse& response);
    void events(const HttpRequest& request, HttpResponse& response);
    void metrics(const HttpRequest& request, HttpResponse& response);
    std::string cookie(const std::string& value, int max_age) const;
    /// The client behind the request (a trusted proxy's X-Forwarded-For, else the peer).
    std::string client_of(const HttpRequest& request) const;
};

}  // namespace web
