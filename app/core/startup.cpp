/*
 * Builds the program's Session at start: reads both settings files, passes their notices on,
 * connects to the head office and fills the terminal list, with one local entry from the
 * machine-number file in local automatic mode, otherwise every row of MCH_ITEM. Notices go to the
 * caller's sink as they are found, or into Session::notices when there is no sink. Failures become
 * StartupError, shown to the operator only when a required head office cannot be reached.
 * preset_categories separately picks which data categories an automatic mode starts with checked.
 */
#include "app/core/startup.h"

#include <ibase.h>

#include <optional>

#include "app/core/file_access.h"
#include "transfer/category_table.h"
#include "transfer/database/text_codec.h"
#include "transfer/database/text_util.h"
#include "transfer/database/printable.h"

namespace core {
namespace {

constexpr const char* kMachineNumberFile = "mch_no.txt";

// Missing file: empty machine number, and a notice, since the queues of an empty machine number are seldom
// the ones meant. A file that exists but gives no first line is a start-up failure.
std::string read_machine_number(const std::filesystem::path& config_dir, std::vector<std::string>& notices) {
    std::filesystem::path path = config_dir / kMachineNumberFile;
    std::optional<std::string> content;
    try {
        // An empty optional stands for a missing file; a file that exists but cannot be read
        // throws, and that becomes a silent start-up failure.
        content = read_settings_file(path);
    } catch (const std::runtime_error& error) {
        throw StartupError(error.what(), false);
    }
    if (!content) {
        notices.push_back("The machine-number file " + path.string() +
                          " is missing: this terminal runs with an empty machine number");
        return {};
    }
    if (content->empty()) throw StartupError("Machine-number file " + path.string() + " is empty", false);
    // Only the first line counts; with no newline, find gives npos and substr takes the whole
    // text. "A12\r\nxyz" gives "A12\r", then "A12" once the carriage return is dropped.
    std::string first_line = content->substr(0, content->find('\n'));
    if (!first_line.empty() && first_line.back() == '\r') first_line.pop_back();
    std::string number(transfer::trim_blanks(first_line));
    // A binary or damaged file must not become a head-office key: checked before anything is written.
    for (unsigned char c : number)
        if (c < 0x20 || c == 0x7F)
            throw StartupError("Machine-number file " + path.string() +
                                   " does not hold a printable machine number on its first line",
                               false);
    // Every byte below 0x20 and the byte 0x7F were refused above, so the number holds no control
    // character.
    return number;
}

// Width in bytes of MCH_ITEM.MCH_NO at the head office (the key of every per-terminal queue); 0 when unknown.
int machine_number_width(transfer::Connection& head_office) {
    transfer::ResultSet width = head_office.query(
        "SELECT F.RDB$FIELD_LENGTH FROM RDB$RELATION_FIELDS RF "
        "JOIN RDB$FIELDS F ON F.RDB$FIELD_NAME = RF.RDB$FIELD_SOURCE "
        "WHERE RF.RDB$RELATION_NAME = :TABLE_NAME AND RF.RDB$FIELD_NAME = :COLUMN_NAME",
        {{"TABLE_NAME", transfer::Value("MCH_ITEM")}, {"COLUMN_NAME", transfer::Value("MCH_NO")}});
    // No row (table or column not found) gives 0, and the caller then skips the length check.
    if (width.eof()) return 0;
    // A value std::stol cannot read throws; start_session turns that into a StartupError that is
    // not shown.
    return static_cast<int>(std::stol(width.text(0)));
}

// The server's text alone does not say where the address and the login it refused come from.
std::string where_the_login_is(const transfer::DatabaseError& error, const std::filesystem::path& config_dir) {
    const std::string file = (config_dir / "dbxconnections.ini").string();
    // isc_login is the server refusing the user or password; every other failure is pointed at the
    // address.
    if (error.isc_code() == isc_login)
        return " (the user name and password are [Kelvra] User_Name and Password in " + file + ")";
    return " (the head office is [Kelvra] Database in " + file + ")";
}

}  // namespace

std::vector<transfer::TerminalEntry> machine_table(transfer::Connection& head_office) {
    // item_text is built from the first two columns of SELECT *, so it follows MCH_ITEM's column
    // order: first columns "7" and "shop" give "7,[shop]".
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

Session start_session(const std::filesystem::path& config_dir, AutomaticMode mode, const NoticeSink& notice,
                      HeadOfficeAtStart head_office) {
    require_config_dir(config_dir);
    Session session;
    session.config_dir = config_dir;
    session.mode = mode;
    session.settings = read_app_settings(config_dir);
    session.connections = read_connection_config(config_dir, session.settings);
    // A copy, so session.settings.notices stays as read; the defaulted-secret names are joined
    // with ", " into one line.
    std::vector<std::string> found = session.settings.notices;
    found.insert(found.end(), session.connections.notices.begin(), session.connections.notices.end());
    if (!session.connections.defaulted_secrets.empty()) {
        std::string names;
        for (const std::string& name : session.connections.defaulted_secrets)
            names += (names.empty() ? "" : ", ") + name;
        found.push_back("dbxconnections.ini leaves " + names + " at the documented default; set your own there");
    }
    // Hands the lines found so far to the sink, or keeps them for the caller.
    auto tell = [&](std::vector<std::string>& lines) {
        for (std::string& line : lines) {
            if (notice)
                notice(line);
            else
                session.notices.push_back(std::move(line));
        }
        lines.clear();
    };
    // Before connecting, so a run that cannot reach the head office has already shown what was
    // wrong with its settings.
    tell(found);
    try {
        session.head_office = std::make_unique<transfer::Connection>(session.connections.head_office);
    } catch (const transfer::DatabaseError& error) {
        // The client's words may carry database bytes (a path); what the operator reads is UTF-8.
        const transfer::TextCodec codec(session.connections.head_office.text_encoding);
        const std::string reason = "無法連線總部資料庫 (cannot connect to the head-office database): " +
                                   transfer::printable(codec.to_utf8(error.what())) +
                                   where_the_login_is(error, config_dir);
        if (head_office == HeadOfficeAtStart::Required) throw StartupError(reason, true);
        // MayComeLater returns with no head-office connection and no terminal; only this reason is
        // told.
        std::vector<std::string> later = {reason + "; starting all the same, the head office is asked again"};
        tell(later);
        return session;
    }
    try {
        if (mode == AutomaticMode::Local) {
            // `found` is empty again here, so only a missing-file notice goes out next.
            std::string machine_number = read_machine_number(config_dir, found);
            tell(found);
            int width = machine_number_width(*session.head_office);
            // A width of 0 (unknown) skips the check; with a width of 10, a 12-byte number is
            // refused.
            if (width > 0 && machine_number.size() > static_cast<size_t>(width))
                throw StartupError("The machine number in " + (config_dir / kMachineNumberFile).string() + " has " +
                                       std::to_string(machine_number.size()) + " bytes; MCH_NO holds at most " +
                                       std::to_string(width),
                                   false);
            // The fields are the address, the machine number and the item text, in that order.
            session.terminals.push_back({"127.0.0.1", machine_number, machine_number + ",[127.0.0.1]"});
        } else {
            session.terminals = machine_table(*session.head_office);
        }
    } catch (const StartupError&) {
        // A StartupError keeps its own message and show flag; any other failure (a query, a width
        // that is not a number) becomes a silent one.
        throw;
    } catch (const std::exception& error) {
        throw StartupError(error.what(), false);
    }
    return session;
}

std::vector<int> preset_categories(AutomaticMode mode) {
    std::vector<int> checked;
    // Interactive checks nothing, AllTerminals checks every category, and any other mode checks
    // only those marked local_preset.
    if (mode == AutomaticMode::Interactive) return checked;
    for (const transfer::CategoryEntry& category : transfer::category_table())
        if (mode == AutomaticMode::AllTerminals || category.local_preset) checked.push_back(category.number);
    return checked;
}

}  // namespace core
