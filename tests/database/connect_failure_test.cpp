// Why a terminal could not be reached, as the operator reads it: each kind of failure gets its own Traditional
// Chinese reason naming the server's address and port, followed by the client's own words.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/silent_listener.h"
#include "tests/support/test_databases.h"
#include "transfer/database/connection.h"

namespace {

using transfer::Connection;
using transfer::DatabaseError;

struct Case {
    const char* name;
    std::string database;
    std::string password;
    std::string reason;       // how the message opens
    std::string client_text;  // what of the client's own words follows it
};

std::string reason_of(const Case& c) {
    transfer::ConnectionSettings settings;
    settings.database = c.database;
    settings.user = "SYSDBA";
    settings.password = c.password;
    settings.connect_timeout_seconds = 2;
    try {
        Connection connection(settings);
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.category(), DatabaseError::Category::ConnectionLost) << error.what();
        return transfer::TextCodec("CP950").to_utf8(error.what());
    }
    ADD_FAILURE() << "connected to " << c.database;
    return {};
}

TEST(ConnectFailure, EachKindHasItsOwnChineseReasonWithAddressAndPort) {
    const std::string server = zendrel_test::server_address(1);
    const std::string password = zendrel_test::test_password();
    zendrel_test::SilentListener silent;
    const Case cases[] = {
        {"refused", "127.0.0.1/3059:POS_LOC", password, "無法連線 127.0.0.1/3059：連線被拒絕",
         "Unable to complete network request to host \"127.0.0.1\""},
        // The client calls a server that never spoke "connection rejected": said, it would contradict the reason.
        {"no answer", silent.database(), password, "無法連線 " + silent.address() + "：2 秒內沒有回應（ConnectTimeout）", ""},
        {"name not found", "nosuchhost.invalid/3051:POS_LOC", password, "無法連線 nosuchhost.invalid/3051：找不到這個主機名稱",
         "Failed to locate host machine"},
        {"wrong password", server + ":POS_LOC", password + "-wrong", "無法登入 " + server + "：使用者名稱或密碼錯誤",
         "Your user name and password are not defined"},
        {"database file missing", server + ":/nonexistent/zendrel/pos.fdb", password,
         "無法開啟 " + server + " 的資料庫：找不到資料庫檔案 /nonexistent/zendrel/pos.fdb",
         "Error while trying to open file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reason = reason_of(c);
        EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
        const size_t lead = reason.find("；原始訊息：");
        if (c.client_text.empty()) {
            EXPECT_EQ(lead, std::string::npos) << reason;
        } else {
            ASSERT_NE(lead, std::string::npos) << reason;
            EXPECT_NE(reason.find(c.client_text, lead), std::string::npos) << reason;
        }
        EXPECT_EQ(reason.find(password + "-wrong"), std::string::npos);
    }
}

TEST(ConnectFailure, AMachineThatDropsConnectionRequestsIsNoAnswerWithoutClientWords) {
    zendrel_test::SilentListener dropping(true);
    const std::string reason = reason_of({"dropped", dropping.database(), zendrel_test::test_password(), {}, {}});
    EXPECT_EQ(reason, "無法連線 " + dropping.address() + "：2 秒內沒有回應（ConnectTimeout）");
}

}  // namespace
