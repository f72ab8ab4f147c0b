#include "transfer/run.h"

#include <chrono>
#include <future>

#include "transfer/database/database_error.h"
#include "transfer/schema_upgrade.h"
#include "transfer/shared/clock.h"
#include "transfer/shared/printable.h"

namespace transfer {
namespace {

std::string store_code_of(const std::string& item_text) { return item_text.substr(0, item_text.find(',')); }

bool is_connection_loss(const std::exception& error) {
    auto* database_error = dynamic_cast<const DatabaseError*>(&error);
    return database_error && database_error->category() == DatabaseError::Category::ConnectionLost;
}

// What categories see as the console during a turn: everything passes through, and once a stop is requested
// the next log line, gauge step or pause raises RunInterrupted, so the turn ends after the current row.
class StopAwareConsole : public Console {
  public:
    StopAwareConsole(Console& console, const StopRequest* stop) : console_(console), stop_(stop) {}

    int terminal_count() const override { return console_.terminal_count(); }
    TerminalEntry terminal(int index) const override { return console_.terminal(index); }
    bool terminal_checked(int index) const override { return console_.terminal_checked(index); }
    bool category_checked(int category) const override { return console_.category_checked(category); }
    TransferMode transfer_mode() const override { return console_.transfer_mode(); }
    KeyMode key_mode() const override { return console_.key_mode(); }
    std::string terminal_database_path() const override { return console_.terminal_database_path(); }
    std::string access_code() const override { return console_.access_code(); }
    bool local_automatic() const override { return console_.local_automatic(); }
    void log(const std::string& line) override {
        check();
        console_.log(line);
    }
    void set_progress_maximum(int maximum) override {
        check();
        console_.set_progress_maximum(maximum);
    }
    void set_progress(int value) override {
        check();
        console_.set_progress(value);
    }
    void show_completion(const std::string& text) override { console_.show_completion(text); }
    void end_program() override { console_.end_program(); }
    void report_detail(const std::string& line) override { console_.report_detail(line); }
    void pause(int milliseconds) override {
        // In slices, so that a stop does not wait for the whole pause.
        constexpr int kSliceMs = 100;
        for (int left = milliseconds; left > 0; left -= kSliceMs) {
            check();
            console_.pause(std::min(left, kSliceMs));
        }
        check();
    }
    void category_done(int category, const RowTally& tally) override {
        console_.category_done(category, tally);
    }

  private:
    Console& console_;
    const StopRequest* stop_;

    void check() const {
        if (stop_ && stop_->requested()) throw RunInterrupted();
    }
};

std::string signal_name(int signal_number) {
    switch (signal_number) {
        case 2:
            return "SIGINT";
        case 15:
            return "SIGTERM";
        case 0:
            return "a stop request";
        default:
            return "signal " + std::to_string(signal_number);
    }
}

}  // namespace

const std::vector<TransferStep>& transfer_steps() {
    static const std::vector<TransferStep> steps = [] {
        std::vector<TransferStep> made;
        for (const CategoryEntry& category : category_table()) {
            made.push_back({category.number, category.transfer});
            if (category.number == kEveryTerminalStepAfter)
                made.push_back({kAlwaysRuns, every_terminal_step()});
        }
        return made;
    }();
    return steps;
}

Transfer::Transfer(Connection& head_office, RunSettings settings, Console& console,
                   const std::vector<TransferStep>& steps)
    : head_office_(head_office), settings_(std::move(settings)), console_(console), steps_(steps) {}

Transfer::~Transfer() = default;

void Transfer::run() {
    console_.log(clock_text() + "..START");
    int count = console_.terminal_count();
    // One flag per terminal position, however many terminals the list holds.
    connected_.assign(static_cast<size_t>(count), false);
    failed_terminals_ = 0;
    finished_terminals_ = 0;
    skipped_terminals_ = 0;
    head_office_lost_ = false;
    interrupted_ = false;
    for (int i = 0; i < count; ++i) {
        if (!console_.terminal_checked(i)) continue;
        if (head_office_lost_ || interrupted_ || stop_requested()) {
            interrupted_ = interrupted_ || stop_requested();
            ++skipped_terminals_;
            continue;
        }
        run_terminal(i);
    }
    if (interrupted_) {
        // No completion message and no end of program: whoever asked for the stop ends what is left.
        console_.log(clock_text() + "..INTERRUPTED");
        console_.report_detail("The run was stopped by " + signal_name(stop_ ? stop_->reason() : 0) +
                               " after the current row; what was not sent stays queued for the next run.");
        return;
    }
    if (console_.local_automatic())
        console_.end_program();
    else
        console_.show_completion("資料傳送完成...!");
}

void Transfer::run_terminal(int index) {
    TerminalEntry entry = console_.terminal(index);
    const TextCodec& codec = head_office_.codec();
    std::string address_text = printable(codec.to_utf8(entry.address));
    StopAwareConsole console(console_, stop_);
    try {
        connected_[static_cast<size_t>(index)] = false;
        terminal_.reset();
        ConnectionSettings connection = settings_.terminal;
        connection.database = entry.address + ":" + console_.terminal_database_path();
        terminal_ = open_terminal(connection);
        if (stop_requested()) throw RunInterrupted();
        console_.log(address_text + " 連線正常...!");
        connected_[static_cast<size_t>(index)] = true;

        RunContext context{index,    entry.address, entry.machine_number, store_code_of(entry.item_text),
                           true,     head_office_,  *terminal_,           console,
                           settings_};
        upgrade_terminal_schema(context);
        for (const TransferStep& step : steps_) {
            if (stop_requested()) throw RunInterrupted();
            if (step.category != kAlwaysRuns && !console_.category_checked(step.category)) continue;
            context.tally = {};
            step.transfer(context);
            if (step.category != kAlwaysRuns) console_.category_done(step.category, context.tally);
        }
        console_.log(address_text + " 傳送完成...!");
        console_.log(clock_text() + "..END");
        ++finished_terminals_;
    } catch (const RunInterrupted&) {
        // Cut short on purpose: not a connection error. Open transactions have rolled back on the way out.
        interrupted_ = true;
        ++skipped_terminals_;
        console_.log(address_text + " 傳送中斷...!");
    } catch (const std::exception& error) {
        // Whatever stopped this terminal costs this terminal only; the next one still gets its turn.
        ++failed_terminals_;
        console_.log(address_text + "  Connect Error...!");
        console_.report_detail(address_text + ": " + printable(codec.to_utf8(error.what())));
        // Without the head office no later terminal can be fed; worse, each would be emptied before the first
        // head-office read failed. The run ends here.
        if (is_connection_loss(error) && !head_office_.ping()) {
            head_office_lost_ = true;
            console_.report_detail(
                "The head-office database connection was lost (" + printable(head_office_.database()) +
                "); the run stopped and the remaining terminals were not touched. Check the "
                "head-office server and run again.");
        }
    }
}

std::unique_ptr<Connection> Transfer::open_terminal(const ConnectionSettings& settings) {
    // Attached on a helper thread, so that a window keeps repainting while a dead terminal costs its timeout.
    std::future<std::unique_ptr<Connection>> attached =
        std::async(std::launch::async, [settings] { return std::make_unique<Connection>(settings); });
    constexpr auto kSlice = std::chrono::milliseconds(25);
    while (attached.wait_for(kSlice) != std::future_status::ready)
        console_.pause(static_cast<int>(kSlice.count()));
    return attached.get();
}

}  // namespace transfer
