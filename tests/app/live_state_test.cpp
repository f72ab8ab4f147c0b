// What a run under way tells other processes (the console) through its live-state file: the terminals in flight,
// the category each is in and its rows so far; gone when the run ends, ignored when its process died.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include "app/core/live_state.h"

namespace {

class LiveState : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("zendrel-live-" + std::to_string(::getpid()) + "-" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(LiveState, TellsTheTerminalsInFlightWhileTheRunLastsAndNothingAfter) {
    {
        core::LiveStateFile live(dir, "zendrel-cli", "transfer");
        live.turn_started(0, "127.0.0.1/3051", "0001");
        live.turn_started(1, "127.0.0.1/3052", "0002");
        live.category_started(0, 7);
        live.category_ended(0, 0, transfer::RowTally{12, 0, 0, 0, 0});
        live.turn_ended(1);
        // Written within a moment of the last change, however many came before it.
        std::vector<core::LiveRun> runs;
        for (int look = 0; look < 100; ++look) {
            runs = core::read_live_runs(dir);
            if (runs.size() == 1 && runs[0].terminals.size() == 1 && runs[0].terminals[0].rows == 12) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].pid, static_cast<long>(::getpid()));
        EXPECT_EQ(runs[0].purpose, "transfer");
        ASSERT_EQ(runs[0].terminals.size(), 1u);
        EXPECT_EQ(runs[0].terminals[0].machine_number, "0001");
        EXPECT_EQ(runs[0].terminals[0].address, "127.0.0.1/3051");
        EXPECT_EQ(runs[0].terminals[0].category, 7);
        EXPECT_EQ(runs[0].terminals[0].rows, 12);
        // When it entered its step, so that a page can count the seconds a silent till keeps the run waiting.
        EXPECT_EQ(runs[0].terminals[0].step_started.size(), std::string("2026-12-17T14:03:07+08:00").size())
            << runs[0].terminals[0].step_started;
    }
    EXPECT_TRUE(core::read_live_runs(dir).empty());
}

TEST_F(LiveState, AFileLeftByAProcessThatIsGoneIsIgnored) {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::ofstream(dir / ("zendrel-live-" + std::to_string(child) + ".json"))
        << R"({"pid": )" << child << R"(, "program": "zendrel-cli", "purpose": "transfer", "terminals": []})";
    EXPECT_TRUE(core::read_live_runs(dir).empty());
}

}  // namespace
