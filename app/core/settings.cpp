#include "app/core/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "app/core/ini_file.h"
#include "app/core/unknown_settings.h"
#include "transfer/database/text_util.h"
#include "transfer/database/printable.h"

namespace core {
namespace {

constexpr const char* kSettingsFile = "zendrel.ini";
constexpr const char* kConnectionsFile = "dbxconnections.ini";

// The documented defaults, each written once. The passwords are the systems' own factory values; they stay
// defaults only so that an existing installation keeps working, and docs/configuration.md says to set them.
constexpr const char* kDefaultUser = "SYSDBA";
constexpr const char* kDefaultPassword = "plumbtide";
constexpr const char* kDefaultRole = "RoleName";
constexpr const char* kDefaultAccessCode = "8097302";
constexpr int kDefaultConnectTimeoutSeconds = 15;
constexpr const char* kDefaultTextEncoding = "CP950";
constexpr int kDefaultMemberQueuePauseMs = 5000;
constexpr int kDefaultStallTimeoutSeconds = 120;
constexpr int kDefaultHistoryDays = 90;
constexpr int kDefaultWatchRetryCapSeconds = 300;
constexpr int kDefaultKeptTerminalConnections = 1000;
constexpr int kDefaultKeptConnectionIdleMinutes = 10;

// What a whole-number setting may hold, and what takes the place of a value outside that: the nearest limit
// when `clamp`, else the default.
struct Limits {
    int minimum;
    int maximum = std::numeric_limits<int>::max();
    bool clamp = false;
};

// Whole-number settings of one file. A value that is no whole number or lies outside its limits is replaced,
// and the replacement is named in `notices` (file, key, value, what is used instead): a typo must not pass in
// silence.
class NumberSettings {
public:
    NumberSettings(const IniFile& file, std::filesystem::path path, std::vector<std::string>& notices)
        : file_(file), path_(std::move(path)), notices_(notices) {}

    int read(const char* section, const char* key, int fallback, Limits limits) const {
        std::optional<std::string> text = file_.get(section, key);
        if (!text) return fallback;
        int value = 0;
        auto result = std::from_chars(text->data(), text->data() + text->size(), value);
        if (result.ec != std::errc() || result.ptr != text->data() + text->size())
            return replaced(section, key, *text, "is not a whole number", fallback);
        if (value < limits.minimum)
            return replaced(section, key, *text, "is below " + std::to_string(limits.minimum),
                            limits.clamp ? limits.minimum : fallback);
        if (value > limits.maximum)
            return replaced(section, key, *text, "is above " + std::to_string(limits.maximum),
                            limits.clamp ? limits.maximum : fallback);
        return value;
    }

private:
    const IniFile& file_;
    std::filesystem::path path_;
    std::vector<std::string>& notices_;

    int replaced(const char* section, const char* key, const std::string& text, const std::string& fault,
                 int used) const {
        notices_.push_back(path_.string() + ": [" + section + "] " + key + "=" + transfer::printable(text) + " " +
                           fault + "; " + std::to_string(used) + " is used instead");
        return used;
    }
};

// The example dbxconnections.ini ships this in every secret; as an access code it would unlock the common
// parameters on every fresh installation with a code anyone can read.
constexpr const char* kShippedPlaceholder = "change-me";

// The connection parameters of the database driver that a dbxconnections.ini written for the original program
// holds in its [Kelvra] section: accepted and ignored, since the client library needs none of them.
const std::vector<IniFile::Name> kDriverParameters = {
    {"Kelvra", "DriverName"},   {"Kelvra", "GetDriverFunc"},   {"Kelvra", "VendorLib"},
    {"Kelvra", "LibraryName"},  {"Kelvra", "BlobSize"},        {"Kelvra", "CommitRetain"},
    {"Kelvra", "WaitOnLocks"},  {"Kelvra", "ErrorResourceFile"}, {"Kelvra", "LocaleCode"},
    {"Kelvra", "ServerCharSet"}, {"Kelvra", "Interbase TransIsolation"}, {"Kelvra", "Trim Char"}};

// What the fleet console (zendrel-cli --serve) reads from the same files: known, though not read here.
const std::vector<IniFile::Name> kConsoleSettings = {{"console", "Certificate"},   {"console", "PrivateKey"},
                                                     {"console", "BehindProxy"},   {"console", "SessionMinutes"},
                                                     {"console", "ChartJs"},       {"console", "TrustedProxies"},
                                                     {"console", "ServerNames"}};
const std::vector<IniFile::Name> kConsoleSecrets = {{"Console", "MetricsToken"}};

// A settings file that exists but cannot be read stops start-up with the reason, not with the defaults.
IniFile load_settings(const std::filesystem::path& path) {
    try {
        return IniFile::load(path);
    } catch (const std::runtime_error& error) {
        throw StartupError(error.what(), true);
    }
}

// The file holds passwords: anyone else who can read it can log in to every database of the chain.
void warn_when_others_can_read(const std::filesystem::path& path, std::vector<std::string>& notices) {
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)))
        notices.push_back(path.string() + " holds passwords and other users can read it: chmod 600 " + path.string());
}

std::string machine_host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "zendrel";
    return name;
}

void read_cluster_settings(const IniFile& file, const NumberSettings& numbers, const std::filesystem::path& path,
                           AppSettings& settings) {
    ClusterSettings& cluster = settings.cluster;
    std::string endpoints = file.get("cluster", "Endpoints", "");
    for (std::size_t start = 0; start <= endpoints.size();) {
        std::size_t comma = std::min(endpoints.find(',', start), endpoints.size());
        std::string endpoint = endpoints.substr(start, comma - start);
        endpoint.erase(0, endpoint.find_first_not_of(" \t"));
        endpoint.erase(endpoint.find_last_not_of(" \t") + 1);
        if (!endpoint.empty()) cluster.endpoints.push_back(endpoint);
        start = comma + 1;
    }
    cluster.host_name = file.get("cluster", "HostName", "");
    if (cluster.host_name.empty()) cluster.host_name = machine_host_name();
    // A host name is a key in etcd and a word in lines people read: letters, digits, '-', '_' and '.'.
    for (char c : cluster.host_name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') {
            settings.notices.push_back(path.string() + ": [cluster] HostName=" + transfer::printable(cluster.host_name) +
                                       " may hold only letters, digits, '-', '_' and '.'; zendrel is used instead");
            cluster.host_name = "zendrel";
            break;
        }
    // Three renewals fit in a lease; a second would leave no time to fence before it ends.
    cluster.lease_seconds = numbers.read("cluster", "LeaseSeconds", 10, {.minimum = 3, .maximum = 300, .clamp = true});
    cluster.prefix = file.get("cluster", "Prefix", "/zendrel/");
    if (cluster.prefix.empty() || cluster.prefix.back() != '/') cluster.prefix += '/';
    cluster.ca_file = file.get("cluster", "CaFile", "");
    cluster.cert_file = file.get("cluster", "CertFile", "");
    cluster.key_file = file.get("cluster", "KeyFile", "");
    for (const IniFile::Name& name : file.names()) {
        if (transfer::upper_case(name.section) != "CLUSTER" || name.key.size() <= 4 ||
            transfer::upper_case(name.key.substr(0, 4)) != "PIN.")
            continue;
        std::string host = file.get("cluster", name.key, "");
        if (!host.empty()) cluster.pins[name.key.substr(4)] = host;
    }
}

}  // namespace

AppSettings read_app_settings(const std::filesystem::path& config_dir) {
    IniFile file = load_settings(config_dir / kSettingsFile);
    AppSettings settings;
    NumberSettings numbers(file, config_dir / kSettingsFile, settings.notices);
    settings.terminal_database_path = file.get("default", "POS_LOC", kDefaultTerminalDatabasePath);
    // 0 leaves the wait to the client library's own limit; a negative wait means nothing.
    settings.connect_timeout_seconds =
        numbers.read("options", "ConnectTimeout", kDefaultConnectTimeoutSeconds, {.minimum = 0});
    settings.text_encoding = file.get("options", "TextEncoding", kDefaultTextEncoding);
    settings.member_queue_pause_ms =
        numbers.read("options", "MemberQueuePauseMs", kDefaultMemberQueuePauseMs, {.minimum = 0, .clamp = true});
    settings.parallel_terminals = numbers.read("options", "ParallelTerminals", 1,
                                               {.minimum = 1, .maximum = kMostParallelTerminals, .clamp = true});
    std::string write_path = transfer::upper_case(file.get("options", "TerminalWritePath", ""));
    if (!write_path.empty() && write_path != "CLASSIC" && write_path != "BATCHED")
        settings.notices.push_back((config_dir / kSettingsFile).string() + ": [options] TerminalWritePath=" +
                                   transfer::printable(file.get("options", "TerminalWritePath", "")) +
                                   " is neither classic nor batched; batched is used instead");
    settings.classic_terminal_writes = write_path == "CLASSIC";
    settings.stall_timeout_seconds =
        numbers.read("options", "StallTimeout", kDefaultStallTimeoutSeconds, {.minimum = 0});
    settings.history_days = numbers.read("options", "HistoryDays", kDefaultHistoryDays, {.minimum = 1});
    settings.watch_retry_cap_seconds =
        numbers.read("options", "WatchRetryCapSeconds", kDefaultWatchRetryCapSeconds, {.minimum = 1});
    settings.kept_terminal_connections =
        numbers.read("options", "KeptTerminalConnections", kDefaultKeptTerminalConnections, {.minimum = 0});
    settings.kept_connection_idle_minutes =
        numbers.read("options", "KeptConnectionIdleMinutes", kDefaultKeptConnectionIdleMinutes, {.minimum = 1});
    read_cluster_settings(file, numbers, config_dir / kSettingsFile, settings);
    // Every key is read above: what the file holds besides is misspelled or meant for another program.
    name_unknown_settings(file, config_dir / kSettingsFile, {.also_known = kConsoleSettings}, settings.notices);
    try {
        transfer::TextCodec check(settings.text_encoding);
    } catch (const std::invalid_argument&) {
        throw StartupError("zendrel.ini 的 [options] TextEncoding=" + settings.text_encoding +
                               " 不是可用的編碼 ([options] TextEncoding=" + settings.text_encoding +
                               " in zendrel.ini is not an encoding this system knows: use CP950, BIG5 or UTF-8)",
                           true);
    }
    return settings;
}

void save_terminal_database_path(const std::filesystem::path& config_dir, const std::string& path) {
    IniFile file = load_settings(config_dir / kSettingsFile);
    file.set("default", "POS_LOC", path);
    file.save();
}

ConnectionConfig read_connection_config(const std::filesystem::path& config_dir, const AppSettings& settings) {
    std::filesystem::path path = config_dir / kConnectionsFile;
    if (!std::filesystem::exists(path))
        throw StartupError("找不到總部連線設定檔 " + path.string() +
                               ":請建立此檔,於 [Kelvra] 段落填入 Database=<主機>:<資料庫檔>、User_Name、Password "
                               "(Connection settings file " + path.string() +
                               " is missing: create it with a [Kelvra] section holding Database=<host>:<database file>, "
                               "User_Name and Password)",
                           true);
    IniFile file = load_settings(path);
    ConnectionConfig config;
    warn_when_others_can_read(path, config.notices);
    NumberSettings numbers(file, path, config.notices);
    // Without it the built-in address and login would be tried, and the user would read a login error about a
    // database they never named.
    std::optional<std::string> database = file.get("Kelvra", "Database");
    if (!database || database->empty())
        throw StartupError("總部連線設定檔 " + path.string() + " 缺少 [Kelvra] 段落的 Database 設定 (" + path.string() +
                               " has no [Kelvra] section with a Database key: add [Kelvra] and "
                               "Database=<host>:<database file>)",
                           true);
    auto secret = [&](const char* section, const char* key, const char* fallback) {
        std::optional<std::string> value = file.get(section, key);
        if (value) return *value;
        config.defaulted_secrets.push_back(std::string("[") + section + "] " + key);
        return std::string(fallback);
    };
    transfer::ConnectionSettings& head = config.head_office;
    head.database = *database;
    head.user = file.get("Kelvra", "User_Name", kDefaultUser);
    head.password = secret("Kelvra", "Password", kDefaultPassword);
    head.role = file.get("Kelvra", "RoleName", kDefaultRole);
    head.sql_dialect = numbers.read("Kelvra", "SQLDialect", 3, {.minimum = 1, .maximum = 3});
    head.connect_timeout_seconds =
        numbers.read("Kelvra", "ConnectTimeout", settings.connect_timeout_seconds, {.minimum = 0});
    head.text_encoding = settings.text_encoding;
    head.stall_timeout_seconds = settings.stall_timeout_seconds;

    config.terminal.user = file.get("Terminal", "User_Name", kDefaultUser);
    config.terminal.password = secret("Terminal", "Password", kDefaultPassword);
    config.terminal.role = file.get("Terminal", "RoleName", kDefaultRole);
    config.terminal.sql_dialect = 3;
    config.terminal.connect_timeout_seconds = settings.connect_timeout_seconds;
    config.terminal.text_encoding = settings.text_encoding;
    config.terminal.stall_timeout_seconds = settings.stall_timeout_seconds;

    config.access_code = secret("Security", "AccessCode", kDefaultAccessCode);
    // etcd's login, where its cluster asks for one: a secret like the database passwords, so it lives here.
    config.cluster_user = file.get("Cluster", "User_Name", "");
    config.cluster_password = file.get("Cluster", "Password", "");
    if (config.access_code == kShippedPlaceholder) {
        config.access_code.clear();  // an empty code never unlocks the common parameters
        config.notices.push_back(path.string() +
                                 ": [Security] AccessCode is still the example's placeholder, which unlocks nothing: "
                                 "set your own code there to send the common parameters");
    }
    // A file shared with other programs: only sections that look like misspellings of ours are named.
    std::vector<IniFile::Name> known = kDriverParameters;
    known.insert(known.end(), kConsoleSecrets.begin(), kConsoleSecrets.end());
    name_unknown_settings(file, path, {.also_known = known, .every_section_is_ours = false}, config.notices);
    return config;
}

transfer::RunSettings run_settings(const AppSettings& settings, const ConnectionConfig& connections) {
    transfer::RunSettings run;
    run.terminal = connections.terminal;
    run.access_code = connections.access_code;
    run.member_queue_pause_ms = settings.member_queue_pause_ms;
    run.classic_terminal_writes = settings.classic_terminal_writes;
    return run;
}

}  // namespace core
