#include "transfer/run/run.h"
#include "transfer/run/terminal_pool.h"

#include "transfer/machine_number.h"

#include <chrono>
#include <future>

#include "transfer/database/database_error.h"
#include "transfer/schema_upgrade.h"
#include "transfer/shared/clock.h"
#include "transfer/database/printable.h"
#include "transfer/shared/table_models.h"
#include "transfer/run/stop_aware_output.h"

namespace transfer {
namespace {

std::string store_code_of(const std::string& item_text) { return item_text.substr(0, item_text.find(',')); }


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

// A dry run or a verification writes nothing: while it lasts, both connections refuse every change, so whatever
// a category tries is an error and never a write.
class WritesRefused {
public:
    WritesRefused(bool refused, Connection& head_office, Connection& terminal)
        : refused_(refused), head_office_(head_office), terminal_(terminal) {
        head_office_.refuse_writes(refused_);
        terminal_.refuse_writes(refused_);
    }
    ~WritesRefused() {
        head_office_.refuse_writes(false);
        terminal_.refuse_writes(false);
    }
    WritesRefused(const WritesRefused&) = delete;
    WritesRefused& operator=(const WritesRefused&) = delete;

private:
    bool refused_;
    Connection& head_office_;
    Connection& terminal_;
};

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

Transfer::Transfer(Connection& head_office, RunSettings settings, RunOutput& output,
                   const std::vector<TransferStep>& steps)
    : head_office_(head_office), settings_(std::move(settings)), output_(output), steps_(steps) {}

Transfer::~Transfer() = default;

void Transfer::run() {
    output_.log(clock_text() + "..START");
    record_ = {};
    record_.purpose = settings_.purpose;
    record_.started_at = std::chrono::system_clock::now();
    record_.mode = output_.transfer_mode();
    int count = output_.terminal_count();
    // One flag per terminal position, however many terminals the list holds.
    connected_.assign(static_cast<size_t>(count), 0);
    failed_terminals_ = 0;
    finished_terminals_ = 0;
    skipped_terminals_ = 0;
    head_office_lost_ = false;
    interrupted_ = false;
    std::vector<int> checked;
    for (int i = 0; i < count; ++i)
        if (output_.terminal_checked(i)) checked.push_back(i);
    if (settings_.parallel_terminals > 1 && checked.size() > 1)
        run_in_parallel(checked);
    else
        run_in_order(checked);
    // A stop that came while the last terminal was still connecting ends a stopped run too: whoever asked for
    // it (systemctl stop, a shutdown) must not read it as a failure.
    if (stop_requested()) interrupted_ = true;
    record_.ended_at = std::chrono::system_clock::now();
    if (interrupted_) {
        // No completion message and no end of program: whoever asked for the stop ends what is left.
        output_.log(clock_text() + "..INTERRUPTED");
        output_.report_detail("The run was stopped by " + signal_name(stop_ ? stop_->reason() : 0) +
                               " after the current row; what was not sent stays queued for the next run.");
        return;
    }
    if (output_.local_automatic())
        output_.end_program();
    else
        output_.show_completion(worded_for(settings_.purpose, "資料傳送完成...!"));
}

void Transfer::run_in_order(const std::vector<int>& checked) {
    for (int index : checked) {
        // The list is read as the run reaches each terminal: one unchecked meanwhile is passed over.
        if (!output_.terminal_checked(index)) continue;
        if (head_office_lost_ || interrupted_ || stop_requested()) {
            if (stop_requested()) interrupted_ = true;
            count(skipped(index, output_.terminal(index), head_office_.codec()));
            continue;
        }
        Turn turn{output_, head_office_, terminal_, nullptr, {}};
        run_terminal(index, turn);
        count(turn.record);
    }
}

TerminalRecord Transfer::skipped(int index, const TerminalEntry& entry, const TextCodec& codec) {
    TerminalRecord record;
    record.index = index;
    record.address = printable(codec.to_utf8(entry.address));
    record.machine_number = MachineNumber(entry.machine_number, codec).text();
    record.status = TerminalRecord::Status::Skipped;
    return record;
}

void Transfer::count(const TerminalRecord& record) {
    switch (record.status) {
        case TerminalRecord::Status::Finished: ++finished_terminals_; break;
        case TerminalRecord::Status::Failed: ++failed_terminals_; break;
        case TerminalRecord::Status::Interrupted:
        case TerminalRecord::Status::Skipped: ++skipped_terminals_; break;
    }
    record_.terminals.push_back(record);
    output_.terminal_done(record);
}

void Transfer::run_terminal(int index, Turn& turn) {
    RunOutput& out = turn.output;
    TerminalEntry entry = out.terminal(index);
    const TextCodec& codec = turn.head_office.codec();
    std::string address_text = printable(codec.to_utf8(entry.address));
    TerminalRecord& record = turn.record;
    record = skipped(index, entry, codec);
    auto started = std::chrono::steady_clock::now();
    RunProgress* progress = settings_.progress;
    if (progress) progress->turn_started(index, record.address, record.machine_number);
    auto finish = [&](TerminalRecord::Status status) {
        record.status = status;
        record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (progress) progress->turn_ended(index);
    };
    // A verification compares with what a full transfer would leave, whatever mode the output shows.
    StopAwareOutput output(out, stop_,
                             settings_.purpose == RunPurpose::Verify ? std::optional(TransferMode::Full) : std::nullopt);
    const bool writes = settings_.purpose == RunPurpose::Transfer;
    try {
        connected_[static_cast<size_t>(index)] = 0;
        turn.terminal.reset();
        ConnectionSettings connection = settings_.terminal;
        connection.database = entry.address + ":" + out.terminal_database_path();
        connection.one_transaction = true;  // a turn is short: one transaction from its first statement to its end
        if (terminal_pool_) turn.terminal = terminal_pool_->take(connection);
        if (!turn.terminal) turn.terminal = open_terminal(connection, index, out);
        if (stop_requested()) throw RunInterrupted();
        out.turn_progress({TurnProgress::Phase::Sending, index, 0, 0});
        out.log(address_text + " 連線正常...!");
        connected_[static_cast<size_t>(index)] = 1;

        RunContext context{index,    entry.address,    entry.machine_number, store_code_of(entry.item_text),
                           true,     turn.head_office, *turn.terminal,       output,
                           settings_};
        context.shared_reads = turn.shared_reads;
        WritesRefused refused(!writes, turn.head_office, *turn.terminal);
        std::shared_ptr<ModelledTables> model;
        if (writes) {
            upgrade_terminal_schema(context);
        } else {
            model = std::make_shared<ModelledTables>(context);
            context.terminal_tables = model;
        }
        for (const TransferStep& step : steps_) {
            if (stop_requested()) throw RunInterrupted();
            if (step.category != kAlwaysRuns && !out.category_checked(step.category)) continue;
            context.tally = {};
            context.skipped_because.clear();
            context.keys_written.clear();
            if (model) model->begin_category(step.category);
            if (progress) progress->category_started(index, step.category);
            step.transfer(context);
            if (step.category != kAlwaysRuns && !context.skipped_because.empty()) {
                output.report_detail(address_text + ": data category " + std::to_string(step.category) + " (" +
                                     category_caption(step.category) + ") was skipped because " +
                                     printable(context.skipped_because));
            }
            if (settings_.purpose == RunPurpose::Verify)
                model->end_category(category_tables(step.category), context.skipped_because);
            if (step.category != kAlwaysRuns) {
                if (progress) progress->category_ended(index, step.category, context.tally);
                out.category_done(step.category, context.tally);
                record.categories.push_back({step.category, context.tally, context.skipped_because, context.keys_written});
            }
        }
        if (settings_.purpose == RunPurpose::Verify) record.differences = model->differences();
        out.log(address_text + worded_for(settings_.purpose, " 傳送完成...!"));
        out.log(clock_text() + "..END");
        finish(TerminalRecord::Status::Finished);
    } catch (const RunInterrupted&) {
        // Cut short on purpose: not a connection error. Open transactions have rolled back on the way out.
        interrupted_ = true;
        finish(TerminalRecord::Status::Interrupted);
        out.log(address_text + worded_for(settings_.purpose, " 傳送中斷...!"));
    } catch (const std::exception& error) {
        // Whatever stopped this terminal costs this terminal only; the next one still gets its turn.
        finish(TerminalRecord::Status::Failed);
        record.reason = printable(codec.to_utf8(error.what()));
        out.log(address_text + "  Connect Error...!");
        out.report_detail(address_text + ": " + record.reason);
        // Without the head office no later terminal can be fed; worse, each would be emptied before the first
        // head-office read failed. The run ends here, whatever error the loss showed itself as.
        if (!turn.head_office.ping()) {
            head_office_lost_ = true;
            out.report_detail(
                "The head-office database connection was lost (" + printable(turn.head_office.database()) +
                "); the run stopped and the remaining terminals were not touched. Check the "
                "head-office server and run again.");
        }
    }
    // Only an attachment whose turn finished waits for the next one (after a failure nobody knows its state),
    // and only once everything of the turn that refers to it has ended.
    if (terminal_pool_ && record.status == TerminalRecord::Status::Finished)
        terminal_pool_->keep(std::move(turn.terminal));
}

std::unique_ptr<Connection> Transfer::open_terminal(const ConnectionSettings& settings, int index,
                                                    RunOutput& output) {
    // Attached on a helper thread, so that a window keeps repainting, and counts the seconds, while a dead
    // terminal costs its timeout.
    std::future<std::unique_ptr<Connection>> attached =
        std::async(std::launch::async, [settings] { return std::make_unique<Connection>(settings); });
    constexpr auto kSlice = std::chrono::milliseconds(25);
    const auto started = std::chrono::steady_clock::now();
    TurnProgress progress{TurnProgress::Phase::Connecting, index, 0, settings.connect_timeout_seconds};
    output.turn_progress(progress);
    while (attached.wait_for(kSlice) != std::future_status::ready) {
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        if (waited.count() != progress.waited_seconds) {
            progress.waited_seconds = static_cast<int>(waited.count());
            output.turn_progress(progress);
        }
        output.pause(static_cast<int>(kSlice.count()));
    }
    return attached.get();
}

}  // namespace transfer
