// The pieces of continuous mode below the command line: the queued terminals with their categories, and the
// retry pauses of a failing terminal.
#include <gtest/gtest.h>

#include "tests/support/test_databases.h"
#include "transfer/watch/queued_changes.h"
#include "transfer/watch/retry_backoff.h"

namespace {

using namespace std::chrono_literals;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

TEST(QueuedChanges, NameEachMachineWithTheCategoriesOfItsNonEmptyQueuesInOneStatement) {
    TestDatabase head_office_db{Template::HeadOffice};
    auto head_office = head_office_db.connect();
    EXPECT_TRUE(transfer::queued_changes(*head_office).empty());

    for (const char* insert : {
             "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0001', 'P1', 'CHANGE')",
             "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0001', 'P2', 'DELETE')",
             "INSERT INTO MEMBER_TEMP (MCH_NO, MEMBER_ID, STATE) VALUES ('0001', 'M1', 'CHANGE')",
             "INSERT INTO PSALE_TEMP (MCH_NO, MASTERBILLID, STATE) VALUES ('0002', 'B1', 'CHANGE')",
             // Left marked by a cycle that was cut off: the next cycle takes it, so it counts.
             "INSERT INTO PTSALE_TEMP (MCH_NO, MASTERBILLID, STATE, TRAN_CODE) VALUES ('0002 ', 'B2', 'DELETE', 'W')",
             "INSERT INTO GSALE_TEMP (MCH_NO, MASTERBILLID, STATE) VALUES ('0003', 'B3', 'CHANGE')",
             // No transfer ever takes it: it must not call for a turn every period.
             "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID) VALUES ('0004', 'P1')",
         })
        head_office->execute(insert);
    EXPECT_EQ(transfer::queued_changes(*head_office),
              (transfer::QueuedChanges{{"0001", {0, 7}}, {"0002", {6, 8}}, {"0003", {12}}}));
}

TEST(RetryBackoff, DoublesThePauseUpToTheCapAndForgetsOnSuccess) {
    transfer::RetryBackoff backoff(2s, 10s);
    const auto start = transfer::RetryBackoff::Clock::now();
    EXPECT_FALSE(backoff.failing(3));
    EXPECT_TRUE(backoff.due(3, start));

    std::vector<long> pauses;
    for (int i = 0; i < 5; ++i) pauses.push_back(backoff.failed(3, start).count());
    EXPECT_EQ(pauses, (std::vector<long>{2, 4, 8, 10, 10}));
    EXPECT_EQ(backoff.failures(3), 5);
    EXPECT_FALSE(backoff.due(3, start + 9s));
    EXPECT_TRUE(backoff.due(3, start + 10s));
    EXPECT_TRUE(backoff.due(4, start));  // another terminal is not held back

    backoff.succeeded(3);
    EXPECT_FALSE(backoff.failing(3));
    EXPECT_EQ(backoff.failed(3, start).count(), 2);
}

}  // namespace
