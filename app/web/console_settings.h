#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace web {

/// Where the console listens: "[ADDR:]PORT" of --serve. An IPv6 address goes in brackets: "[::1]:8080".
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 0;
    /// True for 127.0.0.0/8, ::1 and "localhost": only this machine can connect.
    bool loopback() const;
};

/// Reads "[ADDR:]PORT"; raises std::invalid_argument saying what is wanted.
ListenAddress parse_listen_address(const std::string& text);

/// The console's settings: [console] of zendrel.ini, and its one secret in dbxconnections.ini.
struct ConsoleSettings {
    std::string certificate;  ///< [console] Certificate: PEM file of the TLS certificate (chain)
    std::string private_key;  ///< [console] PrivateKey: PEM file of its key
    bool behind_proxy = false;  ///< [console] BehindProxy=yes: a reverse proxy in front terminates TLS
    int session_minutes = 30;   ///< [console] SessionMinutes: a session ends after this long without a request
    /// [console] ChartJs: Debian's packaged Chart.js, served as /js/chart.js.
    std::string chart_js = "/usr/share/javascript/chart.js/chart.min.js";
    /// [Console] MetricsToken of dbxconnections.ini: the bearer token /metrics wants from other machines.
    std::string metrics_token;
    /// [console] TrustedProxies: addresses of the reverse proxies whose X-Forwarded-For names the client (for
    /// the login slow-down and the log); from any other peer the header is ignored.
    std::vector<std::string> trusted_proxies;
    /// [console] ServerNames: the host names browsers reach the console by, besides this machine's own name,
    /// localhost and plain addresses; a request for any other name is refused (a page of another site cannot
    /// reach the console through a name it controls).
    std::vector<std::string> server_names;

    bool tls() const { return !certificate.empty() || !private_key.empty(); }
};

/// Reads both files of `config_dir` (missing keys keep their defaults).
ConsoleSettings read_console_settings(const std::filesystem::path& config_dir);

/// Listening anywhere but on loopback without TLS is refused: passwords and session cookies would cross the
/// network in clear. A proxy in front that terminates TLS (BehindProxy=yes) reaches the console on loopback, so
/// BehindProxy=yes without TLS wants a loopback listener too. Raises std::runtime_error saying what to set.
void check_transport(const ListenAddress& address, const ConsoleSettings& settings);

}  // namespace web
