/*
 * Turns the command-line words into an Options value and builds the help text. parse walks the
 * arguments once. It splits each long option at its first '=', tries the name against the flag
 * list and then against the list of options that take a value, and checks and stores the value.
 * After the loop it refuses combinations that cannot go together. parse_categories and usage both
 * read the category table, so the numbers accepted and the numbers listed share one source. Bad
 * input always raises UsageError; std::logic_error only marks a listed name that has no branch in
 * parse.
 */
#include "app/cli/options.h"

#include <sstream>
#include <stdexcept>

#include "app/core/settings.h"
#include "transfer/category_table.h"

namespace cli {
namespace {

// Pairs with the value branch of parse: a name listed here without a branch there reaches the
// logic_error at its end, and a name missing here is reported as an unknown option even if a
// branch exists.
bool takes_value(const std::string& name) {
    for (const char* known : {"--config-dir", "--terminals", "--categories", "--mode", "--key-mode", "--path",
                              "--access-code", "--access-code-file", "--log", "--report", "--parallel",
                              "--watch", "--serve", "--console-account", "--role", "--remove-console-account"})
        if (name == known) return true;
    return false;
}

// Pairs the same way with the flag branch of parse.
bool is_flag(const std::string& name) {
    for (const char* known :
         {"--local", "--quiet", "-q", "--help", "-h", "--version", "--status", "--json", "--dry-run", "--verify",
          "--console-accounts", "--install-change-events", "--remove-change-events"})
        if (name == known) return true;
    return false;
}

// A day at most: a longer period is a schedule, and a timer unit or cron serves it better.
int watch_period(const std::string& value) {
    // used stays 0 when stoi throws (no digits, or out of int range), so the check below refuses
    // the text without a separate error path. Trailing characters leave used short of the size:
    // "30s" gives used 2 of 3 and is refused.
    size_t used = 0;
    int seconds = 0;
    try {
        seconds = std::stoi(value, &used);
    } catch (const std::exception&) {
    }
    // "86400" passes as one day. "0" and "86401" fail the range. "" also fails, because stoi
    // throws and seconds stays 0.
    if (used != value.size() || seconds < 1 || seconds > 86400)
        throw UsageError("--watch takes a period in seconds from 1 to 86400, not '" + value + "'");
    return seconds;
}

}  // namespace

// Empty pieces are dropped, so "1,,3," yields {"1","3"} and "," yields nothing. No whitespace is
// trimmed from the parts.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The words none and all are matched whole before any splitting. Anything else must be a comma
// list of numbers that each appear in the category table. The result is a set, so "3,5,3" yields
// {3,5}.
std::set<int> parse_categories(const std::string& text) {
    const auto& table = transfer::category_table();
    std::set<int> categories;
    if (text == "none") return categories;
    if (text == "all") {
        for (const transfer::CategoryEntry& category : table) categories.insert(category.number);
        return categories;
    }
    // An empty text or a text of commas only splits to no parts and is refused here; it does not
    // mean none.
    std::vector<std::string> parts = split(text);
    if (parts.empty())
        throw UsageError("--categories takes all, none or category numbers, not '" + text + "'");
    for (const std::string& part : parts) {
        size_t used = 0;
        // With used at 0 after a failed stoi, the part fails the used check below whatever number
        // holds.
        int number = -1;
        try {
            number = std::stoi(part, &used);
        } catch (const std::exception&) {
        }
        bool known = false;
        // A linear scan of the table: known turns true on the first matching entry and stays true.
        for (const transfer::CategoryEntry& category : table) known = known || category.number == number;
        if (used != part.size() || !known)
            throw UsageError("--categories: '" + part + "' is not a data category number");
        categories.insert(number);
    }
    return categories;
}

// A later value option overwrites an earlier one (two --terminals keep the last), while a repeated
// flag just sets its field again. Only --dry-run against --verify is checked inside the loop;
// every other combination is checked after it. An empty callback in checks leaves that value
// unchecked.
Options parse(const std::vector<std::string>& arguments, const OptionChecks& checks) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        // Only words starting with "--" are split, at the first '=': "--path=a=b" gives the value
        // "a=b". "-q=1" stays whole, is neither a flag nor a value option, and is refused as
        // unknown.
        if (name.rfind("--", 0) == 0) {
            size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
        }
        // Flags are tested on the name with its '=value' removed, so "--local=yes" is refused as
        // taking no value rather than as unknown.
        if (is_flag(name)) {
            if (value) throw UsageError("option " + name + " takes no value");
            if (name == "--local") {
                options.local = true;
            } else if (name == "--dry-run" || name == "--verify") {
                auto purpose = name == "--verify" ? transfer::RunPurpose::Verify : transfer::RunPurpose::DryRun;
                // Giving the same purpose twice passes; asking for the other one once either is
                // set is refused.
                if (options.purpose != transfer::RunPurpose::Transfer && options.purpose != purpose)
                    throw UsageError("--dry-run and --verify cannot be combined");
                options.purpose = purpose;
            }
            else if (name == "--quiet" || name == "-q")
                options.quiet = true;
            else if (name == "--help" || name == "-h")
                options.help = true;
            else if (name == "--status")
                options.status = true;
            else if (name == "--json")
                options.json = true;
            else if (name == "--console-accounts")
                options.console_accounts = true;
            else if (name == "--install-change-events")
                options.change_events = "install";
            else if (name == "--remove-change-events")
                options.change_events = "remove";
            else if (name == "--version")
                options.version = true;
            else
                throw std::logic_error("option " + name + " is listed but not handled");
            continue;
        }
        // Neither a flag nor a value option. A word starting with '-' is an unknown option;
        // anything else is a stray argument, since no positional arguments are taken.
        if (!takes_value(name)) {
            if (name.rfind("-", 0) == 0) throw UsageError("unknown option " + name);
            throw UsageError("unexpected argument '" + name + "'");
        }
        // Without '=' the next word is the value whatever it looks like: "--path --local" sets the
        // path to "--local", which is then skipped as an option.
        if (!value) {
            if (i + 1 >= arguments.size()) throw UsageError("option " + name + " needs a value");
            value = arguments[++i];
        }
        if (name == "--config-dir")
            options.config_dir = *value;
        else if (name == "--terminals")
            options.terminals = *value;
        else if (name == "--categories")
            options.categories = parse_categories(*value);
        else if (name == "--path")
            options.path = *value;
        else if (name == "--access-code")
            options.access_code = *value;
        else if (name == "--access-code-file")
            options.access_code_file = *value;
        else if (name == "--log")
            options.log_file = *value;
        else if (name == "--report")
            options.report_file = *value;
        else if (name == "--parallel") {
            size_t used = 0;
            int parallel = 0;
            try {
                parallel = std::stoi(*value, &used);
            } catch (const std::exception&) {
            }
            // "4" passes; "0", "4x" and any number above core::kMostParallelTerminals are refused.
            // parallel_given records that the number came from the command line.
            if (used != value->size() || parallel < 1 || parallel > core::kMostParallelTerminals)
                throw UsageError("--parallel takes a number of terminals from 1 to " +
                                 std::to_string(core::kMostParallelTerminals) + ", not '" + *value + "'");
            options.parallel = parallel;
            options.parallel_given = true;
        } else if (name == "--watch") {
            options.watch_seconds = watch_period(*value);
        } else if (name == "--serve") {
            // The address is checked only when a callback is supplied; the message it returns
            // becomes the usage error as it stands.
            if (checks.listen_address_problem)
                if (std::optional<std::string> problem = checks.listen_address_problem(*value))
                    throw UsageError(*problem);
            options.serve = *value;
        } else if (name == "--console-account") {
            options.console_account = *value;
        } else if (name == "--remove-console-account") {
            options.remove_console_account = *value;
        } else if (name == "--role") {
            // Without a role_known callback any role text is stored.
            if (checks.role_known && !checks.role_known(*value))
                throw UsageError("--role takes viewer or operator, not '" + *value + "'");
            options.role = *value;
        }
        else if (name == "--mode") {
            // Only the exact lower-case words are accepted, so "Full" is refused.
            if (*value == "full")
                options.mode = transfer::TransferMode::Full;
            else if (*value == "changes")
                options.mode = transfer::TransferMode::Changes;
            else
                throw UsageError("--mode takes full or changes, not '" + *value + "'");
        } else if (name == "--key-mode") {
            if (*value == "number")
                options.key_mode = transfer::KeyMode::ProductNumber;
            else if (*value == "barcode")
                options.key_mode = transfer::KeyMode::Barcode;
            else if (*value == "both")
                options.key_mode = transfer::KeyMode::Both;
            else
                throw UsageError("--key-mode takes number, barcode or both, not '" + *value + "'");
        } else {
            throw std::logic_error("option " + name + " is listed but not handled");
        }
    }
    // These checks run on the finished options, so the order of the words on the command line
    // never matters. A --terminals given as an empty text is refused here.
    if (options.terminals.empty()) throw UsageError("--terminals takes all, none or machine numbers");
    if (options.json && !options.status) throw UsageError("--json goes with --status");
    // Any watch period counts here, since only whether watch_seconds is set is tested.
    if (options.purpose != transfer::RunPurpose::Transfer && (options.status || options.watch_seconds))
        throw UsageError("--dry-run and --verify are single runs: not with --status or --watch");
    // Each watch turn sends what the queues hold; a full transfer is the scheduled push's job.
    if (options.watch_seconds && options.mode == transfer::TransferMode::Full)
        throw UsageError("--watch runs changes-only turns: not with --mode full");
    // --role and --console-account must come together, in either order.
    if (options.role && !options.console_account) throw UsageError("--role goes with --console-account");
    if (options.console_account && !options.role)
        throw UsageError("--console-account needs --role viewer or --role operator");
    // --serve may go with --watch or alone, never with a status query, a dry run, a verification
    // or local mode.
    if (options.serve && (options.status || options.purpose != transfer::RunPurpose::Transfer || options.local))
        throw UsageError("--serve runs the console (with --watch or alone): not with --status, --dry-run, --verify "
                         "or --local");
    // Both sources at once are refused, so resolve_access_code never has to choose between them.
    if (options.access_code && options.access_code_file)
        throw UsageError("give the access code either with --access-code or with --access-code-file, not both");
    return options;
}

// Built anew at each call. The category lines come from the table, so a category added there shows
// up here with no change to the text.
std::string usage() {
    // Each option on a line of its own, its text indented below it: 80 columns, and help2man makes the manual
    // page's option list from it.
    std::string text =
        "Usage: zendrel-cli [options]\n"
        "Sends master data from the head-office database to the point-of-sale terminals,\n"
        "without a window. Options take their value as --opt VALUE or --opt=VALUE.\n"
        "\n"
        "  --config-dir DIR\n"
        "        folder of zendrel.ini, dbxconnections.ini, mch_no.txt (default:\n"
        "        $ZENDREL_HOME, else /etc/zendrel for the installed program, else the\n"
        "        executable's folder)\n"
        "  --terminals all|none|MCH_NO,...\n"
        "        terminals to send to (default all)\n"
        "  --categories all|none|K,K,...\n"
        "        data categories to send (default all; with --local the local preset,\n"
        "        marked *):\n";
    for (const transfer::CategoryEntry& category : transfer::category_table()) {
        // Numbers of one digit get one extra space so that they line up on the right: 3 follows
        // eleven spaces and 12 follows ten. Local preset entries end in " *", the mark the
        // --categories text refers to.
        std::string number = std::to_string(category.number);
        text += "          " + std::string(number.size() < 2 ? " " : "") + number + "  " + category.caption + " (" +
                category.english + ")" + (category.local_preset ? " *" : "") + "\n";
    }
    text +=
        "  --mode full|changes\n"
        "        transfer mode (default changes)\n"
        "  --key-mode number|barcode|both\n"
        "        how terminal product rows are matched (default both)\n"
        "  --path PATH\n"
        "        terminal database path (default POS_LOC of zendrel.ini)\n"
        "  --access-code CODE\n"
        "        access code for the common parameters (data category 3); other users\n"
        "        can see it in the process list, so prefer the file\n"
        "  --access-code-file FILE\n"
        "        the access code read from FILE, which only its owner may read\n"
        "        (chmod 600); one line end after the code is ignored. Without either,\n"
        "        the systemd credential access-code is used when the service has one\n"
        "        (LoadCredential=access-code:FILE), else no code\n"
        "  --local\n"
        "        local automatic mode: this machine's own terminal (mch_no.txt)\n"
        "  --log FILE\n"
        "        append the dated activity lines and the reasons behind every error to\n"
        "        FILE (created readable by its owner only); a line it cannot take is\n"
        "        said once on standard error and makes status 6\n"
        "  --parallel N\n"
        "        terminals in flight at once, 1 to 256, each on its own connections\n"
        "        (default 1: one after another); the log keeps each terminal's lines\n"
        "        together\n"
        "  --report FILE\n"
        "        write a JSON run report: per terminal its status, duration and per\n"
        "        category its rows or why it was skipped; replaced whole after every\n"
        "        run, a failed start-up included (owner-only; checked before the run)\n"
        "  --watch SECONDS\n"
        "        continuous mode, every 1 to 86400 seconds: stay running; every SECONDS\n"
        "        ask the head office which terminals have queued changes and send them\n"
        "        a changes-only turn, side by side (--parallel, default 20), under the\n"
        "        run lock; a failing terminal is tried again after growing pauses;\n"
        "        --report is rewritten after each turn; not with --mode full; ends on\n"
        "        SIGINT / SIGTERM (130 / 143)\n"
        "  --dry-run\n"
        "        the same run, writing nothing anywhere: per terminal and category the\n"
        "        rows it would write and remove and the queue entries it would consume\n"
        "  --verify\n"
        "        writes nothing; per terminal and category compares the terminal's rows\n"
        "        with what a full transfer would leave there: rows missing, extra,\n"
        "        different and keys held twice, with a few keys of each, or why a table\n"
        "        was not compared\n"
        "  -q, --quiet\n"
        "        no activity lines, progress or summary; problems still go to standard\n"
        "        error\n"
        "  --status\n"
        "        instead of a run: per terminal its last finished turn (when, mode), a\n"
        "        later failure and its reason, and the entries waiting for it in each\n"
        "        change queue; takes no lock, writes nothing (with --terminals,\n"
        "        --local)\n"
        "  --json\n"
        "        with --status: the same as JSON\n"
        "  --serve [ADDR:]PORT\n"
        "        the fleet console in the browser (default address 127.0.0.1), alone or\n"
        "        beside --watch; off loopback only with TLS ([console] of zendrel.ini)\n"
        "  --console-account NAME --role viewer|operator\n"
        "        add a console account or give it a new role and password (read from\n"
        "        standard input)\n"
        "  --remove-console-account NAME\n"
        "        remove a console account\n"
        "  --console-accounts\n"
        "        list the console accounts and their roles\n"
        "  --install-change-events\n"
        "        install triggers on the head office's change queues that post an event,\n"
        "        so that continuous mode starts a turn as soon as a change is queued (the\n"
        "        period stays as a fallback); prints the DDL it runs\n"
        "  --remove-change-events\n"
        "        drop those triggers again\n"
        "  --version\n"
        "        the program's version\n"
        "  -h, --help\n"
        "        this text\n"
        "\n"
        "Activity lines go to standard output; progress (on a terminal), reasons and the\n"
        "closing summary go to standard error.\n"
        "\n"
        "Exit status: 0 every checked terminal finished its turn; 1 a terminal ended with\n"
        "its connection-error line, or the head office was lost; 2 usage or start-up\n"
        "error; 3 another run holds the settings folder's lock; 4 --verify found a\n"
        "terminal out of sync; 5 --verify could not compare something asked for (or\n"
        "warns of rows the till still applies); 6 the run's work is done but lines of\n"
        "its --log file were lost; 130 / 143 stopped by SIGINT / SIGTERM after the\n"
        "current row (the rest stays queued).\n";
    return text;
}

}  // namespace cli
