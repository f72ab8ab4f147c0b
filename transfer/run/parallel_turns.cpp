// Terminal turns side by side: worker threads with their own connections, each terminal's lines written as one
// block in list order by the output's own thread.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "transfer/database/printable.h"
#include "transfer/run/head_office_pool.h"
#include "transfer/run/run.h"
#include "transfer/run/turn_output.h"
#include "transfer/shared/shared_reads.h"

namespace transfer {

void Transfer::run_in_parallel(const std::vector<int>& checked) {
    // Taken here, on the output's thread; the workers read only this.
    const OutputSnapshot snapshot = snapshot_of(output_);
    SharedReads shared_reads;
    struct Slot {
        std::unique_ptr<TurnOutput> output;
        TerminalRecord record;
        bool done = false;  // guarded by `mutex`; the slot's other fields belong to its worker until then
    };
    std::vector<Slot> slots(checked.size());
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<size_t> next{0};
    // Without a pool of the caller's, this run's workers share one that closes its connections as the run ends.
    std::optional<HeadOfficePool> own_pool;
    HeadOfficePool& pool = head_office_pool_ ? *head_office_pool_ : own_pool.emplace(head_office_.settings());

    auto worker = [&] {
        // Goes back to the pool as the worker ends, even after a loss: the pool asks it before handing it out
        // again and replaces a dead one.
        HeadOfficePool::Lease head_office;
        std::unique_ptr<Connection> terminal;
        const TextCodec codec(head_office_.codec().encoding());  // converters are per thread
        for (size_t k = next++; k < checked.size(); k = next++) {
            const TerminalEntry& entry = snapshot.terminals.at(static_cast<size_t>(checked[k]));
            Slot& slot = slots[k];
            slot.output = std::make_unique<TurnOutput>(snapshot);
            if (head_office_lost_ || interrupted_ || stop_requested()) {
                if (stop_requested()) interrupted_ = true;
                slot.record = skipped(checked[k], entry, codec);
            } else {
                try {
                    // Each worker reads the head office on a connection of its own, taken once for all its
                    // terminals.
                    if (!head_office) head_office = pool.take();
                    Turn turn{*slot.output, *head_office, terminal, &shared_reads, {}};
                    run_terminal(checked[k], turn);
                    slot.record = std::move(turn.record);
                } catch (const std::exception& error) {
                    head_office_lost_ = true;
                    slot.record = skipped(checked[k], entry, codec);
                    slot.output->report_detail("The head office could not be reached for " +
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
    size_t worker_count = std::min(checked.size(), static_cast<size_t>(settings_.parallel_terminals));
    for (size_t i = 0; i < worker_count; ++i) workers.emplace_back(worker);

    // Each terminal's lines go into the log as one block, in list order, from this thread alone; the output
    // keeps serving its own events (a window repaints) while the workers run.
    for (Slot& slot : slots) {
        for (;;) {
            std::unique_lock<std::mutex> lock(mutex);
            if (changed.wait_for(lock, std::chrono::milliseconds(20), [&] { return slot.done; })) break;
            lock.unlock();
            output_.pause(0);
        }
        slot.output->replay(output_);
        count(slot.record);
        slot.output.reset();
    }
    for (std::thread& thread : workers) thread.join();
}

}  // namespace transfer
