// The window as an operator meets it: which terminal a run waits for while it is reached, why input is not
// taken during a run, the keyboard alone, and the finishing touches (rows that leave the check boxes room, a
// completion message whose title is whole).

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include "tests/support/silent_listener.h"
#include "tests/window/window_fixture.h"

using window_test::log_lines;
using window_test::TestBed;
using window_test::unreachable_address;

class WindowOperatorTest : public QObject {
    Q_OBJECT

private slots:
    void showsWhichTerminalTheRunWaitsForAndRestartsTheGauge() {
        zendrel_test::SilentListener silent;
        TestBed bed;
        bed.write_file("zendrel.ini", "[default]\r\nPOS_LOC=" + bed.terminal_database.path() +
                                          "\r\n[options]\r\nConnectTimeout=3\r\n");
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        bed.add_machine("S09", silent.address(), "0009");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinGroupBox1->captionCheckBox()->setChecked(true);
        // The gauge as a finished run leaves it.
        form->set_progress_maximum(10);
        form->set_progress(10);

        // What the operator sees, sampled while the run goes on.
        QStringList messages;
        QList<int> gauge_while_waiting;
        bool waiting_kept = false;
        QDir().mkpath(QStringLiteral(ZENDREL_ARTIFACT_DIR));
        QTimer sampler;
        sampler.setInterval(50);
        connect(&sampler, &QTimer::timeout, this, [&] {
            const QString message = form->bsSkinStatusBar1->currentMessage();
            if (messages.isEmpty() || messages.last() != message) messages << message;
            if (message.contains(QStringLiteral("0009"))) gauge_while_waiting << form->bsSkinGauge1->value();
            // Kept for review beside the picture after the run: the window while the run waits.
            if (message.contains(QStringLiteral("已等 2 秒")) && !waiting_kept)
                waiting_kept = form->grab().save(QStringLiteral(ZENDREL_ARTIFACT_DIR "/window-waiting.png"));
        });
        // By the completion message the run waits for no terminal any more.
        QString strip_at_completion = QStringLiteral("not shown");
        form->setCompletionHandler([&](const QString&) { strip_at_completion = form->bsSkinStatusBar1->currentMessage(); });
        sampler.start();
        form->startTransfer();
        sampler.stop();
        QCOMPARE(strip_at_completion, QString());

        const QString waiting = QStringLiteral("正在連線 0009 [%1]：已等 %2 秒（上限 3 秒，ConnectTimeout）")
                                    .arg(QString::fromStdString(silent.address()));
        QVERIFY2(messages.contains(QStringLiteral("正在傳送 0001 [127.0.0.1/3051]")), qPrintable(messages.join('\n')));
        // The count goes on while the silent terminal keeps the run waiting: the window is not frozen.
        for (int second : {0, 1, 2})
            QVERIFY2(messages.contains(waiting.arg(second)), qPrintable(messages.join('\n')));
        QVERIFY(!gauge_while_waiting.isEmpty());
        for (int value : gauge_while_waiting) QCOMPARE(value, 0);
        QVERIFY(form->bsSkinStatusBar1->currentMessage().isEmpty());

        // The reason, the same text the report and the history keep, in Chinese with the address and port.
        QCOMPARE(form->StatusList->count(), 2);
        const QStringList failed = form->StatusList->item(1)->text().split(QLatin1Char('\n'));
        QCOMPARE(failed.first(), QStringLiteral("0009 失敗 0 筆"));
        QVERIFY2(failed.size() == 2 && failed[1].startsWith(QStringLiteral("無法連線 %1：3 秒內沒有回應（ConnectTimeout）")
                                                                   .arg(QString::fromStdString(silent.address()))),
                 qPrintable(failed.join('\n')));
        // "Connection rejected", the client's word for a server that never spoke, would contradict the reason:
        // neither the row nor the tooltip says it. A terminal that reached no category has no "-:" in its tooltip.
        const QString tip = form->StatusList->item(1)->toolTip();
        QVERIFY(!failed[1].contains(QStringLiteral("原始訊息")));
        QVERIFY2(tip.contains(QStringLiteral("沒有回應")) && !tip.contains(QStringLiteral("rejected")), qPrintable(tip));
        QVERIFY2(!tip.contains(QStringLiteral("-:")), qPrintable(tip));

        QVERIFY(waiting_kept);
        // Kept for whoever reviews the window: how it looks after a run with one dead terminal.
        QVERIFY(form->grab().save(QStringLiteral(ZENDREL_ARTIFACT_DIR "/window-dead-terminal.png")));
    }

    // The notice beside the strip takes room from the address, never from the seconds waited or the limit; it is
    // gone by the completion message.
    void theNoticeLeavesTheStripWholeAndIsGoneByTheCompletionMessage() {
        zendrel_test::SilentListener silent;
        TestBed bed;
        bed.write_file("zendrel.ini", "[default]\r\nPOS_LOC=" + bed.terminal_database.path() +
                                          "\r\n[options]\r\nConnectTimeout=3\r\n");
        bed.add_machine("S09", silent.address(), "0009");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        QDir().mkpath(QStringLiteral(ZENDREL_ARTIFACT_DIR));
        QString strip;
        int room = 0, used = 0;
        QTimer sampler;
        sampler.setInterval(50);
        connect(&sampler, &QTimer::timeout, this, [&] {
            const QString message = form->bsSkinStatusBar1->currentMessage();
            if (!strip.isEmpty() || !message.contains(QStringLiteral("已等 1 秒"))) return;
            form->close();  // refused during the run: the notice appears beside the strip
            strip = form->bsSkinStatusBar1->currentMessage();
            room = form->bsSkinStatusBar1->width() - form->RunNotice->sizeHint().width();
            used = QFontMetrics(form->bsSkinStatusBar1->font()).horizontalAdvance(strip);
            form->grab().save(QStringLiteral(ZENDREL_ARTIFACT_DIR "/window-notice.png"));
        });
        bool notice_at_completion = true;
        form->setCompletionHandler([&](const QString&) { notice_at_completion = !form->RunNotice->isHidden(); });
        sampler.start();
        form->startTransfer();
        sampler.stop();
        QVERIFY2(strip.startsWith(QStringLiteral("正在連線 0009 [")) &&
                     strip.contains(QStringLiteral("：已等 1 秒（上限 3 秒")) && strip.endsWith(QStringLiteral("）")),
                 qPrintable(strip));
        QVERIFY2(used <= room, qPrintable(QStringLiteral("%1 px of %2: %3").arg(used).arg(room).arg(strip)));
        QVERIFY(!notice_at_completion);
    }

    // A missing database file's row names the file however long its folder; the tooltip holds the whole path.
    void aMissingFilesRowShowsTheFileName() {
        TestBed bed;
        const std::string missing =
            "/tmp/zendrel-window-a-folder-with-a-long-name/and-another-level-below-it/pos-database.fdb";
        bed.write_file("zendrel.ini", "[default]\r\nPOS_LOC=" + missing + "\r\n");
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        form->setCompletionHandler([](const QString&) {});
        form->startTransfer();
        QCOMPARE(form->StatusList->count(), 1);
        QListWidgetItem* row = form->StatusList->item(0);
        QVERIFY2(row->text().endsWith(QStringLiteral("找不到資料庫檔案 …/pos-database.fdb")), qPrintable(row->text()));
        QVERIFY(row->toolTip().remove(QLatin1Char('\n')).contains(QString::fromStdString(missing)));
        // The whole row is within the list: nothing of it is cut below.
        QVERIFY(form->StatusList->visualItemRect(row).bottom() <= form->StatusList->viewport()->height());
        QDir().mkpath(QStringLiteral(ZENDREL_ARTIFACT_DIR));
        QVERIFY(form->grab().save(QStringLiteral(ZENDREL_ARTIFACT_DIR "/window-missing-file.png")));
    }

    void inputDuringARunIsAnsweredInTheStatusStripUnderABusyPointer() {
        TestBed bed;
        bed.add_machine("S01", unreachable_address(), "0001");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
        QVERIFY(form->RunNotice->isHidden());

        bool asked = false;
        bool closed = true;
        QString notice_after_close, notice_after_button;
        Qt::CursorShape over_terminals = Qt::ArrowCursor, over_categories = Qt::ArrowCursor;
        connect(form.get(), &TFormZendrel::lineLogged, this, [&] {
            if (asked) return;
            asked = true;
            over_terminals = form->bsSkinCheckListBox1->viewport()->cursor().shape();
            over_categories = form->bsSkinCheckListBox2->viewport()->cursor().shape();
            closed = form->close();  // the title bar's close
            notice_after_close = form->RunNotice->isHidden() ? QString() : form->RunNotice->text();
            form->RunNotice->clear();
            QTest::mouseClick(form->bsSkinButton2, Qt::LeftButton);  // "結束"
            notice_after_button = form->RunNotice->text();
        });
        form->startTransfer();

        QVERIFY(asked);
        QVERIFY(!closed);
        const QString expected = QStringLiteral("傳送中：請等傳送結束再操作或關閉視窗");
        QCOMPARE(notice_after_close, expected);
        QCOMPARE(notice_after_button, expected);
        QCOMPARE(over_terminals, Qt::BusyCursor);
        QCOMPARE(over_categories, Qt::BusyCursor);
        // Over once the run has returned.
        QVERIFY(form->RunNotice->isHidden());
        QCOMPARE(form->bsSkinCheckListBox1->viewport()->cursor().shape(), Qt::ArrowCursor);
        QVERIFY(form->isVisible());
    }

    void tabReachesEveryInputControlAndEntersRadioGroupsAtTheSelectedButton() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        auto form = bed.window();
        form->show();
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->Memo1->setPlainText(QStringLiteral("line"));
        form->bsSkinRadioGroup2->setItemIndex(1);

        const QList<QWidget*> expected = {form->bsSkinGroupBox1->captionCheckBox(),
                                          form->bsSkinCheckListBox1,
                                          form->bsSkinGroupBox2->captionCheckBox(),
                                          form->bsSkinCheckListBox2,
                                          form->bsSkinRadioGroup1->button(1),  // the selected transfer mode
                                          form->bsSkinRadioGroup2->button(1),  // the selected key mode
                                          form->bsSkinEdit1,
                                          form->bsSkinButton1,
                                          form->bsSkinButton2,
                                          form->Memo1,
                                          form->Edit1,
                                          form->bsSkinGroupBox1->captionCheckBox()};
        expected.first()->setFocus(Qt::TabFocusReason);
        QList<QWidget*> visited = {form->focusWidget()};
        for (int i = 1; i < expected.size(); ++i) {
            QTest::keyClick(form->focusWidget(), Qt::Key_Tab);
            visited << form->focusWidget();
        }
        auto names = [](const QList<QWidget*>& widgets) {
            QStringList list;
            for (QWidget* widget : widgets) list << (widget ? widget->objectName() + QLatin1Char('/') + widget->metaObject()->className() : QStringLiteral("-"));
            return list.join(QStringLiteral(", "));
        };
        QVERIFY2(visited == expected, qPrintable(names(visited) + QStringLiteral("\n") + names(expected)));
        // The log passed Tab on without typing it.
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("line"));

        // Another selection moves the group's entry with it; the arrow keys move within the group.
        form->bsSkinRadioGroup1->setItemIndex(0);
        form->bsSkinCheckListBox2->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form->bsSkinCheckListBox2, Qt::Key_Tab);
        QCOMPARE(form->focusWidget(), form->bsSkinRadioGroup1->button(0));
        QTest::keyClick(form->focusWidget(), Qt::Key_Down);
        QCOMPARE(form->focusWidget(), form->bsSkinRadioGroup1->button(1));
        QCOMPARE(form->bsSkinRadioGroup1->itemIndex(), 1);
    }

    void returnOnTheFocusedStartButtonStartsARun() {
        TestBed bed;
        auto form = bed.window();
        form->show();
        QApplication::setActiveWindow(form.get());
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        form->bsSkinButton1->setFocus(Qt::TabFocusReason);
        QTest::keyClick(form->bsSkinButton1, Qt::Key_Return);
        QCOMPARE(log_lines(*form).size(), 1);
        QCOMPARE(bed.completions.size(), size_t(1));
        QTest::keyClick(form->bsSkinButton1, Qt::Key_Enter);
        QCOMPARE(log_lines(*form).size(), 2);
    }

    void bothCheckListsGiveTheirCheckBoxesTheSameRoom() {
        TestBed bed;
        bed.add_machine("S01", zendrel_test::server_address(1), "0001");
        bed.add_machine("S02", unreachable_address(), "0002");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        auto pitch = [](QListWidget* list) {
            return list->visualItemRect(list->item(1)).top() - list->visualItemRect(list->item(0)).top();
        };
        QCOMPARE(pitch(form->bsSkinCheckListBox1), pitch(form->bsSkinCheckListBox2));
        const int indicator = form->style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, form->bsSkinCheckListBox1);
        QVERIFY2(pitch(form->bsSkinCheckListBox1) >= indicator + 4, qPrintable(QString::number(pitch(form->bsSkinCheckListBox1))));
    }

    void completionMessageLeavesRoomForTheWholeTitle() {
        TestBed bed;
        TFormZendrel form(bed.start());  // its own completion message, not the bed's recorder
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        int width = 0;
        QString title;
        QTimer answer;
        answer.setInterval(20);
        connect(&answer, &QTimer::timeout, this, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                width = box->width();
                title = box->windowTitle();
                box->accept();
            }
        });
        answer.start();
        form.startTransfer();
        QCOMPARE(title, TFormZendrel::caption());
        // Beside the title, a title bar holds the window's icon and its buttons.
        QVERIFY2(width >= form.fontMetrics().horizontalAdvance(title) + 120, qPrintable(QString::number(width)));
    }
};

QTEST_MAIN(WindowOperatorTest)
#include "window_operator_test.moc"
