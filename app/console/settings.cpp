#include "app/console/settings.h"

#include <charconv>

#include "app/console/ini_file.h"

namespace app {
namespace {

constexpr const char* kSettingsFile = "zendrel.ini";
constexpr const char* kConnectionsFile = "dbxconnections.ini";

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
    settings.terminal_database_path = file.get("default", "POS_LOC", kDefaultTerminalDatabasePath);
    settings.connect_timeout_seconds = number_or(file.get("options", "ConnectTimeout"), 15);
    settings.text_encoding = file.get("options", "TextEncoding", "CP950");
    return settings;
}

void save_terminal_database_path(const std::filesystem::path& config_dir, const std::string& path) {
    IniFile file = IniFile::load(config_dir / kSettingsFile);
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
    IniFile file = IniFile::load(path);
    ConnectionConfig config;
    transfer::ConnectionSettings& head = config.head_office;
    head.database = file.get("Kelvra", "Database", "127.0.0.1:c:\\Kelvra\\Data\\Data73\\POSDATA.GDB");
    head.user = file.get("Kelvra", "User_Name", "SYSDBA");
    head.password = file.get("Kelvra", "Password", "plumbtide");
    head.role = file.get("Kelvra", "RoleName", "RoleName");
    head.sql_dialect = number_or(file.get("Kelvra", "SQLDialect"), 3);
    head.connect_timeout_seconds = number_or(file.get("Kelvra", "ConnectTimeout"), settings.connect_timeout_seconds);
    head.text_encoding = settings.text_encoding;

    config.terminal.user = file.get("Terminal", "User_Name", "SYSDBA");
    config.terminal.password = file.get("Terminal", "Password", "plumbtide");
    config.terminal.role = file.get("Terminal", "RoleName", "RoleName");
    config.terminal.connect_timeout_seconds = settings.connect_timeout_seconds;
    config.terminal.text_encoding = settings.text_encoding;

    config.access_code = file.get("Security", "AccessCode", "8097302");
    return config;
}

}  // namespace app
