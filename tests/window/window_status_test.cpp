// The window's status list before a run: each terminal's last finished turn (from the run history the
// window's own runs write) and the change-queue entries waiting for it.

#include <QLabel>
#include <QListWidget>
#include <QRegularExpression>
#include <QtTest>

#include "app/core/run_history.h"
#include "tests/window/window_fixture.h"

using window_test::TestBed;
using window_test::unreachable_address;

class WindowStatusTest : public QObject {
    Q_OBJECT

  private slots:
    void showsLastFinishedTurnAndBacklogAtStartUpFromTheWindowsOwnHistory() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        bed.add_machine("S02", unreachable_address(), "0002");
        {
            auto head_office = bed.head_office.connect();
            for (const char* key : {"P1", "P2"})
                head_office->execute(
                    "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0002', :KEY, 'UPDATE')",
                    {{"KEY", std::string(key)}});
            head_office->execute(
                "INSERT INTO MEMBER_TEMP (MCH_NO, MEMBER_ID, STATE) VALUES ('0002', 'M1', 'DELETE')");
        }

        // Never run: no finished turn, but the backlog already shows, its queues named by what they send.
        auto first = bed.window();
        QCOMPARE(first->StatusList->count(), 2);
        QCOMPARE(first->StatusList->item(0)->text(), QStringLiteral("0001 從未傳送 待0"));
        QCOMPARE(first->StatusList->item(1)->text(), QStringLiteral("0002 從未傳送 待3"));
        QVERIFY2(first->StatusList->item(1)->toolTip().contains(QStringLiteral("待傳送共 3 筆：商品資料 2、會員資料 1")),
                 qPrintable(first->StatusList->item(1)->toolTip()));
        QVERIFY(first->StatusList->item(1)->icon().isNull());
        // The header says what the rows mean.
        QVERIFY(!first->StatusHeader->isHidden());
        QVERIFY(first->StatusHeader->text().contains(QStringLiteral("待N")));
        QVERIFY(first->StatusHeader->geometry().bottom() < first->StatusList->geometry().top());

        // A run from the window: the first terminal finishes, the second cannot be reached.
        first->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        first->bsSkinCheckListBox1->item(1)->setCheckState(Qt::Checked);
        first->startTransfer();
        QCOMPARE(first->StatusList->item(0)->text(),
                 QStringLiteral("0001 完成 0 筆"));  // the run's own rows now
        first.reset();

        std::map<std::string, core::TerminalHistory> history = core::read_terminal_history(bed.config_dir());
        QVERIFY(history["0001"].last_finished.has_value());
        QCOMPARE(history["0001"].last_finished->mode, std::string("changes"));
        QVERIFY(history["0002"].last_failure.has_value());
        QVERIFY(!history["0002"].last_finished.has_value());

        // The next start shows where each terminal stands; a row's date and time stay on one line (a no-break
        // space between them).
        auto second = bed.window();
        QCOMPARE(second->StatusList->count(), 2);
        const QString finished = second->StatusList->item(0)->text();
        QVERIFY2(QRegularExpression(QStringLiteral("^0001 完成 \\d\\d/\\d\\d\\x{00A0}\\d\\d:\\d\\d 待0$"))
                     .match(finished)
                     .hasMatch(),
                 qPrintable(finished));
        QVERIFY(second->StatusList->item(0)->toolTip().contains(QStringLiteral("上次完成")));
        QVERIFY(second->StatusList->item(0)->toolTip().contains(QStringLiteral("異動傳送")));
        QVERIFY(!second->StatusList->item(0)->toolTip().contains(QStringLiteral("上次失敗")));
        // The terminal whose last turn failed reads apart from one never fed: marked as a failure, with its
        // reason on the row itself.
        const QStringList failedRow = second->StatusList->item(1)->text().split(QLatin1Char('\n'));
        QVERIFY2(failedRow.size() == 2 &&
                     QRegularExpression(QStringLiteral("^0002 失敗 \\d\\d/\\d\\d\\x{00A0}\\d\\d:\\d\\d 待3$"))
                         .match(failedRow[0])
                         .hasMatch() &&
                     failedRow[1].startsWith(QStringLiteral("無法連線 127.0.0.1/3059：連線被拒絕")),
                 qPrintable(second->StatusList->item(1)->text()));
        QVERIFY(!second->StatusList->item(1)->icon().isNull());
        QVERIFY(second->StatusList->item(1)->font().bold());
        QVERIFY(second->StatusList->item(0)->icon().isNull());
        const QString failed = second->StatusList->item(1)->toolTip();
        QVERIFY2(
            failed.contains(QStringLiteral("上次失敗")) && failed.contains(QStringLiteral("127.0.0.1/3059")),
            qPrintable(failed));
        QVERIFY(!failed.contains(QString::fromStdString(zendrel_test::test_password())));
        // The tooltip stays a readable column however long the reason.
        for (const QString& line : failed.split(QLatin1Char('\n'))) QVERIFY2(line.size() <= 48, qPrintable(line));
    }
};

QTEST_MAIN(WindowStatusTest)
#include "window_status_test.moc"
