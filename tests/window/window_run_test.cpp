// Runs started from the window against the real test servers: what the log shows and in which order, the
// automatic modes, and that the operator cannot act on the window while a run is under way although the
// window keeps being served.

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <set>

#include "tests/window/window_fixture.h"

using window_test::log_lines;
using window_test::TestBed;
using window_test::unreachable_address;

namespace {

const QRegularExpression kStartLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\.START$"));
const QRegularExpression kEndLine(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\.END$"));

}  // namespace

class WindowRunTest : public QObject {
    Q_OBJECT

private slots:
    void runLinesAppearInOrder() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        bed.add_machine("S02", unreachable_address(), "0002");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        form->bsSkinCheckListBox1->item(1)->setCheckState(Qt::Checked);

        QTest::mouseClick(form->bsSkinButton1, Qt::LeftButton);

        QStringList lines = log_lines(*form);
        QVERIFY2(lines.size() >= 5, qPrintable(lines.join('\n')));
        QVERIFY(kStartLine.match(lines[0]).hasMatch());
        QCOMPARE(lines[1], QStringLiteral("127.0.0.1/3051 連線正常...!"));
        QCOMPARE(lines[lines.size() - 3], QStringLiteral("127.0.0.1/3051 傳送完成...!"));
        QVERIFY2(kEndLine.match(lines[lines.size() - 2]).hasMatch(), qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(), QStringLiteral("127.0.0.1/3059  Connect Error...!"));
        QCOMPARE(bed.completions, std::vector<QString>{QStringLiteral("資料傳送完成...!")});
        QCOMPARE(bed.program_ends, 0);
        QVERIFY(!form->isRunning());
        QVERIFY(form->isVisible());
        // The status list beside the log: one row per terminal, in list order, its count labelled; a failed
        // terminal stands out (red, bold, an icon) with its reason on the lines below, the whole story in the
        // tooltip.
        QCOMPARE(form->StatusList->count(), 2);
        QListWidgetItem* finished = form->StatusList->item(0);
        QListWidgetItem* failed = form->StatusList->item(1);
        QCOMPARE(finished->text(), QStringLiteral("0001 完成 0 筆"));
        QVERIFY(finished->icon().isNull());
        QVERIFY(!finished->font().bold());
        const QStringList failedLines = failed->text().split(QLatin1Char('\n'));
        QCOMPARE(failedLines.first(), QStringLiteral("0002 失敗 0 筆"));
        QVERIFY2(failedLines.size() == 2 &&
                     failedLines[1].startsWith(QStringLiteral("無法連線 127.0.0.1/3059：連線被拒絕")),
                 qPrintable(failed->text()));
        QVERIFY(!failed->icon().isNull());
        QVERIFY(failed->font().bold());
        QCOMPARE(failed->foreground().color(), QColor(0xC0, 0x00, 0x00));
        QVERIFY(failed->foreground().color() != finished->foreground().color());
        // The reason is drawn, wrapped, not cut to the row's first line.
        QVERIFY(form->StatusList->wordWrap());
        QVERIFY(form->StatusList->visualItemRect(failed).height() >= 2 * form->StatusList->fontMetrics().height());
        QVERIFY(failed->toolTip().contains(QStringLiteral("127.0.0.1/3059")));

        // A second run appends to the same log.
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Unchecked);
        QTest::mouseClick(form->bsSkinButton1, Qt::LeftButton);
        QStringList after = log_lines(*form);
        QCOMPARE(after.mid(0, lines.size()), lines);
        QCOMPARE(after.size(), lines.size() + 2);
        QVERIFY(kStartLine.match(after[lines.size()]).hasMatch());
        QCOMPARE(after.last(), QStringLiteral("127.0.0.1/3059  Connect Error...!"));
        QCOMPARE(bed.completions.size(), size_t(2));
    }

    void noTerminalCheckedWritesOnlyTheStartLine() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        auto form = bed.window();
        form->startTransfer();
        QStringList lines = log_lines(*form);
        QCOMPARE(lines.size(), 1);
        QVERIFY(kStartLine.match(lines[0]).hasMatch());
        QCOMPARE(bed.completions.size(), size_t(1));
    }

    void emptyMachineTable() {
        TestBed bed;
        auto form = bed.window();
        QCOMPARE(form->bsSkinCheckListBox1->count(), 0);
        form->startTransfer();
        QCOMPARE(log_lines(*form).size(), 1);
        QCOMPARE(bed.completions.size(), size_t(1));
    }

    void allTerminalsModeChecksEverythingAndStartsAfterTheTimer() {
        TestBed bed;
        bed.add_machine("S01", unreachable_address(), "0001");
        bed.add_machine("S02", "127.0.0.1/3058", "0002");
        auto form = bed.window(core::AutomaticMode::AllTerminals);
        form->show();
        QVERIFY(!form->local_automatic());
        for (int i = 0; i < form->bsSkinCheckListBox1->count(); ++i) QVERIFY(form->terminal_checked(i));
        for (int k = 0; k < transfer::category_count(); ++k) QVERIFY(form->category_checked(k));
        QVERIFY(form->Timer1->isActive());
        QVERIFY(log_lines(*form).isEmpty());  // nothing runs before the timer fires

        QTRY_COMPARE_WITH_TIMEOUT(bed.completions.size(), size_t(1), 30000);
        QStringList lines = log_lines(*form);
        QCOMPARE(lines.size(), 3);
        QVERIFY(kStartLine.match(lines[0]).hasMatch());
        QCOMPARE(lines[1], QStringLiteral("127.0.0.1/3059  Connect Error...!"));
        QCOMPARE(lines[2], QStringLiteral("127.0.0.1/3058  Connect Error...!"));
        // The timer never fires again, and the window stays open.
        QVERIFY(!form->Timer1->isActive());
        QVERIFY(form->isVisible());
        QCOMPARE(bed.program_ends, 0);
    }

    void localModeEndsTheProgramWithoutMessageOrSettings() {
        TestBed bed;
        bed.write_file("mch_no.txt", "  0003  \r\nignored\r\n");
        const std::string settings_before = bed.read_file("zendrel.ini");
        auto form = bed.window(core::AutomaticMode::Local);
        QVERIFY(form->local_automatic());
        QCOMPARE(form->bsSkinCheckListBox1->count(), 1);
        QCOMPARE(form->bsSkinCheckListBox1->item(0)->text(), QStringLiteral("0003,[127.0.0.1]"));
        QVERIFY(form->terminal_checked(0));
        const std::set<int> preset = {0, 5, 6, 7, 8, 9, 10, 14};
        for (int k = 0; k < transfer::category_count(); ++k) QCOMPARE(form->category_checked(k), preset.count(k) > 0);
        QVERIFY(form->Timer1->isActive());

        form->bsSkinEdit1->setText(QStringLiteral("D:\\elsewhere.gdb"));
        // The machine's own server (the default port) is not one of the test servers, so the turn fails
        // quickly; the program ends all the same.
        form->Timer1->stop();
        form->startTransfer();
        QCOMPARE(bed.program_ends, 1);
        QVERIFY(form->hasEnded());
        QVERIFY(bed.completions.empty());
        QVERIFY(kStartLine.match(log_lines(*form).first()).hasMatch());
        // Ending this way does not close the window first, so the settings stay as they were.
        form->close();
        QCOMPARE(bed.read_file("zendrel.ini"), settings_before);
    }

    void closeRequestDuringARunIsRefused() {
        TestBed bed;
        bed.add_machine("S01", unreachable_address(), "0001");
        const std::string settings_before = bed.read_file("zendrel.ini");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinEdit1->setText(QStringLiteral("D:\\edited.gdb"));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);

        int attempts = 0;
        bool closed = true;
        connect(form.get(), &TFormZendrel::lineLogged, this, [&] {
            if (attempts++ > 0) return;
            closed = form->close();
            QTest::mouseClick(form->bsSkinButton2, Qt::LeftButton);  // "結束" too
        });
        form->startTransfer();

        QVERIFY(attempts > 0);
        QVERIFY(!closed);
        QVERIFY(form->isVisible());
        QCOMPARE(bed.completions.size(), size_t(1));
        QCOMPARE(bed.read_file("zendrel.ini"), settings_before);
        // Once the run has returned the window closes as usual.
        QVERIFY(form->close());
        QVERIFY(bed.read_file("zendrel.ini") != settings_before);
    }

    void inputDuringARunIsNotProcessed() {
        TestBed bed;
        bed.add_machine("S01", unreachable_address(), "0001");
        bed.add_machine("S02", unreachable_address(), "0002");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);

        bool done = false;
        connect(form.get(), &TFormZendrel::lineLogged, this, [&] {
            if (done) return;
            done = true;
            QTest::mouseClick(form->bsSkinRadioGroup1->button(0), Qt::LeftButton);
            QTest::mouseClick(form->bsSkinGroupBox1->captionCheckBox(), Qt::LeftButton);
            QTest::mouseClick(form->bsSkinButton1, Qt::LeftButton);  // no second run inside the first
            form->Edit1->setFocus();
            QTest::keyClicks(form->Edit1, "123");
        });
        form->startTransfer();

        QVERIFY(done);
        QCOMPARE(form->bsSkinRadioGroup1->itemIndex(), 1);
        QVERIFY(!form->bsSkinGroupBox1->isCaptionChecked());
        QVERIFY(!form->terminal_checked(1));
        QVERIFY(form->Edit1->text().isEmpty());
        QCOMPARE(bed.completions.size(), size_t(1));
        QCOMPARE(log_lines(*form).size(), 2);

        // The same input after the run is taken.
        QTest::mouseClick(form->bsSkinRadioGroup1->button(0), Qt::LeftButton);
        QCOMPARE(form->bsSkinRadioGroup1->itemIndex(), 0);
        QTest::keyClicks(form->Edit1, "123");
        QCOMPARE(form->Edit1->text(), QStringLiteral("123"));
    }

    void windowIsServedDuringARun() {
        TestBed bed;
        bed.add_machine("S01", unreachable_address(), "0001");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);

        // A timer set at the first line fires before the run has returned: the event loop keeps turning.
        bool armed = false;
        bool fired = false;
        bool fired_before_completion = false;
        connect(form.get(), &TFormZendrel::lineLogged, this, [&] {
            if (armed) return;
            armed = true;
            QTimer::singleShot(0, form.get(), [&] { fired = true; });
        });
        form->setCompletionHandler([&](const QString&) { fired_before_completion = fired; });
        form->startTransfer();
        QVERIFY(fired_before_completion);
    }

    void completionMessageTakesInput() {
        TestBed bed;
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // While the completion message is up, input is taken again: the operator has to answer the message.
        bool clicked = false;
        connect(form->bsSkinRadioGroup1->button(0), &QRadioButton::clicked, this, [&] { clicked = true; });
        form->setCompletionHandler(
            [&](const QString&) { QTest::mouseClick(form->bsSkinRadioGroup1->button(0), Qt::LeftButton); });
        form->startTransfer();
        QVERIFY(clicked);
    }
};

QTEST_MAIN(WindowRunTest)
#include "window_run_test.moc"
