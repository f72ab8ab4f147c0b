/*
 * Drives a transfer run over the terminals checked in the console. run resets the counters and the
 * run record, then takes the checked terminals either one after another on shared connections or
 * on worker threads. The threaded path needs a parallel setting above 1 and more than one checked
 * terminal; its per-terminal output is buffered and replayed in list order. Each turn opens the
 * terminal, upgrades its schema and runs the step table, and count folds each record into the
 * totals. A stop request or a lost head office turns every later terminal into a skipped record.
 */
#include "transfer/run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "transfer/database/database_error.h"
#include "transfer/schema_upgrade.h"
#include "transfer/shared/clock.h"
#include "transfer/shared/printable.h"
#include "transfer/turn_console.h"

namespace transfer {
namespace {

// The text before the first comma, or the whole text when there is none: "S01,x" gives "S01".
std::string store_code_of(const std::string& item_text) { return item_text.substr(0, item_text.find(',')); }

// Only a DatabaseError of category ConnectionLost counts; any other exception type gives false.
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
        // A 250 ms pause runs as slices of 100, 100 and 50; a pause of zero or less skips the loop
        // and checks once.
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

    // With no stop object this never throws, so the wrapper then only forwards.
    void check() const {
        if (stop_ && stop_->requested()) throw RunInterrupted();
    }
};

// Signals 2 and 15 get their usual names; 0 is what run passes when there is no stop object.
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

// Built on the first call and kept; the always-run step goes right after the category numbered
// kEveryTerminalStepAfter, and is absent if no category has that number.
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
    record_ = {};
    record_.started = today_text() + " " + clock_text();
    int count = console_.terminal_count();
    // One flag per terminal position, however many terminals the list holds.
    connected_.assign(static_cast<size_t>(count), 0);
    // Reset per run, so failed_terminals and head_office_lost describe only the last run.
    failed_terminals_ = 0;
    finished_terminals_ = 0;
    skipped_terminals_ = 0;
    head_office_lost_ = false;
    interrupted_ = false;
    std::vector<int> checked;
    for (int i = 0; i < count; ++i)
        if (console_.terminal_checked(i)) checked.push_back(i);
    // A single checked terminal always runs in order, whatever the parallel setting.
    if (settings_.parallel_terminals > 1 && checked.size() > 1)
        run_in_parallel(checked);
    else
        run_in_order(checked);
    record_.ended = today_text() + " " + clock_text();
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

// Every turn here uses the Transfer's own terminal_ connection, which run_terminal resets at the
// start of each turn.
void Transfer::run_in_order(const std::vector<int>& checked) {
    for (int index : checked) {
        // The list is read as the run reaches each terminal: one unchecked meanwhile is passed over.
        if (!console_.terminal_checked(index)) continue;
        // A stop noticed here marks the run interrupted; terminals passed over are still counted,
        // as skipped.
        if (head_office_lost_ || interrupted_ || stop_requested()) {
            if (stop_requested()) interrupted_ = true;
            count(skipped(index, console_.terminal(index), head_office_.codec()));
            continue;
        }
        Turn turn{console_, head_office_, terminal_, nullptr, {}};
        run_terminal(index, turn);
        count(turn.record);
    }
}

// Workers claim list positions through the atomic counter and each keeps its own head-office and
// terminal connections across the terminals it takes. Their lines go into a TurnConsole per slot.
void Transfer::run_in_parallel(const std::vector<int>& checked) {
    // Taken here, on the console's thread; the workers read only this.
    const ConsoleSnapshot snapshot = snapshot_of(console_);
    SharedReads shared_reads;
    struct Slot {
        std::unique_ptr<TurnConsole> console;
        TerminalRecord record;
        bool done = false;  // guarded by `mutex`; the slot's other fields belong to its worker until then
    };
    std::vector<Slot> slots(checked.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<size_t> next{0};

    auto worker = [&] {
        std::unique_ptr<Connection> head_office;
        std::unique_ptr<Connection> terminal;
        const TextCodec codec(head_office_.codec().encoding());  // converters are per thread
        // next++ hands each position to exactly one worker; a worker stops once it draws a
        // position past the end.
        for (size_t k = next++; k < checked.size(); k = next++) {
            const TerminalEntry& entry = snapshot.terminals.at(static_cast<size_t>(checked[k]));
            Slot& slot = slots[k];
            slot.console = std::make_unique<TurnConsole>(snapshot);
            if (head_office_lost_ || interrupted_ || stop_requested()) {
                if (stop_requested()) interrupted_ = true;
                slot.record = skipped(checked[k], entry, codec);
            } else {
                try {
                    // Each worker reads the head office on a connection of its own.
                    if (!head_office) head_office = std::make_unique<Connection>(head_office_.settings());
                    Turn turn{*slot.console, *head_office, terminal, &shared_reads, {}};
                    run_terminal(checked[k], turn);
                    slot.record = std::move(turn.record);
                } catch (const std::exception& error) {
                    head_office_lost_ = true;
                    slot.record = skipped(checked[k], entry, codec);
                    slot.console->report_detail("The head office could not be reached for " +
                                                slot.record.address + ": " + printable(codec.to_utf8(error.what())));
                }
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                slot.done = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    // Never more workers than terminals: 3 checked with a setting of 8 gives 3 workers.
    size_t worker_count = std::min(checked.size(), static_cast<size_t>(settings_.parallel_terminals));
    for (size_t i = 0; i < worker_count; ++i) workers.emplace_back(worker);

    // Each terminal's lines go into the log as one block, in list order, from this thread alone; the console
    // keeps serving its own events (a window repaints) while the workers run.
    for (Slot& slot : slots) {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            // Slots are awaited in list order, so a fast later terminal is shown only after
            // earlier ones; between 20 ms waits, pause(0) lets the console serve its events.
            if (changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return slot.done; })) break;
            lock.unlock();
            console_.pause(0);
        }
        slot.console->replay(console_);
        count(slot.record);
        // The buffered lines are dropped once they are in the log.
        slot.console.reset();
    }
    // Every slot is done by now, so each worker has left its loop or is about to.
    for (std::thread& thread : workers) thread.join();
}

// Also the starting record of every turn, so address and machine number are filled even when the
// connection fails.
TerminalRecord Transfer::skipped(int index, const TerminalEntry& entry, const TextCodec& codec) {
    TerminalRecord record;
    record.index = index;
    record.address = printable(codec.to_utf8(entry.address));
    record.machine_number = printable(codec.to_utf8(entry.machine_number));
    record.status = TerminalRecord::Status::Skipped;
    return record;
}

// Interrupted and skipped turns share one counter; every record, whatever its status, is appended
// and reported.
void Transfer::count(const TerminalRecord& record) {
    switch (record.status) {
        case TerminalRecord::Status::Finished: ++finished_terminals_; break;
        case TerminalRecord::Status::Failed: ++failed_terminals_; break;
        case TerminalRecord::Status::Interrupted:
        case TerminalRecord::Status::Skipped: ++skipped_terminals_; break;
    }
    record_.terminals.push_back(record);
    console_.terminal_done(record);
}

void Transfer::run_terminal(int index, Turn& turn) {
    Console& out = turn.console;
    TerminalEntry entry = out.terminal(index);
    const TextCodec& codec = turn.head_office.codec();
    std::string address_text = printable(codec.to_utf8(entry.address));
    TerminalRecord& record = turn.record;
    record = skipped(index, entry, codec);
    auto started = std::chrono::steady_clock::now();
    auto finish = [&](TerminalRecord::Status status) {
        record.status = status;
        record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // Categories see the stop-aware wrapper, but the turn's own lines go to out, so the catch
    // handlers below can log without throwing RunInterrupted.
    StopAwareConsole console(out, stop_);
    try {
        // Cleared before connecting, so a turn that fails to connect leaves its terminal marked
        // unconnected.
        connected_[static_cast<size_t>(index)] = 0;
        // The previous turn's terminal connection is closed before the next one opens.
        turn.terminal.reset();
        ConnectionSettings connection = settings_.terminal;
        connection.database = entry.address + ":" + out.terminal_database_path();
        turn.terminal = open_terminal(connection, out);
        // A stop that arrived during the connection wait is honoured before any category runs.
        if (stop_requested()) throw RunInterrupted();
        out.log(address_text + " 連線正常...!");
        connected_[static_cast<size_t>(index)] = 1;

        RunContext context{index,    entry.address,    entry.machine_number, store_code_of(entry.item_text),
                           true,     turn.head_office, *turn.terminal,       console,
                           settings_};
        context.shared_reads = turn.shared_reads;
        upgrade_terminal_schema(context);
        for (const TransferStep& step : steps_) {
            if (stop_requested()) throw RunInterrupted();
            // An always-run step ignores the category checks and is neither tallied nor recorded.
            if (step.category != kAlwaysRuns && !out.category_checked(step.category)) continue;
            // Reset per step, so each category reports only its own counts.
            context.tally = {};
            step.transfer(context);
            if (step.category != kAlwaysRuns) {
                out.category_done(step.category, context.tally);
                record.categories.emplace_back(step.category, context.tally);
            }
        }
        out.log(address_text + " 傳送完成...!");
        out.log(clock_text() + "..END");
        finish(TerminalRecord::Status::Finished);
    } catch (const RunInterrupted&) {
        // Cut short on purpose: not a connection error. Open transactions have rolled back on the way out.
        interrupted_ = true;
        finish(TerminalRecord::Status::Interrupted);
        out.log(address_text + " 傳送中斷...!");
    } catch (const std::exception& error) {
        // Whatever stopped this terminal costs this terminal only; the next one still gets its turn.
        finish(TerminalRecord::Status::Failed);
        record.reason = printable(codec.to_utf8(error.what()));
        out.log(address_text + "  Connect Error...!");
        out.report_detail(address_text + ": " + record.reason);
        // Without the head office no later terminal can be fed; worse, each would be emptied before the first
        // head-office read failed. The run ends here.
        if (is_connection_loss(error) && !turn.head_office.ping()) {
            head_office_lost_ = true;
            out.report_detail(
                "The head-office database connection was lost (" + printable(turn.head_office.database()) +
                "); the run stopped and the remaining terminals were not touched. Check the "
                "head-office server and run again.");
        }
    }
}

// The loop waits in 25 ms slices with a console pause between them; a failure to connect is
// rethrown by get() into run_terminal's catch.
std::unique_ptr<Connection> Transfer::open_terminal(const ConnectionSettings& settings, Console& console) {
    // Attached on a helper thread, so that a window keeps repainting while a dead terminal costs its timeout.
    std::future<std::unique_ptr<Connection>> attached =
        std::async(std::launch::async, [settings] { return std::make_unique<Connection>(settings); });
    constexpr auto kSlice = std::chrono::milliseconds(25);
    while (attached.wait_for(kSlice) != std::future_status::ready)
        console.pause(static_cast<int>(kSlice.count()));
    return attached.get();
}

}  // namespace transfer
