// What a terminal that goes away looks like to the caller: a connection-category error, never a refusal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <gtest/gtest.h>

#include "tests/support/test_databases.h"
#include "transfer/database/editable_rows.h"

namespace {

using transfer::Connection;
using transfer::DatabaseError;
using transfer::Value;

transfer::ConnectionSettings settings_for(const std::string& database, int timeout_seconds) {
    transfer::ConnectionSettings settings;
    settings.database = database;
    settings.password = zendrel_test::test_password();
    settings.connect_timeout_seconds = timeout_seconds;
    return settings;
}

TEST(ConnectionLoss, NobodyListeningFailsAtOnceAsAConnectionError) {
    try {
        Connection connection(settings_for("127.0.0.1/3099:POS_LOC", 3));
        FAIL() << "connected to a port nobody listens on";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.category(), DatabaseError::Category::ConnectionLost) << error.what();
    }
}

TEST(ConnectionLoss, APeerThatNeverAnswersFailsWithinTheConnectTimeout) {
    // A listening socket that never accepts: the TCP handshake succeeds, the database protocol never does.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::string database = "127.0.0.1/" + std::to_string(ntohs(address.sin_port)) + ":POS_LOC";

    auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(Connection connection(settings_for(database, 2)), DatabaseError);
    auto waited = std::chrono::steady_clock::now() - started;
    ::close(listener);
    // Generous bound: the point is that the attempt ends instead of hanging the run.
    EXPECT_LT(waited, std::chrono::seconds(30));
}

TEST(ConnectionLoss, AServerKilledBetweenTwoAppliesRaisesAConnectionError) {
    // A server of its own, so killing it disturbs no other test.
    zendrel_test::StoppableServer server(3);
    zendrel_test::TestDatabase database(zendrel_test::Template::Empty, 3);
    {
        auto db = database.connect();
        db->execute("CREATE TABLE ITEMS (ID VARCHAR(10))");
        transfer::EditableRows rows = db->open_rows("ITEMS");
        ASSERT_TRUE(rows.append_row({{"ID", Value("one")}}));

        server.kill();

        try {
            (void)rows.append_row({{"ID", Value("two")}});
            FAIL() << "apply on a dead server reported success or refusal";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.category(), DatabaseError::Category::ConnectionLost) << error.what();
        }
        try {
            db->query("SELECT * FROM ITEMS");
            FAIL() << "query on a dead server succeeded";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.category(), DatabaseError::Category::ConnectionLost) << error.what();
        }
    }
}

// The client reports a link broken in the middle of a fetch by a statement used before as a "request
// synchronization error"; the server is gone all the same, and the caller must learn that it is.
TEST(ConnectionLoss, AServerKilledDuringAFetchRaisesAConnectionError) {
    zendrel_test::StoppableServer server(3);
    zendrel_test::TestDatabase database(zendrel_test::Template::Empty, 3);
    {
        auto db = database.connect();
        db->execute("CREATE TABLE ITEMS (ID INTEGER, NAME VARCHAR(100))");
        db->execute(
            "INSERT INTO ITEMS (ID, NAME) SELECT 1, 'a name long enough to make the fetch take a while' "
            "FROM RDB$TYPES A CROSS JOIN RDB$TYPES B");
        // Run once whole first: the loss is reported this way when a statement already used fetches again.
        ASSERT_GT(db->query("SELECT * FROM ITEMS").record_count(), 10000);
        std::thread killer([&server] {
            ::usleep(20000);
            server.kill();
        });
        try {
            db->query("SELECT * FROM ITEMS");
            ADD_FAILURE() << "the whole table was fetched before the server died";
        } catch (const DatabaseError& error) {
            EXPECT_EQ(error.category(), DatabaseError::Category::ConnectionLost) << error.what();
        }
        killer.join();
    }
}

}  // namespace
