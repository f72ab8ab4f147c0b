/*
 * Builds a Session at start-up: it reads both settings files, connects to the head office and
 * makes the list of terminals to serve. In Local mode that list is only this machine's own
 * terminal; in the other modes it is the head office's machine table. Database and other failures
 * become StartupError. Also gives the categories each automatic mode runs, the category display
 * names and the default settings folder.
 */
#include "app/console/startup.h"
#include "transfer/database/text_util.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace app {
namespace {

constexpr const char* kMachineNumberFile = "mch_no.txt";

// Missing file: empty machine number. A file that exists but gives no first line is a start-up failure.
std::string read_machine_number(const std::filesystem::path& config_dir) {
    std::filesystem::path path = config_dir / kMachineNumberFile;
    if (!std::filesystem::exists(path)) return {};
    std::ifstream in(path, std::ios::binary);
    std::string first_line;
    // getline fails on a zero-byte file as well as on a read error, so both give this error rather
    // than an empty number.
    if (!in || !std::getline(in, first_line))
        throw StartupError("Machine-number file " + path.string() + " is empty or unreadable", false);
    // Blanks around the number are dropped, so "  12  " gives "12".
    return std::string(transfer::trim_blanks(first_line));
}

std::vector<transfer::TerminalEntry> machine_table(transfer::Connection& head_office) {
    transfer::ResultSet rows = head_office.query("SELECT * FROM MCH_ITEM ORDER BY Mch_no ");
    std::vector<transfer::TerminalEntry> terminals;
    for (; !rows.eof(); rows.next()) {
        transfer::TerminalEntry entry;
        entry.address = rows.text("MCH_IP");
        entry.machine_number = rows.text("MCH_NO");
        entry.item_text = rows.text(0) + ",[" + rows.text(1) + "]";
        terminals.push_back(std::move(entry));
    }
    return terminals;
}

}  // namespace

Session start_session(const std::filesystem::path& config_dir, AutomaticMode mode) {
    Session session;
    session.config_dir = config_dir;
    session.mode = mode;
    // Order matters: the connection settings copy timeouts and encoding from the app settings, and
    // the terminal table needs the open head-office connection.
    session.settings = read_app_settings(config_dir);
    session.connections = read_connection_config(config_dir, session.settings);
    try {
        session.head_office = std::make_unique<transfer::Connection>(session.connections.head_office);
    } catch (const transfer::DatabaseError& error) {
        throw StartupError(std::string("無法連線總部資料庫 (cannot connect to the head-office database): ") + error.what(),
                           true);
    }
    try {
        if (mode == AutomaticMode::Local) {
            std::string machine_number = read_machine_number(config_dir);
            session.terminals.push_back({"127.0.0.1", machine_number, machine_number + ",[127.0.0.1]"});
        } else {
            session.terminals = machine_table(*session.head_office);
        }
    } catch (const StartupError&) {
        // Rethrown unchanged so that the machine-number error keeps its own flag; any other
        // failure while listing terminals is wrapped below with false.
        throw;
    } catch (const std::exception& error) {
        throw StartupError(error.what(), false);
    }
    return session;
}

std::vector<int> preset_categories(AutomaticMode mode) {
    switch (mode) {
        case AutomaticMode::Local: return {0, 5, 6, 7, 8, 9, 10, 14};
        case AutomaticMode::AllTerminals: {
            std::vector<int> all;
            for (int k = 0; k < transfer::kCategoryCount; ++k) all.push_back(k);
            return all;
        }
        case AutomaticMode::Interactive: return {};
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

std::filesystem::path default_config_dir(const char* argv0) {
    const char* home = std::getenv("ZENDREL_HOME");
    // A non-empty ZENDREL_HOME wins. If it is not set, the folder of /proc/self/exe is used, then
    // argv0 resolved against the current folder, then the current folder itself.
    if (home && *home) return home;
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
    if (argv0) return std::filesystem::absolute(argv0).parent_path();
    return std::filesystem::current_path();
}

const std::vector<std::string>& category_names() {
    // A function-local static, built once on first call; it holds fifteen names.
    static const std::vector<std::string> names = {
        "商品資料", "人員資料", "班別資料", "公用參數",       "發票字軌",
        "組銷資料", "販促資料", "會員資料", "任選促銷",       "機台資料",
        "KEYBOARD", "會員折扣", "點數設定(贈品)", "合購促銷", "儲值停卡",
    };
    return names;
}

}  // namespace app
