#pragma once

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "transfer/database/connection.h"
#include "transfer/run/run.h"

namespace core {

/// The most terminals a run keeps in flight at once: a chain's whole fleet of tills within one period. Each costs a
/// thread and two connections (see docs/benchmarks.md on sizing --parallel).
inline constexpr int kMostParallelTerminals = 256;

inline constexpr const char* kDefaultTerminalDatabasePath = "C:\\PROG\\DATA\\POS_LOC.GDB";

/// zendrel.ini [cluster]: several watch hosts sharing one fleet through etcd. Without Endpoints a host serves
/// every till it is given, alone, as before.
struct ClusterSettings {
    std::vector<std::string> endpoints;  ///< Endpoints: etcd's client URLs, comma-separated
    std::string host_name;               ///< HostName: this host's name among the others (default: the system's)
    int lease_seconds = 10;              ///< LeaseSeconds: how long a silent host keeps its tills
    std::string prefix = "/zendrel/";    ///< Prefix: where in etcd this fleet's keys lie
    std::string ca_file;                 ///< CaFile, CertFile, KeyFile: TLS to etcd
    std::string cert_file;
    std::string key_file;
    std::map<std::string, std::string> pins;  ///< Pin.<store code>=<host name>
    bool enabled() const { return !endpoints.empty(); }
};

/// zendrel.ini: the terminal database path and a few options.
struct AppSettings {
    std::string terminal_database_path = kDefaultTerminalDatabasePath;  ///< [default] POS_LOC
    int connect_timeout_seconds = 15;                                   ///< [options] ConnectTimeout
    std::string text_encoding = "CP950";                                ///< [options] TextEncoding
    int member_queue_pause_ms = 5000;                                   ///< [options] MemberQueuePauseMs
    int parallel_terminals = 1;         ///< [options] ParallelTerminals: the window's automatic modes
    bool classic_terminal_writes = false;  ///< [options] TerminalWritePath=classic
    int stall_timeout_seconds = 120;                                    ///< [options] StallTimeout
    int history_days = 90;  ///< [options] HistoryDays: how long the run history keeps a run's rows
    int watch_retry_cap_seconds = 300;  ///< [options] WatchRetryCapSeconds: longest pause before a retry
    /// [options] KeptTerminalConnections: terminal attachments continuous mode keeps between turns (0: none)
    int kept_terminal_connections = 1000;
    /// [options] KeptConnectionIdleMinutes: a kept attachment unused this long is closed
    int kept_connection_idle_minutes = 10;
    ClusterSettings cluster;  ///< [cluster]
    /// Values that were wrong, each with its file, key and what is used instead: one line each, for standard
    /// error. Never a secret (only number and choice settings are checked).
    std::vector<std::string> notices;
};

/// dbxconnections.ini: the head-office connection, the terminal login and the common-parameter access code.
struct ConnectionConfig {
    transfer::ConnectionSettings head_office;  ///< [Kelvra]
    transfer::ConnectionSettings terminal;     ///< [Terminal]: the login every terminal shares (no database)
    std::string access_code;                   ///< [Security] AccessCode
    std::string cluster_user;                  ///< [Cluster] User_Name: etcd's user (empty: none)
    std::string cluster_password;              ///< [Cluster] Password
    /// The secret settings left at their documented defaults ("[Kelvra] Password", ...): names only.
    std::vector<std::string> defaulted_secrets;
    /// Values that were wrong, and a file that others can read: one line each, for standard error; no secret.
    std::vector<std::string> notices;
};

/// Start-up could not go on. `show_to_user` is set for a head-office connection failure, which the operator
/// must see; other start-up failures end the program silently.
class StartupError : public std::runtime_error {
public:
    StartupError(const std::string& message, bool show_to_user)
        : std::runtime_error(message), show_to_user_(show_to_user) {}
    bool show_to_user() const { return show_to_user_; }

private:
    bool show_to_user_;
};

/// Reads zendrel.ini from `config_dir`; missing file, section or key give the defaults. A TextEncoding that the
/// system does not know raises StartupError (shown) naming the setting.
AppSettings read_app_settings(const std::filesystem::path& config_dir);
/// Writes `path` (database bytes) to [default] POS_LOC, keeping every other line of zendrel.ini.
void save_terminal_database_path(const std::filesystem::path& config_dir, const std::string& path);
/// Reads dbxconnections.ini; a missing file, or one without a [Kelvra] section holding Database, raises
/// StartupError (shown) naming the file, the section and the key.
ConnectionConfig read_connection_config(const std::filesystem::path& config_dir, const AppSettings& settings);
/// What a transfer run needs from both files.
transfer::RunSettings run_settings(const AppSettings& settings, const ConnectionConfig& connections);

}  // namespace core
