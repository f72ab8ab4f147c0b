// Settings files read and written the way Windows profile files are, and the command-line switches.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/console/command_line.h"
#include "app/console/ini_file.h"
#include "app/console/settings.h"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("zendrel-app-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(CommandLine, OnlyTheFirstArgumentChoosesTheModeWhateverItsCase) {
    using app::AutomaticMode;
    struct Case {
        std::vector<std::string> arguments;
        AutomaticMode mode;
    };
    const Case cases[] = {
        {{}, AutomaticMode::Interactive},          {{"a"}, AutomaticMode::Local},
        {{"-a"}, AutomaticMode::Local},            {{"A"}, AutomaticMode::Local},
        {{"as"}, AutomaticMode::AllTerminals},     {{"-AS"}, AutomaticMode::AllTerminals},
        {{"x", "a"}, AutomaticMode::Interactive},  {{"as", "a"}, AutomaticMode::AllTerminals},
        {{"--a"}, AutomaticMode::Interactive},     {{"ask"}, AutomaticMode::Interactive},
    };
    for (const Case& c : cases) EXPECT_EQ(app::automatic_mode_from(c.arguments), c.mode) << ::testing::PrintToString(c.arguments);
}

TEST(IniFile, AFileWrittenByWindowsRoundTripsButForTheEditedValue) {
    TempDir dir;
    const std::string original =
        "; written by the store's IT\r\n"
        "[Other]\r\n"
        "POS_LOC=keep me\r\n"
        "\r\n"
        "[Default]\r\n"
        "; the terminal database\r\n"
        "POS_LOC=C:\\PROG\\DATA\\POS_LOC.GDB\r\n"
        "Extra = value with \\n inside\r\n"
        "\r\n"
        "[options]\r\n"
        "ConnectTimeout=7\r\n";
    write_file(dir.path / "zendrel.ini", original);

    app::AppSettings settings = app::read_app_settings(dir.path);
    EXPECT_EQ(settings.terminal_database_path, "C:\\PROG\\DATA\\POS_LOC.GDB");
    EXPECT_EQ(settings.connect_timeout_seconds, 7);

    app::save_terminal_database_path(dir.path, "D:\\POS\\NEW.GDB");
    std::string expected = original;
    expected.replace(expected.find("POS_LOC=C:\\PROG\\DATA\\POS_LOC.GDB"), std::string("POS_LOC=C:\\PROG\\DATA\\POS_LOC.GDB").size(),
                     "POS_LOC=D:\\POS\\NEW.GDB");
    EXPECT_EQ(read_file(dir.path / "zendrel.ini"), expected);
    EXPECT_EQ(app::read_app_settings(dir.path).terminal_database_path, "D:\\POS\\NEW.GDB");
}

TEST(IniFile, OnePairOfQuotesAroundAValueIsDropped) {
    TempDir dir;
    write_file(dir.path / "zendrel.ini", "[default]\r\nPOS_LOC = \"C:\\PROG\\DATA\\POS LOC.GDB\" \r\n[options]\r\nTextEncoding='BIG5'\r\n");
    app::AppSettings settings = app::read_app_settings(dir.path);
    EXPECT_EQ(settings.terminal_database_path, "C:\\PROG\\DATA\\POS LOC.GDB");
    EXPECT_EQ(settings.text_encoding, "BIG5");
}

TEST(IniFile, MissingFileSectionOrKeyGiveTheDefaultsAndSavingCreatesTheFile) {
    TempDir dir;
    EXPECT_EQ(app::read_app_settings(dir.path).terminal_database_path, "C:\\PROG\\DATA\\POS_LOC.GDB");
    write_file(dir.path / "zendrel.ini", "[default]\nOTHER=1\n");
    EXPECT_EQ(app::read_app_settings(dir.path).terminal_database_path, "C:\\PROG\\DATA\\POS_LOC.GDB");
    app::save_terminal_database_path(dir.path, "/data/pos.fdb");
    EXPECT_EQ(read_file(dir.path / "zendrel.ini"), "[default]\nOTHER=1\nPOS_LOC=/data/pos.fdb\n");

    fs::remove(dir.path / "zendrel.ini");
    app::save_terminal_database_path(dir.path, "x");
    EXPECT_EQ(read_file(dir.path / "zendrel.ini"), "[default]\r\nPOS_LOC=x\r\n");
}

TEST(ConnectionConfig, AMissingFileIsAStartupErrorThatSaysWhatToPutInIt) {
    TempDir dir;
    try {
        app::read_connection_config(dir.path, app::AppSettings{});
        FAIL();
    } catch (const app::StartupError& error) {
        EXPECT_TRUE(error.show_to_user());
        std::string message = error.what();
        EXPECT_NE(message.find("dbxconnections.ini"), std::string::npos) << message;
        EXPECT_NE(message.find("[Kelvra]"), std::string::npos) << message;
    }
}

TEST(ConnectionConfig, MissingKeysTakeTheDocumentedDefaults) {
    TempDir dir;
    write_file(dir.path / "dbxconnections.ini", "[kelvra]\r\ndatabase=10.0.0.5:D:\\HQ\\POSDATA.GDB\r\n");
    app::ConnectionConfig config = app::read_connection_config(dir.path, app::AppSettings{});
    EXPECT_EQ(config.head_office.database, "10.0.0.5:D:\\HQ\\POSDATA.GDB");
    EXPECT_EQ(config.head_office.user, "SYSDBA");
    EXPECT_EQ(config.head_office.role, "RoleName");
    EXPECT_EQ(config.head_office.sql_dialect, 3);
    EXPECT_EQ(config.terminal.user, "SYSDBA");
    EXPECT_FALSE(config.terminal.password.empty());
    EXPECT_EQ(config.access_code, "8097302");
}

}  // namespace
