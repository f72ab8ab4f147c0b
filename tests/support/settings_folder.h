#pragma once

// A settings folder as the program reads it, for tests that run start-up or zendrel-cli.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_databases.h"

namespace zendrel_test {

/// A throwaway folder named after the running test (removed on destruction), holding a dbxconnections.ini that
/// reaches `head_office` with the test logins (plus `more_connections`, further lines of that file) and a
/// zendrel.ini naming `terminal_path` with a 3 s connect timeout.
class SettingsFolder {
public:
    SettingsFolder(const std::string& prefix, const TestDatabase& head_office, const std::string& terminal_path,
                   const std::string& more_connections = "")
        // The process number keeps apart the folders of test runs from several checkouts on one machine.
        : dir(std::filesystem::temp_directory_path() /
              (prefix + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        write("dbxconnections.ini", "[Kelvra]\r\nDatabase=" + head_office.settings().database +
                                        "\r\nUser_Name=SYSDBA\r\nPassword=" + test_password() +
                                        "\r\n[Terminal]\r\nPassword=" + test_password() + "\r\n" + more_connections);
        write("zendrel.ini", "[default]\r\nPOS_LOC=" + terminal_path + "\r\n[options]\r\nConnectTimeout=3\r\n");
    }
    ~SettingsFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    SettingsFolder(const SettingsFolder&) = delete;
    SettingsFolder& operator=(const SettingsFolder&) = delete;

    /// Writes (or replaces) one file of the folder, byte for byte; dbxconnections.ini readable by its owner
    /// only, as docs/configuration.md asks.
    void write(const std::string& name, const std::string& text) const {
        {
            std::ofstream out(dir / name, std::ios::binary);
            out << text;
        }
        if (name == "dbxconnections.ini")
            std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }

    const std::filesystem::path dir;
};

}  // namespace zendrel_test
