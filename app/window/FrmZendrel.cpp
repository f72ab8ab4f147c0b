#include "app/window/FrmZendrel.h"

#include "transfer/machine_number.h"

#include <cstdio>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QColor>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QStatusBar>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

#include "app/core/history_writer.h"
#include "app/core/run_history.h"
#include "app/core/run_lock.h"
#include "app/core/run_reports.h"
#include "app/core/settings.h"
#include "app/core/terminal_status.h"
#include "app/window/terminal_status_rows.h"
#include "transfer/run/run.h"
#include "transfer/database/printable.h"

namespace {

constexpr int kClientWidth = 586;
constexpr int kClientHeight = 492;
constexpr int kStartDelayMs = 3000;

// The access-code box shows '#' for every character typed, whatever the platform's own mask is.
class HashEchoStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_LineEdit_PasswordCharacter) return '#';
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// One style object for the whole program, owned by the application so it outlives every window using it
// (a widget does not own the style it is given).
QStyle* hashEchoStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new HashEchoStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Both check lists draw their rows at one height, tall enough that neighbouring check boxes never touch
// (Latin item texts alone would give tighter rows than the Chinese ones).
constexpr int kCheckRowHeight = 19;

class CheckRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height(), kCheckRowHeight));
        return size;
    }
};

// Return and Enter press the focused button, as they do in the dialogs an operator knows (a plain window's
// buttons take only Space).
class ReturnPressesButton : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QAbstractButton*>(watched);
        if (!button || (key != Qt::Key_Return && key != Qt::Key_Enter)) return false;
        button->click();
        return true;
    }
};

QString fromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string toUtf8(const QString& text) {
    QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------

CaptionCheckGroupBox::CaptionCheckGroupBox(const QString& caption, QWidget* parent)
    : QGroupBox(parent), caption_(new QCheckBox(caption, this)) {
    // The check box sits on the frame's top line and hides it behind its own background, like a title.
    caption_->setAutoFillBackground(true);
    caption_->setObjectName(QStringLiteral("caption"));
    caption_->adjustSize();
    caption_->move(8, 0);
}

bool CaptionCheckGroupBox::isCaptionChecked() const { return caption_->isChecked(); }

void CaptionCheckGroupBox::setContents(QWidget* contents) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, caption_->height() + 1, 6, 6);
    layout->addWidget(contents);
}

void CaptionCheckGroupBox::paintEvent(QPaintEvent*) {
    // The frame starts halfway down the caption, as a titled group box's does.
    QStylePainter painter(this);
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.rect = rect().adjusted(0, caption_->height() / 2, 0, 0);
    frame.features = QStyleOptionFrame::None;
    frame.lineWidth = 1;
    frame.midLineWidth = 0;
    painter.drawPrimitive(QStyle::PE_FrameGroupBox, frame);
}

void CaptionCheckGroupBox::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    caption_->raise();
}

// ---------------------------------------------------------------------------------------------------------

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), buttons_(new QButtonGroup(this)) {
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setHorizontalSpacing(10);
    layout->setVerticalSpacing(2);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        button->setObjectName(QStringLiteral("item%1").arg(i));
        buttons_->addButton(button, i);
        layout->addWidget(button, i / columns, i % columns);
    }
    // Exclusive buttons can be switched but never all switched off: one item is always selected.
    buttons_->setExclusive(true);
    // Tab enters the group at its selected button, and the arrow keys move within it, as in the radio groups
    // of other desktop programs: only the selected button stands in the tab chain.
    connect(buttons_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        buttons_->button(id)->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
        if (checked) emit itemIndexChanged(id);
    });
    for (QAbstractButton* button : buttons_->buttons()) button->setFocusPolicy(Qt::ClickFocus);
    if (!items.isEmpty()) buttons_->button(0)->setChecked(true);
}

int RadioGroup::itemIndex() const { return buttons_->checkedId(); }

void RadioGroup::setItemIndex(int index) {
    if (QAbstractButton* button = buttons_->button(index)) button->setChecked(true);
}

int RadioGroup::count() const { return static_cast<int>(buttons_->buttons().size()); }

QRadioButton* RadioGroup::button(int index) const { return qobject_cast<QRadioButton*>(buttons_->button(index)); }

// ---------------------------------------------------------------------------------------------------------

TFormZendrel::TFormZendrel(core::Session session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)), codec_(session_.settings.text_encoding) {
    setObjectName(QStringLiteral("FormZendrel"));
    setWindowTitle(caption());
    completion_handler_ = [this](const QString& text) { showCompletionMessage(text); };
    // Ending after a local automatic run leaves the event loop without closing the window, so the path is
    // not written back.
    end_handler_ = [] { QCoreApplication::exit(0); };
    locked_handler_ = [this](const QString& text) { QMessageBox::warning(this, caption(), text, QMessageBox::Ok); };

    buildControls();
    fillLists();
    showTerminalStatuses();
    applyAutomaticPresets();
}

TFormZendrel::~TFormZendrel() {
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

QString TFormZendrel::caption() { return QStringLiteral("POS資料下傳管理"); }

void TFormZendrel::setCompletionHandler(CompletionHandler handler) { completion_handler_ = std::move(handler); }

void TFormZendrel::setEndHandler(EndHandler handler) { end_handler_ = std::move(handler); }

void TFormZendrel::setLockedHandler(LockedHandler handler) { locked_handler_ = std::move(handler); }

void TFormZendrel::buildControls() {
    // Fixed pixel geometry: the areas keep their places whatever the desktop's font size, so the font is
    // fixed in pixels too (Traditional Chinese glyphs come from the system's CJK font by fallback).
    QFont form_font = font();
    form_font.setPixelSize(12);
    setFont(form_font);
    setFixedSize(kClientWidth, kClientHeight);

    // Upper part: terminals, data categories, transfer mode.
    bsSkinGroupBox1 = new CaptionCheckGroupBox(QStringLiteral("前台選擇"), this);
    bsSkinGroupBox1->setObjectName(QStringLiteral("bsSkinGroupBox1"));
    bsSkinGroupBox1->setGeometry(6, 4, 190, 204);
    bsSkinCheckListBox1 = new QListWidget(bsSkinGroupBox1);
    bsSkinCheckListBox1->setObjectName(QStringLiteral("bsSkinCheckListBox1"));
    bsSkinCheckListBox1->setItemDelegate(new CheckRowDelegate(bsSkinCheckListBox1));
    bsSkinGroupBox1->setContents(bsSkinCheckListBox1);

    bsSkinGroupBox2 = new CaptionCheckGroupBox(QStringLiteral("資料選擇"), this);
    bsSkinGroupBox2->setObjectName(QStringLiteral("bsSkinGroupBox2"));
    bsSkinGroupBox2->setGeometry(202, 4, 244, 204);
    bsSkinCheckListBox2 = new QListWidget(bsSkinGroupBox2);
    bsSkinCheckListBox2->setObjectName(QStringLiteral("bsSkinCheckListBox2"));
    // Fifteen items do not fit one column of this height: they flow top to bottom into a second column.
    bsSkinCheckListBox2->setFlow(QListView::TopToBottom);
    bsSkinCheckListBox2->setWrapping(true);
    bsSkinCheckListBox2->setResizeMode(QListView::Adjust);
    // Two even columns of eight rows hold every item with its longest text whole, so the list never needs
    // a scroll bar (one would take the height of the eighth row and push the last item into a third column).
    bsSkinCheckListBox2->setGridSize(QSize(110, kCheckRowHeight));
    bsSkinCheckListBox2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    bsSkinGroupBox2->setContents(bsSkinCheckListBox2);

    connect(bsSkinGroupBox1->captionCheckBox(), &QCheckBox::toggled, this,
            [this](bool on) { selectAll(bsSkinCheckListBox1, on); });
    connect(bsSkinGroupBox2->captionCheckBox(), &QCheckBox::toggled, this,
            [this](bool on) { selectAll(bsSkinCheckListBox2, on); });

    bsSkinRadioGroup1 =
        new RadioGroup(QStringLiteral("傳輸模式"), {QStringLiteral("全部傳送"), QStringLiteral("異動傳送")}, 1, this);
    bsSkinRadioGroup1->setObjectName(QStringLiteral("bsSkinRadioGroup1"));
    bsSkinRadioGroup1->setGeometry(452, 4, 128, 100);
    bsSkinRadioGroup1->setItemIndex(static_cast<int>(transfer::TransferMode::Changes));

    // Middle bar: product key mode, terminal database path, commands.
    bsSkinRadioGroup2 = new RadioGroup(
        QStringLiteral("商品主鍵"),
        {QStringLiteral("商品編號"), QStringLiteral("國際條碼"), QStringLiteral("雙碼並行")}, 3, this);
    bsSkinRadioGroup2->setObjectName(QStringLiteral("bsSkinRadioGroup2"));
    bsSkinRadioGroup2->setGeometry(6, 214, 274, 56);
    bsSkinRadioGroup2->setItemIndex(static_cast<int>(transfer::KeyMode::Both));

    bsSkinStdLabel1 = new QLabel(QStringLiteral("前台資料檔"), this);
    bsSkinStdLabel1->setObjectName(QStringLiteral("bsSkinStdLabel1"));
    bsSkinStdLabel1->setGeometry(288, 218, 164, 18);
    bsSkinEdit1 = new QLineEdit(this);
    bsSkinEdit1->setObjectName(QStringLiteral("bsSkinEdit1"));
    bsSkinEdit1->setGeometry(288, 240, 164, 26);
    bsSkinStdLabel1->setBuddy(bsSkinEdit1);

    bsSkinButton1 = new QPushButton(QStringLiteral("開始傳送"), this);
    bsSkinButton1->setObjectName(QStringLiteral("bsSkinButton1"));
    bsSkinButton1->setGeometry(460, 226, 68, 34);
    bsSkinButton2 = new QPushButton(QStringLiteral("結束"), this);
    bsSkinButton2->setObjectName(QStringLiteral("bsSkinButton2"));
    bsSkinButton2->setGeometry(532, 226, 48, 34);
    connect(bsSkinButton1, &QPushButton::clicked, this, &TFormZendrel::startTransfer);
    connect(bsSkinButton2, &QPushButton::clicked, this, &QWidget::close);
    auto* return_presses = new ReturnPressesButton(this);
    bsSkinButton1->installEventFilter(return_presses);
    bsSkinButton2->installEventFilter(return_presses);

    // Lower part: activity log, access code to its right.
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(6, 278, 372, 162);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setMaximumBlockCount(0);  // the log keeps every line of every run
    // Tab leaves the log for the next control instead of typing a tab character into it.
    Memo1->setTabChangesFocus(true);

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setGeometry(384, 278, 196, 26);
    Edit1->setStyle(hashEchoStyle());
    Edit1->setEchoMode(QLineEdit::Password);

    // Below the access code: what became of each terminal of the last run, one row each (a failure with its
    // reason on the lines below, wrapped), the whole story in the row's tooltip (unattended runs with several
    // terminals at once write whole blocks).
    StatusHeader = new QLabel(QStringLiteral("前台狀態　待N＝待傳異動筆數"), this);
    StatusHeader->setObjectName(QStringLiteral("StatusHeader"));
    StatusHeader->setGeometry(384, 308, 196, 16);
    StatusHeader->setToolTip(
        QStringLiteral("每台前台一列：上次完成的時間，或從未傳送；待N 是總部還在等著傳給它的異動筆數。\n"
                       "紅字粗體是上次失敗的前台，原因寫在下一行。"));
    StatusList = new QListWidget(this);
    StatusList->setObjectName(QStringLiteral("StatusList"));
    StatusList->setGeometry(384, 326, 196, 114);
    StatusList->setFocusPolicy(Qt::NoFocus);
    StatusList->setWordWrap(true);
    // A row of several lines (a failure with its reason) taller than the list is scrolled through, not skipped.
    StatusList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    StatusList->setTextElideMode(Qt::ElideNone);
    StatusList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    // Bottom: gauge across the full width, the status strip below it (empty while the window is idle).
    bsSkinGauge1 = new QProgressBar(this);
    bsSkinGauge1->setObjectName(QStringLiteral("bsSkinGauge1"));
    bsSkinGauge1->setGeometry(0, 446, kClientWidth, 18);
    bsSkinGauge1->setRange(0, 100);
    bsSkinGauge1->setValue(50);
    bsSkinGauge1->setTextVisible(false);

    bsSkinStatusBar1 = new QStatusBar(this);
    bsSkinStatusBar1->setObjectName(QStringLiteral("bsSkinStatusBar1"));
    bsSkinStatusBar1->setSizeGripEnabled(false);
    bsSkinStatusBar1->setGeometry(0, 468, kClientWidth, kClientHeight - 468);
    // Right of the strip's message (which terminal the run waits for): why input is not taken during a run.
    RunNotice = new QLabel(bsSkinStatusBar1);
    RunNotice->setObjectName(QStringLiteral("RunNotice"));
    RunNotice->setStyleSheet(QStringLiteral("color: #C00000;"));
    bsSkinStatusBar1->addPermanentWidget(RunNotice);
    RunNotice->hide();

    // The keyboard reaches every input control in reading order; a radio group is entered at its selected
    // button and the log passes Tab on to the access code.
    QWidget* chain[] = {bsSkinGroupBox1->captionCheckBox(), bsSkinCheckListBox1, bsSkinGroupBox2->captionCheckBox(),
                        bsSkinCheckListBox2};
    QWidget* previous = nullptr;
    auto follow = [&previous](QWidget* next) {
        if (previous) setTabOrder(previous, next);
        previous = next;
    };
    for (QWidget* widget : chain) follow(widget);
    for (RadioGroup* group : {bsSkinRadioGroup1, bsSkinRadioGroup2})
        for (int i = 0; i < group->count(); ++i) follow(group->button(i));
    for (QWidget* widget : std::initializer_list<QWidget*>{bsSkinEdit1, bsSkinButton1, bsSkinButton2, Memo1, Edit1})
        follow(widget);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kStartDelayMs);
    // Fires once and stays off: an automatic start happens at most once per program start.
    Timer1->setSingleShot(true);
    connect(Timer1, &QTimer::timeout, this, &TFormZendrel::startTransfer);

    // The client area is centred on the desktop; the frame around it is the window system's business.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void TFormZendrel::fillLists() {
    bsSkinEdit1->setText(fromUtf8(codec_.to_utf8(session_.settings.terminal_database_path)));

    for (const transfer::TerminalEntry& entry : session_.terminals) {
        auto* item = new QListWidgetItem(fromUtf8(codec_.to_utf8(entry.item_text)), bsSkinCheckListBox1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    for (const transfer::CategoryEntry& category : transfer::category_table()) {
        const std::string& name = category.caption;
        auto* item = new QListWidgetItem(fromUtf8(name), bsSkinCheckListBox2);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
}

// Where each terminal stood when the window opened: the operator sees what waits before deciding what to send.
// Neither the history nor the queues are essential to the window: a failure to read them leaves the list empty.
void TFormZendrel::showTerminalStatuses() {
    try {
        std::string problem;
        // The history lies beside the run lock, in the settings' state folder.
        const std::filesystem::path state_dir = core::state_dir(session_.config_dir);
        for (const core::TerminalStatus& status :
             core::terminal_statuses(*session_.head_office, session_.terminals, state_dir, problem)) {
            auto* item = new QListWidgetItem(startupStatusText(status), StatusList);
            item->setToolTip(startupStatusToolTip(status));
            if (startupStatusFailed(status)) markFailedRow(*item, *style());
        }
        if (!problem.empty()) std::fprintf(stderr, "zendrel: cannot read the run history: %s\n", problem.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zendrel: cannot read the change queues for the status list: %s\n", error.what());
    }
}

void TFormZendrel::applyAutomaticPresets() {
    if (session_.mode == core::AutomaticMode::Interactive) return;
    if (session_.mode == core::AutomaticMode::Local) {
        if (bsSkinCheckListBox1->count() > 0) bsSkinCheckListBox1->item(0)->setCheckState(Qt::Checked);
    } else {
        for (int i = 0; i < bsSkinCheckListBox1->count(); ++i)
            bsSkinCheckListBox1->item(i)->setCheckState(Qt::Checked);
    }
    for (int category : core::preset_categories(session_.mode)) {
        if (QListWidgetItem* item = bsSkinCheckListBox2->item(category)) item->setCheckState(Qt::Checked);
    }
    Timer1->start();
}

void TFormZendrel::selectAll(QListWidget* list, bool on) {
    // Ticked: everything checked and the list open; unticked: everything unchecked and the list greyed out
    // until the box is ticked again.
    list->setEnabled(on);
    for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// ---------------------------------------------------------------------------------------------------------
// The start command.
//
// A run stays on this (the user-interface) thread, as one long call, rather than moving to a worker thread:
// every option the run reads is a widget read at the moment the run needs it, and the log and gauge are
// widget writes, so a worker would have to marshal each of them back here and still keep the operator out.
// To keep the window alive, every log line, gauge change, second waited for a terminal and pause processes
// pending events: repaints, timers and the window system's events are served. An application-wide event filter
// swallows every mouse and keyboard event that reaches a widget during the run and says in the status strip why,
// and closeEvent refuses to close while the run is under way. Nothing is disabled or hidden while it runs; the
// pointer is busy over the lists and options it holds.

void TFormZendrel::startTransfer() {
    if (running_ || close_requested_) return;  // a run never starts inside another one
    // One run at a time per settings folder, whether the other is a window or a scheduled zendrel-cli.
    std::unique_ptr<core::RunLock> lock;
    try {
        lock = std::make_unique<core::RunLock>(core::state_dir(session_.config_dir), "zendrel");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zendrel: %s\n", error.what());
        if (session_.mode == core::AutomaticMode::Local) {
            // Nobody watches a local automatic start: no modal message; the program ends.
            log(error.what());
            exit_status_ = 3;
            end_program();
        } else {
            locked_handler_(fromUtf8(error.what()));
        }
        return;
    }
    running_ = true;
    blocking_input_ = true;
    QCoreApplication::instance()->installEventFilter(this);
    showRunHolding(true);
    try {
        if (!run_) {
            // Unattended runs may feed several terminals at once; an operator's run goes one after another.
            int parallel = session_.mode != core::AutomaticMode::Interactive ? session_.settings.parallel_terminals : 1;
            const std::filesystem::path state_dir = core::state_dir(session_.config_dir);
            run_ = std::make_unique<core::RunAssembly>(
                session_.settings, session_.connections, state_dir,
                core::RunPlan{"zendrel", "", transfer::RunPurpose::Transfer, parallel, true, {}}, *session_.head_office,
                *this, core::history_written_now(state_dir, session_.settings.history_days, "zendrel"));
        }
        StatusList->clear();
        // A full gauge left from the last run would make this one look finished before it has begun.
        progress_maximum_ = 100;
        progress_value_ = 0;
        bsSkinGauge1->setRange(0, progress_maximum_);
        bsSkinGauge1->setValue(progress_value_);
        run_->run(stop_);
    } catch (const std::exception& error) {
        // The driver keeps a terminal's failure to that terminal; anything else must not leave through the
        // event loop, so it ends the run with a line in the log.
        log(error.what());
    }
    QCoreApplication::instance()->removeEventFilter(this);
    blocking_input_ = false;
    running_ = false;
    showRunHolding(false);
    lock.reset();
    emit runFinished();
    if (close_requested_) close();
}

void TFormZendrel::stopAndClose(int signal_number) {
    exit_status_ = 128 + signal_number;
    close_requested_ = true;
    stop_.request(signal_number);
    // Whatever dialog is open (the completion message, the message about another run holding the lock) is
    // answered for the operator: nobody may be there to answer it.
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    // A run under way notices at its next row and closes the window when it returns.
    if (running_) return;
    close();
}

bool TFormZendrel::eventFilter(QObject* watched, QEvent* event) {
    if (blocking_input_ && watched->isWidgetType() && isUserInput(event->type())) {
        // A click or a key is not lost without a word: the operator learns why nothing happens.
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress) refuseDuringRun();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Input is served too, so that the filter above sees it and can say why it is not taken; a wait for the
// window system would leave it queued, to act on the window once the run is over.
void TFormZendrel::keepWindowAlive() {
    if (running_) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TFormZendrel::refuseDuringRun() {
    RunNotice->setText(QStringLiteral("傳送中：請等傳送結束再操作或關閉視窗"));
    RunNotice->show();
    showProgressText();
}

void TFormZendrel::showRunHolding(bool holding) {
    // The lists and options cannot change while a run reads them: the pointer says so over them.
    for (QWidget* held : std::initializer_list<QWidget*>{bsSkinCheckListBox1->viewport(), bsSkinCheckListBox2->viewport(),
                                                         bsSkinRadioGroup1, bsSkinRadioGroup2, StatusList->viewport()}) {
        if (holding)
            held->setCursor(Qt::BusyCursor);
        else
            held->unsetCursor();
    }
    if (!holding) clearRunStrip();
}

void TFormZendrel::clearRunStrip() {
    RunNotice->clear();
    RunNotice->hide();
    progress_text_ = {};
    bsSkinStatusBar1->clearMessage();
    bsSkinStatusBar1->setToolTip(QString());
}

void TFormZendrel::showCompletionMessage(const QString& text) {
    QMessageBox box(QMessageBox::Information, caption(), text, QMessageBox::Ok, this);
    // A message box is as wide as its text; the window system then cuts a longer title ("PO... 管理"). Room
    // for the title, in the larger font title bars use, beside the frame's buttons:
    const int title_width = box.fontMetrics().horizontalAdvance(caption()) * 3 / 2 + 120;
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(title_width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                      1, grid->columnCount());
    box.exec();
}

void TFormZendrel::closeEvent(QCloseEvent* event) {
    if (running_) {
        event->ignore();
        refuseDuringRun();
        return;
    }
    if (!ended_) saveTerminalDatabasePath();
    event->accept();
    if (close_requested_) QCoreApplication::exit(exit_status_);
}

void TFormZendrel::saveTerminalDatabasePath() {
    try {
        core::save_terminal_database_path(session_.config_dir, terminal_database_path());
    } catch (const std::exception& error) {
        // The window closes anyway; the next start simply shows the path saved before.
        qWarning("zendrel: cannot save the terminal database path: %s", error.what());
    }
}

// ---------------------------------------------------------------------------------------------------------
// transfer::RunOutput

int TFormZendrel::terminal_count() const { return static_cast<int>(session_.terminals.size()); }

transfer::TerminalEntry TFormZendrel::terminal(int index) const {
    return session_.terminals.at(static_cast<size_t>(index));
}

bool TFormZendrel::terminal_checked(int index) const {
    QListWidgetItem* item = bsSkinCheckListBox1->item(index);
    return item && item->checkState() == Qt::Checked;
}

bool TFormZendrel::category_checked(int category) const {
    QListWidgetItem* item = bsSkinCheckListBox2->item(category);
    return item && item->checkState() == Qt::Checked;
}

transfer::TransferMode TFormZendrel::transfer_mode() const {
    return bsSkinRadioGroup1->itemIndex() == 0 ? transfer::TransferMode::Full : transfer::TransferMode::Changes;
}

transfer::KeyMode TFormZendrel::key_mode() const {
    switch (bsSkinRadioGroup2->itemIndex()) {
        case 0: return transfer::KeyMode::ProductNumber;
        case 1: return transfer::KeyMode::Barcode;
        default: return transfer::KeyMode::Both;
    }
}

std::string TFormZendrel::terminal_database_path() const { return codec_.from_utf8(toUtf8(bsSkinEdit1->text())); }

std::string TFormZendrel::access_code() const { return codec_.from_utf8(toUtf8(Edit1->text())); }

bool TFormZendrel::local_automatic() const { return session_.mode == core::AutomaticMode::Local; }

void TFormZendrel::terminal_done(const transfer::TerminalRecord& record) {
    static const QString kResults[] = {QStringLiteral("完成"), QStringLiteral("失敗"), QStringLiteral("中斷"),
                                       QStringLiteral("略過")};
    const QString result = kResults[static_cast<int>(record.status)];
    int sent = 0, refused = 0, skipped = 0;
    QString last_category = QStringLiteral("-");
    for (const transfer::CategoryRecord& done : record.categories) {
        sent += done.rows.sent;
        refused += done.rows.refused;
        skipped += done.rows.skipped;
        last_category = categoryCaption(done.category);
    }
    QString text = QStringLiteral("%1 %2 %3 筆").arg(fromUtf8(record.machine_number), result).arg(sent);
    // A failure must catch the eye among many finished terminals, and its reason be read without hovering.
    if (!record.reason.empty()) text += QStringLiteral("\n") + reasonForRow(record.reason);
    auto* item = new QListWidgetItem(text, StatusList);
    if (record.status == transfer::TerminalRecord::Status::Failed)
        markFailedRow(*item, *style());
    else if (record.status == transfer::TerminalRecord::Status::Interrupted)
        item->setIcon(style()->standardIcon(QStyle::SP_MessageBoxWarning));
    // Which category it ended with; a terminal that never got as far as a category has only its result.
    const QString ended_with = record.categories.empty() ? result : last_category + QStringLiteral(": ") + result;
    QString tip = QStringLiteral("%1 [%2]\n%3\n傳送 %4 / 拒絕 %5 / 略過 %6 筆\n%7 秒")
                      .arg(fromUtf8(record.address), fromUtf8(record.machine_number), ended_with)
                      .arg(sent)
                      .arg(refused)
                      .arg(skipped)
                      .arg(record.seconds, 0, 'f', 1);
    if (!record.reason.empty()) tip += QStringLiteral("\n") + wrappedForTip(fromUtf8(record.reason));
    item->setToolTip(tip);
    StatusList->scrollToItem(item);
    // The run no longer waits for this terminal; the next one's turn says so itself.
    progress_text_ = {};
    bsSkinStatusBar1->clearMessage();
    bsSkinStatusBar1->setToolTip(QString());
    keepWindowAlive();
}

void TFormZendrel::turn_progress(const transfer::TurnProgress& progress) {
    const transfer::TerminalEntry entry = terminal(progress.index);
    const QString machine = fromUtf8(transfer::MachineNumber(entry.machine_number, codec_).text());
    progress_text_.address = fromUtf8(transfer::printable(codec_.to_utf8(entry.address)));
    if (progress.phase == transfer::TurnProgress::Phase::Connecting) {
        progress_text_.before = QStringLiteral("正在連線 %1 [").arg(machine);
        progress_text_.after = progress_text_.short_after = QStringLiteral("]：已等 %1 秒").arg(progress.waited_seconds);
        if (progress.limit_seconds > 0) {
            progress_text_.after += QStringLiteral("（上限 %1 秒，ConnectTimeout）").arg(progress.limit_seconds);
            progress_text_.short_after += QStringLiteral("（上限 %1 秒）").arg(progress.limit_seconds);
        }
    } else {
        progress_text_.before = QStringLiteral("正在傳送 %1 [").arg(machine);
        progress_text_.after = progress_text_.short_after = QStringLiteral("]");
    }
    showProgressText();
    keepWindowAlive();
}

// The strip shares its width with the notice beside it. What gives way, in turn: the middle of the address, then
// the setting's name after the limit; the machine number, the seconds waited and the limit always show whole.
// The full text is the strip's tooltip.
void TFormZendrel::showProgressText() {
    if (progress_text_.before.isEmpty()) return;
    const QFontMetrics metrics(bsSkinStatusBar1->font());
    const int notice = RunNotice->isVisible() ? RunNotice->sizeHint().width() + 16 : 0;
    const int room = bsSkinStatusBar1->width() - notice - 24;
    const QString whole = progress_text_.before + progress_text_.address + progress_text_.after;
    QString shown = whole;
    for (const QString& after : {progress_text_.after, progress_text_.short_after}) {
        if (metrics.horizontalAdvance(shown) <= room) break;
        const int fixed = metrics.horizontalAdvance(progress_text_.before + after + QStringLiteral("…"));
        const QString address = metrics.elidedText(progress_text_.address, Qt::ElideMiddle, std::max(room - fixed, 0));
        shown = progress_text_.before + (address.isEmpty() ? QStringLiteral("…") : address) + after;
    }
    if (metrics.horizontalAdvance(shown) > room) shown = metrics.elidedText(shown, Qt::ElideRight, room);
    bsSkinStatusBar1->showMessage(shown);
    bsSkinStatusBar1->setToolTip(whole);
}

void TFormZendrel::log(const std::string& line) {
    QString text = fromUtf8(line);
    Memo1->appendPlainText(text);
    QScrollBar* bar = Memo1->verticalScrollBar();
    bar->setValue(bar->maximum());
    emit lineLogged(text);
    keepWindowAlive();
}

void TFormZendrel::set_progress_maximum(int maximum) {
    progress_maximum_ = std::max(0, maximum);
    // A bar whose range is 0..0 turns into a busy indicator; an empty result shows an empty gauge instead.
    progress_value_ = std::min(progress_value_, progress_maximum_);
    bsSkinGauge1->setRange(0, std::max(1, progress_maximum_));
    bsSkinGauge1->setValue(progress_value_);
    keepWindowAlive();
}

void TFormZendrel::set_progress(int value) {
    // Out-of-range positions stop at the ends rather than being dropped.
    progress_value_ = std::clamp(value, 0, progress_maximum_);
    bsSkinGauge1->setValue(progress_value_);
    keepWindowAlive();
}

void TFormZendrel::report_detail(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

void TFormZendrel::show_completion(const std::string& text) {
    // The operator must be able to confirm the message, so input is let through while it is shown.
    bool was_blocking = blocking_input_;
    blocking_input_ = false;
    // The run is over by its completion message: neither the notice nor a terminal's progress stays beside it.
    clearRunStrip();
    completion_handler_(fromUtf8(text));
    blocking_input_ = was_blocking;
}

void TFormZendrel::pause(int milliseconds) {
    if (!running_) {
        transfer::RunOutput::pause(milliseconds);
        return;
    }
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

void TFormZendrel::end_program() {
    ended_ = true;
    end_handler_();
}
