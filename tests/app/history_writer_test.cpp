// The run history is written on a thread of its own: handing a record over never waits for the file, records
// go in in the order given, one that fails costs its own line only, and nothing queued is lost at the end.
#include "app/core/history_writer.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

transfer::RunRecord record_of(const std::string& machine) {
    transfer::RunRecord record;
    transfer::TerminalRecord terminal;
    terminal.machine_number = machine;
    record.terminals.push_back(terminal);
    return record;
}

TEST(HistoryWriter, HandsRecordsOverWithoutWaitingAndWritesEachInOrderBeforeItEnds) {
    std::promise<void> file_free;
    std::shared_future<void> free = file_free.get_future().share();
    std::vector<std::string> written;  // by the writer's thread; read once it has ended
    std::vector<std::string> problems;
    {
        core::HistoryWriter writer(
            [&](const core::HistoryEntry& entry) {
                free.wait();  // the history held by another process
                const std::string& machine = entry.record.terminals.at(0).machine_number;
                if (machine == "0002") throw std::runtime_error("database is locked");
                written.push_back(machine);
            },
            [&](const std::string& reason) { problems.push_back(reason); });
        // Each returns at once although the file is held: were one to wait, this test would never go on.
        for (const char* machine : {"0001", "0002", "0003"}) writer.append({{}, record_of(machine), {}});
        file_free.set_value();
    }
    EXPECT_EQ(written, (std::vector<std::string>{"0001", "0003"}));
    EXPECT_EQ(problems, (std::vector<std::string>{"database is locked"}));
}

}  // namespace
