/*
 * Reads zendrel.ini and dbxconnections.ini into the program's settings, applying a documented
 * default wherever a key is missing, and turns values that cannot work into a StartupError.
 * read_app_settings comes first, because read_connection_config copies its timeouts and encoding
 * into both connections. run_settings then takes a chosen subset of both results for one run.
 * save_terminal_database_path is the only writer, and it changes a single key.
 */
#include "app/console/settings.h"

#include <algorithm>
#include <charconv>

#include "app/console/ini_file.h"
#include "transfer/database/text_util.h"

namespace app {
namespace {

constexpr const char* kSettingsFile = "zendrel.ini";
constexpr const char* kConnectionsFile = "dbxconnections.ini";

// The documented defaults, each written once. The passwords are the systems' own factory values; they stay
// defaults only so that an existing installation keeps working, and the README says to set them.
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

// Accepts a value only when the whole text is a decimal int: "15" gives 15, but "15s", "+15", an
// empty value or one beyond int's range gives the fallback. A leading minus is accepted, which is
// why callers check the sign of the result.
int number_or(const std::optional<std::string>& text, int fallback) {
    if (!text) return fallback;
    int value = 0;
    auto result = std::from_chars(text->data(), text->data() + text->size(), value);
    return result.ec == std::errc() && result.ptr == text->data() + text->size() ? value : fallback;
}

}  // namespace

AppSettings read_app_settings(const std::filesystem::path& config_dir) {
    IniFile file = IniFile::load(config_dir / kSettingsFile);
    AppSettings settings;
    // kDefaultTerminalDatabasePath comes from the included settings header.
    settings.terminal_database_path = file.get("default", "POS_LOC", kDefaultTerminalDatabasePath);
    settings.connect_timeout_seconds = number_or(file.get("options", "ConnectTimeout"), kDefaultConnectTimeoutSeconds);
    settings.text_encoding = file.get("options", "TextEncoding", kDefaultTextEncoding);
    settings.member_queue_pause_ms = number_or(file.get("options", "MemberQueuePauseMs"), kDefaultMemberQueuePauseMs);
    // A negative pause becomes no pause, not the default: -200 gives 0.
    if (settings.member_queue_pause_ms < 0) settings.member_queue_pause_ms = 0;
    // An unreadable value gives 1 before clamping; 100 becomes 64 and 0 becomes 1.
    settings.parallel_terminals = std::clamp(number_or(file.get("options", "ParallelTerminals"), 1), 1, 64);
    // Compared after upper-casing, so "classic" or "Classic" also select the classic path; any
    // other value, or none, leaves it off.
    settings.classic_terminal_writes = transfer::upper_case(file.get("options", "TerminalWritePath", "")) == "CLASSIC";
    settings.stall_timeout_seconds = number_or(file.get("options", "StallTimeout"), kDefaultStallTimeoutSeconds);
    // Unlike the pause, a negative stall timeout falls back to 120 seconds, while 0 is kept as
    // written.
    if (settings.stall_timeout_seconds < 0) settings.stall_timeout_seconds = kDefaultStallTimeoutSeconds;
    settings.history_days = number_or(file.get("options", "HistoryDays"), kDefaultHistoryDays);
    if (settings.history_days < 1) settings.history_days = kDefaultHistoryDays;
    settings.watch_retry_cap_seconds =
        number_or(file.get("options", "WatchRetryCapSeconds"), kDefaultWatchRetryCapSeconds);
    if (settings.watch_retry_cap_seconds < 1) settings.watch_retry_cap_seconds = kDefaultWatchRetryCapSeconds;
    // The codec is built only to test the name, so an unusable TextEncoding stops start-up here
    // instead of failing at the first text conversion.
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
    // IniFile keeps every other line of the file as it was, so only POS_LOC changes.
    IniFile file = IniFile::load(config_dir / kSettingsFile);
    file.set("default", "POS_LOC", path);
    file.save();
}

ConnectionConfig read_connection_config(const std::filesystem::path& config_dir, const AppSettings& settings) {
    std::filesystem::path path = config_dir / kConnectionsFile;
    // This check is needed because IniFile::load treats a missing file as an empty one, which
    // would otherwise surface as the less helpful "no Database" error below.
    if (!std::filesystem::exists(path))
        throw StartupError("找不到總部連線設定檔 " + path.string() +
                               ":請建立此檔,於 [Kelvra] 段落填入 Database=<主機>:<資料庫檔>、User_Name、Password "
                               "(Connection settings file " + path.string() +
                               " is missing: create it with a [Kelvra] section holding Database=<host>:<database file>, "
                               "User_Name and Password)",
                           true);
    IniFile file = IniFile::load(path);
    // Without it the built-in address and login would be tried, and the user would read a login error about a
    // database they never named.
    std::optional<std::string> database = file.get("Kelvra", "Database");
    // A Database key that is present but blank counts as missing.
    if (!database || database->empty())
        throw StartupError("總部連線設定檔 " + path.string() + " 缺少 [Kelvra] 段落的 Database 設定 (" + path.string() +
                               " has no [Kelvra] section with a Database key: add [Kelvra] and "
                               "Database=<host>:<database file>)",
                           true);
    ConnectionConfig config;
    // Records each secret that fell back to its built-in value, as a name like "[Kelvra]
    // Password", so that defaulted secrets can be reported. A key that is present but empty is
    // used as written and is not recorded. User and role names fall back silently.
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
    // The head office may set its own dialect and connect timeout; the terminal side below always
    // uses dialect 3 and the [options] timeout.
    head.sql_dialect = number_or(file.get("Kelvra", "SQLDialect"), 3);
    head.connect_timeout_seconds = number_or(file.get("Kelvra", "ConnectTimeout"), settings.connect_timeout_seconds);
    head.text_encoding = settings.text_encoding;
    head.stall_timeout_seconds = settings.stall_timeout_seconds;

    // No database is set for the terminal connection here; only its login and limits come from the
    // file.
    config.terminal.user = file.get("Terminal", "User_Name", kDefaultUser);
    config.terminal.password = secret("Terminal", "Password", kDefaultPassword);
    config.terminal.role = file.get("Terminal", "RoleName", kDefaultRole);
    config.terminal.sql_dialect = 3;
    config.terminal.connect_timeout_seconds = settings.connect_timeout_seconds;
    config.terminal.text_encoding = settings.text_encoding;
    config.terminal.stall_timeout_seconds = settings.stall_timeout_seconds;

    config.access_code = secret("Security", "AccessCode", kDefaultAccessCode);
    return config;
}

// Carries only the terminal login, access code, queue pause and write path. The head-office
// connection and settings such as parallel_terminals or history_days are not part of it.
transfer::RunSettings run_settings(const AppSettings& settings, const ConnectionConfig& connections) {
    transfer::RunSettings run;
    run.terminal = connections.terminal;
    run.access_code = connections.access_code;
    run.member_queue_pause_ms = settings.member_queue_pause_ms;
    run.classic_terminal_writes = settings.classic_terminal_writes;
    return run;
}

}  // namespace app
