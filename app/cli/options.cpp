#include "app/cli/options.h"

#include <sstream>

#include "app/console/settings.h"
#include "transfer/category_table.h"

namespace cli {
namespace {

bool takes_value(const std::string& name) {
    for (const char* known : {"--config-dir", "--terminals", "--categories", "--mode", "--key-mode", "--path",
                              "--access-code", "--access-code-file", "--log", "--report", "--parallel",
                              "--watch"})
        if (name == known) return true;
    return false;
}

bool is_flag(const std::string& name) {
    for (const char* known :
         {"--local", "--quiet", "-q", "--help", "-h", "--version", "--status", "--json", "--dry-run", "--verify"})
        if (name == known) return true;
    return false;
}

// A day at most: a longer period is a schedule, and a timer unit or cron serves it better.
int watch_period(const std::string& value) {
    size_t used = 0;
    int seconds = 0;
    try {
        seconds = std::stoi(value, &used);
    } catch (const std::exception&) {
    }
    if (used != value.size() || seconds < 1 || seconds > 86400)
        throw UsageError("--watch takes a period in seconds from 1 to 86400, not '" + value + "'");
    return seconds;
}

}  // namespace

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

std::set<int> parse_categories(const std::string& text) {
    const auto& table = transfer::category_table();
    std::set<int> categories;
    if (text == "none") return categories;
    if (text == "all") {
        for (const transfer::CategoryEntry& category : table) categories.insert(category.number);
        return categories;
    }
    std::vector<std::string> parts = split(text);
    if (parts.empty())
        throw UsageError("--categories takes all, none or category numbers, not '" + text + "'");
    for (const std::string& part : parts) {
        size_t used = 0;
        int number = -1;
        try {
            number = std::stoi(part, &used);
        } catch (const std::exception&) {
        }
        bool known = false;
        for (const transfer::CategoryEntry& category : table) known = known || category.number == number;
        if (used != part.size() || !known)
            throw UsageError("--categories: '" + part + "' is not a data category number");
        categories.insert(number);
    }
    return categories;
}

Options parse(const std::vector<std::string>& arguments) {
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> value;
        if (name.rfind("--", 0) == 0) {
            size_t equals = name.find('=');
            if (equals != std::string::npos) {
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            }
        }
        if (is_flag(name)) {
            if (value) throw UsageError("option " + name + " takes no value");
            if (name == "--local") {
                options.local = true;
            } else if (name == "--dry-run" || name == "--verify") {
                auto purpose = name == "--verify" ? transfer::RunPurpose::Verify : transfer::RunPurpose::DryRun;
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
            else
                options.version = true;
            continue;
        }
        if (!takes_value(name)) {
            if (name.rfind("-", 0) == 0) throw UsageError("unknown option " + name);
            throw UsageError("unexpected argument '" + name + "'");
        }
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
            if (used != value->size() || parallel < 1 || parallel > app::kMostParallelTerminals)
                throw UsageError("--parallel takes a number of terminals from 1 to " +
                                 std::to_string(app::kMostParallelTerminals) + ", not '" + *value + "'");
            options.parallel = parallel;
            options.parallel_given = true;
        } else if (name == "--watch") {
            options.watch_seconds = watch_period(*value);
        }
        else if (name == "--mode") {
            if (*value == "full")
                options.mode = transfer::TransferMode::Full;
            else if (*value == "changes")
                options.mode = transfer::TransferMode::Changes;
            else
                throw UsageError("--mode takes full or changes, not '" + *value + "'");
        } else {
            if (*value == "number")
                options.key_mode = transfer::KeyMode::ProductNumber;
            else if (*value == "barcode")
                options.key_mode = transfer::KeyMode::Barcode;
            else if (*value == "both")
                options.key_mode = transfer::KeyMode::Both;
            else
                throw UsageError("--key-mode takes number, barcode or both, not '" + *value + "'");
        }
    }
    if (options.terminals.empty()) throw UsageError("--terminals takes all, none or machine numbers");
    if (options.json && !options.status) throw UsageError("--json goes with --status");
    if (options.purpose != transfer::RunPurpose::Transfer && (options.status || options.watch_seconds))
        throw UsageError("--dry-run and --verify are single runs: not with --status or --watch");
    // Each watch turn sends what the queues hold; a full transfer is the scheduled push's job.
    if (options.watch_seconds && options.mode == transfer::TransferMode::Full)
        throw UsageError("--watch runs changes-only turns: not with --mode full");
    if (options.access_code && options.access_code_file)
        throw UsageError("give the access code either with --access-code or with --access-code-file, not both");
    return options;
}

std::string usage() {
    std::string text =
        "Usage: zendrel-cli [options]\n"
        "Sends master data from the head-office database to the point-of-sale terminals, without a window.\n"
        "Options take their value as --opt VALUE or --opt=VALUE.\n"
        "  --config-dir DIR                 folder of zendrel.ini, dbxconnections.ini, mch_no.txt\n"
        "                                   (default: $ZENDREL_HOME, else the executable's folder)\n"
        "  --terminals all|none|MCH_NO,...  terminals to send to (default all)\n"
        "  --categories all|none|K,K,...    data categories to send (default all; with --local the local\n"
        "                                   preset, marked *):\n";
    for (const transfer::CategoryEntry& category : transfer::category_table()) {
        std::string number = std::to_string(category.number);
        text += "                                     " + std::string(number.size() < 2 ? " " : "") + number +
                "  " + category.caption + (category.local_preset ? " *" : "") + "\n";
    }
    text +=
        "  --mode full|changes              transfer mode (default changes)\n"
        "  --key-mode number|barcode|both   how terminal product rows are matched (default both)\n"
        "  --path PATH                      terminal database path (default POS_LOC of zendrel.ini)\n"
        "  --access-code CODE               access code for the common parameters (data category 3); other\n"
        "                                   users can see it in the process list, so prefer the file\n"
        "  --access-code-file FILE          the access code read from FILE, which only its owner may read\n"
        "                                   (chmod 600); one line end after the code is ignored. Without\n"
        "                                   either, the systemd credential access-code is used when the\n"
        "                                   service has one (LoadCredential=access-code:FILE), else no code\n"
        "  --local                          local automatic mode: this machine's own terminal (mch_no.txt)\n"
        "  --log FILE                       append the dated activity lines and the reasons behind every\n"
        "                                   error to FILE (created readable by its owner only)\n"
        "  --parallel N                     terminals in flight at once, each on its own connections (default 1:\n"
        "                                   one after another); the log keeps each terminal's lines together\n"
        "  --report FILE                    write a JSON run report: per terminal its status, duration and per\n"
        "                                   category its rows or why it was skipped; replaced whole after every\n"
        "                                   run, a failed start-up included (owner-only; checked before the run)\n"
        "  --watch SECONDS                  continuous mode: stay running; every SECONDS ask the head office which\n"
        "                                   terminals have queued changes and send them a changes-only turn,\n"
        "                                   side by side (--parallel, default 20), under the run lock; a failing\n"
        "                                   terminal is tried again after growing pauses; --report is rewritten\n"
        "                                   after each turn; not with --mode full; ends on SIGINT / SIGTERM\n"
        "                                   (130 / 143)\n"
        "  --dry-run                        the same run, writing nothing anywhere: per terminal and category\n"
        "                                   the rows it would write and remove and the queue entries it would\n"
        "                                   consume\n"
        "  --verify                         writes nothing; per terminal and category compares the terminal's\n"
        "                                   rows with what a full transfer would leave there: rows missing,\n"
        "                                   extra and different, with a few keys of each\n"
        "  -q, --quiet                      no activity lines, progress or summary; problems still go to\n"
        "                                   standard error\n"
        "  --status                         instead of a run: per terminal its last finished turn (when, mode),\n"
        "                                   a later failure and its reason, and the entries waiting for it in\n"
        "                                   each change queue; takes no lock, writes nothing (with --terminals,\n"
        "                                   --local)\n"
        "  --json                           with --status: the same as JSON\n"
        "  --version                        the program's version\n"
        "  -h, --help                       this text\n"
        "Activity lines go to standard output; progress (on a terminal), reasons and the closing summary go "
        "to\n"
        "standard error.\n"
        "Exit status: 0 every checked terminal finished its turn; 1 a terminal ended with its "
        "connection-error\n"
        "line, or the head office was lost; 2 usage or start-up error; 3 another run holds the settings\n"
        "folder's lock; 4 --verify found a terminal out of sync; 130 / 143 stopped by SIGINT / SIGTERM after\n"
        "the current row (the rest stays queued).\n";
    return text;
}

}  // namespace cli
