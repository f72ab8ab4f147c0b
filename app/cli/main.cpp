// zendrel-cli: the same start-up and one transfer run, without a window. Log lines go to standard output as
// they are written; problems that need a person go to standard error.
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/console/startup.h"
#include "transfer/run.h"

namespace {

constexpr int kExitUsage = 2;

const char* kUsage =
    "Usage: zendrel-cli [options]\n"
    "  --config-dir DIR                 folder of zendrel.ini, dbxconnections.ini, mch_no.txt\n"
    "                                   (default: $ZENDREL_HOME, else the executable's folder)\n"
    "  --terminals all|none|MCH_NO,...  terminals to send to (default all)\n"
    "  --categories all|none|0,5,...    data categories 0-14 (default all; with --local the local preset)\n"
    "  --mode full|changes              transfer mode (default changes)\n"
    "  --key-mode number|barcode|both   how terminal product rows are matched (default both)\n"
    "  --path PATH                      terminal database path (default POS_LOC of zendrel.ini)\n"
    "  --access-code CODE               access code for the common parameters (default empty)\n"
    "  --local                          local automatic mode: this machine's own terminal (mch_no.txt)\n"
    "  --help                           this text\n"
    "Exit status: 0 every checked terminal finished, 1 a terminal failed, 2 usage or start-up error.\n";

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::optional<std::string> config_dir;
    std::string terminals = "all";
    std::optional<std::string> categories;
    transfer::TransferMode mode = transfer::TransferMode::Changes;
    transfer::KeyMode key_mode = transfer::KeyMode::Both;
    std::optional<std::string> path;
    std::string access_code;
    bool local = false;
    bool help = false;
};

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError("option " + arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") options.help = true;
        else if (arg == "--config-dir") options.config_dir = value();
        else if (arg == "--terminals") options.terminals = value();
        else if (arg == "--categories") options.categories = value();
        else if (arg == "--mode") {
            std::string mode = value();
            if (mode == "full") options.mode = transfer::TransferMode::Full;
            else if (mode == "changes") options.mode = transfer::TransferMode::Changes;
            else throw UsageError("--mode takes full or changes, not " + mode);
        } else if (arg == "--key-mode") {
            std::string mode = value();
            if (mode == "number") options.key_mode = transfer::KeyMode::ProductNumber;
            else if (mode == "barcode") options.key_mode = transfer::KeyMode::Barcode;
            else if (mode == "both") options.key_mode = transfer::KeyMode::Both;
            else throw UsageError("--key-mode takes number, barcode or both, not " + mode);
        } else if (arg == "--path") options.path = value();
        else if (arg == "--access-code") options.access_code = value();
        else if (arg == "--local") options.local = true;
        else throw UsageError("unknown option " + arg);
    }
    return options;
}

std::set<int> parse_categories(const std::string& text) {
    std::set<int> categories;
    if (text == "none") return categories;
    if (text == "all") {
        for (int k = 0; k < transfer::kCategoryCount; ++k) categories.insert(k);
        return categories;
    }
    for (const std::string& part : split(text)) {
        size_t used = 0;
        int k = -1;
        try {
            k = std::stoi(part, &used);
        } catch (const std::exception&) {
        }
        if (used != part.size() || k < 0 || k >= transfer::kCategoryCount)
            throw UsageError("--categories takes all, none or numbers 0-14, not " + part);
        categories.insert(k);
    }
    return categories;
}

/// The headless console: options fixed at start, log lines straight to standard output.
class CliConsole : public transfer::Console {
public:
    CliConsole(std::vector<transfer::TerminalEntry> terminals, std::set<int> checked_terminals,
               std::set<int> checked_categories, const Options& options, std::string path, bool local)
        : terminals_(std::move(terminals)),
          checked_terminals_(std::move(checked_terminals)),
          checked_categories_(std::move(checked_categories)),
          options_(options),
          path_(std::move(path)),
          local_(local) {}

    int terminal_count() const override { return static_cast<int>(terminals_.size()); }
    transfer::TerminalEntry terminal(int index) const override { return terminals_.at(static_cast<size_t>(index)); }
    bool terminal_checked(int index) const override { return checked_terminals_.count(index) > 0; }
    bool category_checked(int category) const override { return checked_categories_.count(category) > 0; }
    transfer::TransferMode transfer_mode() const override { return options_.mode; }
    transfer::KeyMode key_mode() const override { return options_.key_mode; }
    std::string terminal_database_path() const override { return path_; }
    std::string access_code() const override { return options_.access_code; }
    bool local_automatic() const override { return local_; }
    void log(const std::string& line) override { std::cout << line << std::endl; }
    void set_progress_maximum(int) override {}
    void set_progress(int) override {}
    void show_completion(const std::string& text) override { std::cout << text << std::endl; }
    void end_program() override {}
    void report_detail(const std::string& line) override { std::cerr << line << std::endl; }

private:
    std::vector<transfer::TerminalEntry> terminals_;
    std::set<int> checked_terminals_;
    std::set<int> checked_categories_;
    const Options& options_;
    std::string path_;
    bool local_;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::set<int> categories;
    try {
        options = parse(argc, argv);
        if (options.help) {
            std::cout << kUsage;
            return 0;
        }
        app::AutomaticMode mode = options.local ? app::AutomaticMode::Local : app::AutomaticMode::Interactive;
        if (options.categories) {
            categories = parse_categories(*options.categories);
        } else if (options.local) {
            for (int k : app::preset_categories(mode)) categories.insert(k);
        } else {
            categories = parse_categories("all");
        }
        std::filesystem::path config_dir = options.config_dir ? std::filesystem::path(*options.config_dir)
                                                              : app::default_config_dir(argv[0]);
        app::Session session = app::start_session(config_dir, mode);

        std::set<int> checked_terminals;
        if (options.terminals == "all") {
            for (size_t i = 0; i < session.terminals.size(); ++i) checked_terminals.insert(static_cast<int>(i));
        } else if (options.terminals != "none") {
            for (const std::string& wanted : split(options.terminals)) {
                bool found = false;
                for (size_t i = 0; i < session.terminals.size(); ++i) {
                    if (session.terminals[i].machine_number == wanted) {
                        checked_terminals.insert(static_cast<int>(i));
                        found = true;
                    }
                }
                if (!found) throw UsageError("no terminal with machine number " + wanted + " in MCH_ITEM");
            }
        }
        std::string path = options.path ? *options.path : session.settings.terminal_database_path;
        CliConsole console(session.terminals, checked_terminals, categories, options, path, options.local);
        transfer::Transfer transfer(*session.head_office, app::run_settings(session.settings, session.connections),
                                    console);
        transfer.run();
        return transfer.failed_terminals() > 0 ? 1 : 0;
    } catch (const UsageError& error) {
        std::cerr << "zendrel-cli: " << error.what() << "\n" << kUsage;
        return kExitUsage;
    } catch (const app::StartupError& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "zendrel-cli: " << error.what() << std::endl;
        return kExitUsage;
    }
}
