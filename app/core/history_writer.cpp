/*
 * Moves finished runs into the run history in one of two ways: at once on the caller's thread, or
 * through HistoryWriter's queue, which one worker thread drains in order. Both paths end in
 * write_to_history(), and a failure becomes a message rather than an exception to the caller.
 */
#include "app/core/history_writer.h"

#include <exception>
#include <iostream>
#include <utility>

#include "app/core/run_history.h"
#include "app/core/run_reports.h"

namespace core {

void write_to_history(const std::filesystem::path& state_dir, int keep_days, const HistoryEntry& entry) {
    // Only a transfer changes terminals, so only it appends turns; every purpose records the run
    // itself.
    if (entry.record.purpose == transfer::RunPurpose::Transfer)
        append_to_history(state_dir, entry.record, keep_days);
    append_run(state_dir, entry.facts, entry.record, entry.activity, keep_days);
}

HistoryKeeper history_written_now(std::filesystem::path state_dir, int keep_days, std::string program) {
    return [state_dir = std::move(state_dir), keep_days, program = std::move(program)](HistoryEntry entry) {
        // Only std::exception is caught; it is reported under the program name and the run goes
        // on.
        try {
            write_to_history(state_dir, keep_days, entry);
        } catch (const std::exception& error) {
            std::cerr << program << ": cannot write the run history: " << error.what() << std::endl;
        }
    };
}

// thread_ is declared last, so the worker starts only after write_, problem_, the mutex and the
// queue exist.
HistoryWriter::HistoryWriter(Write write, Problem problem)
    : write_(std::move(write)), problem_(std::move(problem)), thread_([this] { work(); }) {}

HistoryWriter::~HistoryWriter() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void HistoryWriter::append(HistoryEntry entry) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queued_.push_back(std::move(entry));
    }
    wake_.notify_one();
}

void HistoryWriter::work() {
    for (;;) {
        HistoryEntry entry;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return closing_ || !queued_.empty(); });
            // The wait also ends on closing, but entries are still popped until the queue is
            // empty, so the destructor's join waits for every queued entry to be written.
            if (queued_.empty()) return;  // closing, and everything written
            entry = std::move(queued_.front());
            queued_.pop_front();
        }
        try {
            // The entry is written outside the lock, so append() never waits on a slow history
            // file.
            write_(entry);
        } catch (const std::exception& error) {
            problem_(error.what());
        }
    }
}

}  // namespace core
