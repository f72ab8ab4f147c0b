// The window as the operator finds it: controls and their names, captions, where each area lies, the
// initial options, the select-all boxes of the two list groups, and what the console hands a run.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

#include "tests/window/window_fixture.h"

using window_test::big5;
using window_test::TestBed;

// Every slot builds its own TestBed and window, so each starts from a fresh head office, terminal
// database and settings folder, and leaves nothing behind for the next.
class WindowLayoutTest : public QObject {
    Q_OBJECT

private:
    // 1 picks the terminal group and any other number picks the data group; list below follows the
    // same rule.
    static CaptionCheckGroupBox* group(TFormZendrel& form, int which) {
        return which == 1 ? form.bsSkinGroupBox1 : form.bsSkinGroupBox2;
    }
    static QListWidget* list(TFormZendrel& form, int which) {
        return which == 1 ? form.bsSkinCheckListBox1 : form.bsSkinCheckListBox2;
    }
    // Each comparison adds 1 when the item is checked and 0 otherwise.
    static int checkedCount(QListWidget* list) {
        int checked = 0;
        for (int i = 0; i < list->count(); ++i) checked += list->item(i)->checkState() == Qt::Checked;
        return checked;
    }
    // A real mouse click rather than setCheckState, so a disabled list has to ignore it as it
    // would a user's click, which the select-all test relies on.
    static void clickItemCheck(QListWidget* list, int row) {
        QRect rect = list->visualItemRect(list->item(row));
        // The check indicator is at the start of the item.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 8, rect.center().y()));
    }

private slots:
    // Each row pairs an objectName with the exact class name its meta-object reports, so a control
    // built as a different class, even a subclass, fails.
    void controlsCarryTheirNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::newRow("terminal list") << "bsSkinCheckListBox1" << "QListWidget";
        QTest::newRow("category list") << "bsSkinCheckListBox2" << "QListWidget";
        QTest::newRow("transfer mode") << "bsSkinRadioGroup1" << "RadioGroup";
        QTest::newRow("key mode") << "bsSkinRadioGroup2" << "RadioGroup";
        QTest::newRow("path box") << "bsSkinEdit1" << "QLineEdit";
        QTest::newRow("access code") << "Edit1" << "QLineEdit";
        QTest::newRow("activity log") << "Memo1" << "QPlainTextEdit";
        QTest::newRow("gauge") << "bsSkinGauge1" << "QProgressBar";
        QTest::newRow("start timer") << "Timer1" << "QTimer";
        QTest::newRow("terminal group") << "bsSkinGroupBox1" << "CaptionCheckGroupBox";
        QTest::newRow("data group") << "bsSkinGroupBox2" << "CaptionCheckGroupBox";
        QTest::newRow("start button") << "bsSkinButton1" << "QPushButton";
        QTest::newRow("close button") << "bsSkinButton2" << "QPushButton";
        QTest::newRow("path label") << "bsSkinStdLabel1" << "QLabel";
        QTest::newRow("status strip") << "bsSkinStatusBar1" << "QStatusBar";
    }
    void controlsCarryTheirNames() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        TestBed bed;
        auto form = bed.window();
        // findChild searches all descendants of the window by objectName, so a control nested
        // inside a group still matches.
        QObject* control = form->findChild<QObject*>(name);
        QVERIFY2(control, qPrintable(name));
        QCOMPARE(QString::fromLatin1(control->metaObject()->className()), kind);
    }

    // The captions are compared as Unicode text, not as database bytes, and the status strip must
    // start out empty.
    void captions() {
        TestBed bed;
        auto form = bed.window();
        QCOMPARE(form->windowTitle(), QStringLiteral("POS資料下傳管理"));
        QCOMPARE(form->bsSkinGroupBox1->captionCheckBox()->text(), QStringLiteral("前台選擇"));
        QCOMPARE(form->bsSkinGroupBox2->captionCheckBox()->text(), QStringLiteral("資料選擇"));
        QCOMPARE(form->bsSkinRadioGroup1->title(), QStringLiteral("傳輸模式"));
        QCOMPARE(form->bsSkinRadioGroup1->count(), 2);
        QCOMPARE(form->bsSkinRadioGroup1->button(0)->text(), QStringLiteral("全部傳送"));
        QCOMPARE(form->bsSkinRadioGroup1->button(1)->text(), QStringLiteral("異動傳送"));
        QCOMPARE(form->bsSkinRadioGroup2->title(), QStringLiteral("商品主鍵"));
        QCOMPARE(form->bsSkinRadioGroup2->count(), 3);
        QCOMPARE(form->bsSkinRadioGroup2->button(0)->text(), QStringLiteral("商品編號"));
        QCOMPARE(form->bsSkinRadioGroup2->button(1)->text(), QStringLiteral("國際條碼"));
        QCOMPARE(form->bsSkinRadioGroup2->button(2)->text(), QStringLiteral("雙碼並行"));
        QCOMPARE(form->bsSkinStdLabel1->text(), QStringLiteral("前台資料檔"));
        QCOMPARE(form->bsSkinButton1->text(), QStringLiteral("開始傳送"));
        QCOMPARE(form->bsSkinButton2->text(), QStringLiteral("結束"));
        QVERIFY(form->bsSkinStatusBar1->currentMessage().isEmpty());
    }

    // A fresh interactive window: transfer mode on its second button, Changes, and key mode on its
    // third, Both; the path box holds the POS_LOC the bed wrote; the gauge rests at 50 of 0 to 100
    // without text; the three-second start timer is single-shot and not running.
    void initialOptions() {
        TestBed bed;
        auto form = bed.window();
        QCOMPARE(form->size(), QSize(586, 492));
        QCOMPARE(form->bsSkinRadioGroup1->itemIndex(), 1);
        QCOMPARE(form->bsSkinRadioGroup2->itemIndex(), 2);
        QCOMPARE(form->transfer_mode(), transfer::TransferMode::Changes);
        QCOMPARE(form->key_mode(), transfer::KeyMode::Both);
        QCOMPARE(form->bsSkinEdit1->text().toStdString(), bed.terminal_database.path());
        QVERIFY(form->Edit1->text().isEmpty());
        QCOMPARE(form->Edit1->echoMode(), QLineEdit::Password);
        QVERIFY(form->Memo1->toPlainText().isEmpty());
        // The log is editable, with its vertical scroll bar always shown.
        QVERIFY(!form->Memo1->isReadOnly());
        QCOMPARE(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(form->bsSkinGauge1->minimum(), 0);
        QCOMPARE(form->bsSkinGauge1->maximum(), 100);
        QCOMPARE(form->bsSkinGauge1->value(), 50);
        QVERIFY(!form->bsSkinGauge1->isTextVisible());
        QCOMPARE(form->Timer1->interval(), 3000);
        QVERIFY(form->Timer1->isSingleShot());
        QVERIFY(!form->Timer1->isActive());
        // In interactive mode the window is not running on its own, neither select-all box is
        // ticked, and both lists take input.
        QVERIFY(!form->local_automatic());
        QVERIFY(!form->bsSkinGroupBox1->isCaptionChecked());
        QVERIFY(!form->bsSkinGroupBox2->isCaptionChecked());
        QVERIFY(form->bsSkinCheckListBox1->isEnabled());
        QVERIFY(form->bsSkinCheckListBox2->isEnabled());
    }

    void areasInPlace() {
        TestBed bed;
        auto form = bed.window();
        // The window is shown and exposed first, so the geometries read below are those of the
        // laid-out window.
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Centred on the desktop.
        const QRect desktop = form->screen()->availableGeometry();
        // One pixel either way allows for halving an odd difference between the window and desktop
        // sizes.
        QVERIFY(std::abs(form->geometry().center().x() - desktop.center().x()) <= 1);
        QVERIFY(std::abs(form->geometry().center().y() - desktop.center().y()) <= 1);
        QRect terminals = form->bsSkinGroupBox1->geometry();
        QRect categories = form->bsSkinGroupBox2->geometry();
        QRect mode = form->bsSkinRadioGroup1->geometry();
        QRect keyMode = form->bsSkinRadioGroup2->geometry();
        QRect label = form->bsSkinStdLabel1->geometry();
        QRect path = form->bsSkinEdit1->geometry();
        QRect start = form->bsSkinButton1->geometry();
        QRect close = form->bsSkinButton2->geometry();
        QRect memo = form->Memo1->geometry();
        QRect code = form->Edit1->geometry();
        QRect gauge = form->bsSkinGauge1->geometry();
        QRect status = form->bsSkinStatusBar1->geometry();

        // Every area inside the client area, none on top of another.
        const QList<QRect> areas = {terminals, categories, mode, keyMode, label, path, start, close, memo, code, gauge,
                                    status};
        // Twelve areas give 66 pairs, each checked once because j starts after i; a failure
        // message names the two indices.
        for (int i = 0; i < areas.size(); ++i) {
            QVERIFY(form->rect().contains(areas[i]));
            for (int j = i + 1; j < areas.size(); ++j) QVERIFY2(!areas[i].intersects(areas[j]), qPrintable(QString("%1 %2").arg(i).arg(j)));
        }
        // Upper part, left to right: terminals, categories, transfer mode.
        QVERIFY(terminals.right() < categories.left());
        // The comparisons are strict, so neighbouring areas may not share even a pixel column.
        QVERIFY(categories.right() < mode.left());
        // Middle bar below the upper part: key mode, label above the path box, the two buttons.
        const int upperBottom = std::max({terminals.bottom(), categories.bottom(), mode.bottom()});
        for (const QRect& middle : {keyMode, label, path, start, close}) QVERIFY(middle.top() > upperBottom);
        QVERIFY(keyMode.right() < label.left());
        QVERIFY(label.bottom() < path.top());
        QVERIFY(path.right() < start.left());
        QVERIFY(start.right() < close.left());
        // Lower part: the log, the access-code box to its right.
        const int middleBottom = std::max({keyMode.bottom(), path.bottom(), start.bottom(), close.bottom()});
        QVERIFY(memo.top() > middleBottom);
        QVERIFY(code.top() > middleBottom);
        QVERIFY(memo.right() < code.left());
        // Bottom: the gauge across the whole width, the status strip below it.
        QVERIFY(gauge.top() > memo.bottom());
        // The gauge's width equals the form's, so it spans edge to edge with no margin.
        QCOMPARE(gauge.width(), form->width());
        QVERIFY(status.top() > gauge.bottom());
        // The status strip ends on the form's last pixel row.
        QCOMPARE(status.bottom(), form->rect().bottom());
        // Three key-mode buttons in one row.
        QCOMPARE(form->bsSkinRadioGroup2->button(0)->y(), form->bsSkinRadioGroup2->button(1)->y());
        QCOMPARE(form->bsSkinRadioGroup2->button(1)->y(), form->bsSkinRadioGroup2->button(2)->y());
        // All fifteen categories in view at once, none cut.
        QListWidget* categoryItems = form->bsSkinCheckListBox2;
        // Each item's rectangle must lie inside the viewport, so all fifteen categories show
        // without scrolling and none is clipped.
        for (int k = 0; k < categoryItems->count(); ++k)
            QVERIFY2(categoryItems->viewport()->rect().contains(categoryItems->visualItemRect(categoryItems->item(k))),
                     qPrintable(categoryItems->item(k)->text()));
        // Every caption shown whole.
        for (QAbstractButton* button : {static_cast<QAbstractButton*>(form->bsSkinButton1),
                                        static_cast<QAbstractButton*>(form->bsSkinButton2)})
            QVERIFY(button->width() >= button->fontMetrics().horizontalAdvance(button->text()));
    }

    // The fifteen categories come in this order, all unchecked, and category_checked agrees with
    // each row through the same index.
    void categoryList() {
        TestBed bed;
        auto form = bed.window();
        const QStringList expected = {"商品資料", "人員資料", "班別資料",       "公用參數", "發票字軌",
                                      "組銷資料", "販促資料", "會員資料",       "任選促銷", "機台資料",
                                      "KEYBOARD", "會員折扣", "點數設定(贈品)", "合購促銷", "儲值停卡"};
        QCOMPARE(form->bsSkinCheckListBox2->count(), expected.size());
        for (int k = 0; k < expected.size(); ++k) {
            QCOMPARE(form->bsSkinCheckListBox2->item(k)->text(), expected[k]);
            QCOMPARE(form->bsSkinCheckListBox2->item(k)->checkState(), Qt::Unchecked);
            QVERIFY(!form->category_checked(k));
        }
    }

    // The machines are inserted out of machine-number order, 0002 first, and the list must come
    // back sorted by machine number; the row with the unreachable address is listed too, so an
    // address no server answers does not keep a terminal out of the list.
    void terminalListFollowsTheMachineTable() {
        TestBed bed;
        bed.add_machine(big5("台北"), "192.168.1.22", "0002");
        bed.add_machine("S01", "192.168.1.21", "0001");
        bed.add_machine("S03", window_test::unreachable_address(), "0003");
        auto form = bed.window();
        QCOMPARE(form->terminal_count(), 3);
        QCOMPARE(form->bsSkinCheckListBox1->count(), 3);
        // Rows in machine-number order; the item shows the first two columns, decoded from the database.
        QCOMPARE(form->bsSkinCheckListBox1->item(0)->text(), QStringLiteral("S01,[192.168.1.21]"));
        QCOMPARE(form->bsSkinCheckListBox1->item(1)->text(), QStringLiteral("台北,[192.168.1.22]"));
        QCOMPARE(form->bsSkinCheckListBox1->item(2)->text(), QStringLiteral("S03,[127.0.0.1/3059]"));
        // The widget shows decoded text, while terminal(1) keeps the store name as database bytes,
        // which is why big5 is needed here.
        QCOMPARE(form->terminal(1).item_text, big5("台北") + ",[192.168.1.22]");
        QCOMPARE(form->terminal(1).machine_number, std::string("0002"));
        for (int i = 0; i < 3; ++i) QVERIFY(!form->terminal_checked(i));
    }

    // The same steps run on both groups: 1 for terminals, 2 for categories.
    void selectAll_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("terminal group") << 1;
        QTest::newRow("data group") << 2;
    }
    void selectAll() {
        QFETCH(int, which);
        TestBed bed;
        // Two machines give the terminal list the two rows the test needs; the category list has
        // its fifteen regardless.
        bed.add_machine("S01", "127.0.0.1/3051", "0001");
        bed.add_machine("S02", "127.0.0.1/3052", "0002");
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        CaptionCheckGroupBox* box = group(*form, which);
        QListWidget* items = list(*form, which);
        const int count = items->count();
        QVERIFY(count >= 2);

        // At start: unticked, yet the list takes input.
        QVERIFY(!box->isCaptionChecked());
        QVERIFY(items->isEnabled());
        // Before the caption is ticked, a click on an item already checks it.
        clickItemCheck(items, 1);
        QCOMPARE(items->item(1)->checkState(), Qt::Checked);
        QVERIFY(!box->isCaptionChecked());  // one item does not tick the caption

        // Ticking: list enabled, everything checked.
        QTest::mouseClick(box->captionCheckBox(), Qt::LeftButton);
        QVERIFY(box->isCaptionChecked());
        QVERIFY(items->isEnabled());
        QCOMPARE(checkedCount(items), count);

        // A single item unchecked leaves the caption ticked.
        clickItemCheck(items, 0);
        QCOMPARE(items->item(0)->checkState(), Qt::Unchecked);
        QVERIFY(box->isCaptionChecked());

        // Unticking: everything unchecked, list greyed out and deaf to clicks.
        QTest::mouseClick(box->captionCheckBox(), Qt::LeftButton);
        QVERIFY(!box->isCaptionChecked());
        QVERIFY(!items->isEnabled());
        QCOMPARE(checkedCount(items), 0);
        // A click on the greyed-out list must leave the item unchecked.
        clickItemCheck(items, 0);
        QCOMPARE(items->item(0)->checkState(), Qt::Unchecked);

        // Ticking again opens the list once more.
        QTest::mouseClick(box->captionCheckBox(), Qt::LeftButton);
        // Ticking again both enables the list and checks every item, not only those checked
        // before.
        QVERIFY(items->isEnabled());
        QCOMPARE(checkedCount(items), count);
    }

    // click() needs no shown window; ticking then unticking leaves the list disabled and every
    // category, counted by transfer::category_count(), unchecked.
    void tickAndUntickLeavesNoCategory() {
        TestBed bed;
        auto form = bed.window();
        form->bsSkinGroupBox2->captionCheckBox()->click();
        form->bsSkinGroupBox2->captionCheckBox()->click();
        QVERIFY(!form->bsSkinCheckListBox2->isEnabled());
        for (int k = 0; k < transfer::category_count(); ++k) QVERIFY(!form->category_checked(k));
    }

    // Each row maps a button index in each radio group to the enum value a run should read, stored
    // as int in the data table.
    void optionsReadByARun_data() {
        QTest::addColumn<int>("modeIndex");
        QTest::addColumn<int>("keyIndex");
        QTest::addColumn<int>("expectedMode");
        QTest::addColumn<int>("expectedKey");
        QTest::newRow("full, product number") << 0 << 0 << int(transfer::TransferMode::Full)
                                              << int(transfer::KeyMode::ProductNumber);
        QTest::newRow("changes, barcode") << 1 << 1 << int(transfer::TransferMode::Changes)
                                          << int(transfer::KeyMode::Barcode);
        QTest::newRow("full, both") << 0 << 2 << int(transfer::TransferMode::Full) << int(transfer::KeyMode::Both);
    }
    void optionsReadByARun() {
        QFETCH(int, modeIndex);
        QFETCH(int, keyIndex);
        QFETCH(int, expectedMode);
        QFETCH(int, expectedKey);
        TestBed bed;
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Real clicks on the buttons, so the groups' own click handling sets the selection that
        // transfer_mode and key_mode read.
        QTest::mouseClick(form->bsSkinRadioGroup1->button(modeIndex), Qt::LeftButton);
        QTest::mouseClick(form->bsSkinRadioGroup2->button(keyIndex), Qt::LeftButton);
        QCOMPARE(int(form->transfer_mode()), expectedMode);
        QCOMPARE(int(form->key_mode()), expectedKey);
        // Clicking the selected button again never leaves a group without a selection.
        QTest::mouseClick(form->bsSkinRadioGroup2->button(keyIndex), Qt::LeftButton);
        QCOMPARE(form->bsSkinRadioGroup2->itemIndex(), keyIndex);
    }

    // An ASCII path, a path and code with Chinese characters, and empty texts, which must come
    // back empty.
    void textsReachTheRunInDatabaseBytes_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("code");
        QTest::newRow("ascii") << "D:\\POS\\DATA\\POS_LOC.GDB" << "8097302";
        QTest::newRow("traditional chinese") << "C:\\前台\\資料.GDB" << "密碼12";
        QTest::newRow("empty") << "" << "";
    }
    void textsReachTheRunInDatabaseBytes() {
        QFETCH(QString, path);
        QFETCH(QString, code);
        TestBed bed;
        auto form = bed.window();
        form->bsSkinEdit1->setText(path);
        form->Edit1->setText(code);
        // The getters return CP950 bytes, so each is compared with the UTF-8 text converted by
        // big5.
        QCOMPARE(form->terminal_database_path(), big5(path.toStdString()));
        QCOMPARE(form->access_code(), big5(code.toStdString()));
    }

    // Typed with real key clicks into the focused box: the text keeps what was typed, while the
    // display shows one hash per character.
    void accessCodeEchoesHashes() {
        TestBed bed;
        auto form = bed.window();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->Edit1->setFocus();
        QTest::keyClicks(form->Edit1, "ab12");
        QCOMPARE(form->Edit1->text(), QStringLiteral("ab12"));
        QCOMPARE(form->Edit1->displayText(), QStringLiteral("####"));
        // For ASCII text the CP950 bytes are the typed ones, so the plain string compares equal.
        QCOMPARE(form->access_code(), std::string("ab12"));
    }

    // Five hundred lines written through log all stay, in order, with none dropped from the front.
    void logKeepsEveryLine() {
        TestBed bed;
        auto form = bed.window();
        for (int i = 0; i < 500; ++i) form->log("line " + std::to_string(i));
        QStringList lines = window_test::log_lines(*form);
        QCOMPARE(lines.size(), 500);
        QCOMPARE(lines.first(), QStringLiteral("line 0"));
        QCOMPARE(lines.last(), QStringLiteral("line 499"));
    }

    // A value past the maximum shows as the maximum, so 41 shows as 40, and a maximum of 0 with a
    // value of 0 shows 0.
    void gaugeFollowsTheRun_data() {
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("shown");
        QTest::newRow("inside") << 40 << 10 << 10;
        QTest::newRow("at the end") << 40 << 40 << 40;
        QTest::newRow("beyond the end") << 40 << 41 << 40;
        QTest::newRow("empty result") << 0 << 0 << 0;
    }
    void gaugeFollowsTheRun() {
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(int, shown);
        TestBed bed;
        auto form = bed.window();
        // set_progress_maximum(0) must still leave the bar a positive maximum, since a
        // QProgressBar whose minimum and maximum are both 0 shows a busy animation instead of a
        // value.
        form->set_progress_maximum(maximum);
        form->set_progress(value);
        QCOMPARE(form->bsSkinGauge1->value(), shown);
        QCOMPARE(form->bsSkinGauge1->minimum(), 0);
        QVERIFY(form->bsSkinGauge1->maximum() > 0);  // never the busy indicator
    }
};

// QTEST_MAIN creates the application object the widgets need and runs every private slot as a
// test; the moc include supplies the meta-object code that Q_OBJECT asks for in this file's class.
QTEST_MAIN(WindowLayoutTest)
#include "window_layout_test.moc"
