/*
 * Turns a terminal's start-up status (its last finished and last failed run, and its backlog per
 * change queue) into what the status list shows: a compact row text, a fuller tooltip and the
 * failed-row styling. The row keeps moments short and trims the failure reason with reasonForRow.
 * The tooltip gives full moments, the transfer mode, the reason wrapped by wrappedForTip and the
 * backlog per category named by categoryCaption. Moments are cut at fixed positions, so they are
 * expected in the "YYYY-MM-DDThh:mm:ss+zz:zz" form.
 */
#include "app/window/terminal_status_rows.h"

#include <QColor>
#include <QFont>
#include <QListWidgetItem>
#include <QStringList>
#include <QStyle>

#include "transfer/category_table.h"
#include "transfer/database/connect_failure.h"

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "2026-12-17T14:03:07+08:00" as "2026-12-17 14:03:07": the clock time where the run took place.
QString moment(const std::string& with_offset) {
    return fromUtf8(with_offset.substr(0, 19)).replace(QLatin1Char('T'), QLatin1Char(' '));
}

// "MM/DD hh:mm" out of "YYYY-MM-DDThh:mm:ss+zz:zz": short enough for the row; date and time never split across
// lines (a no-break space between them).
QString shortMoment(const std::string& with_offset) {
    // Example: "2026-12-17T14:03:07+08:00" becomes "12/17 14:03", taking characters 5–6, 8–9 and
    // 11–15.
    return fromUtf8(with_offset.substr(5, 2) + "/" + with_offset.substr(8, 2)) + QChar(0x00A0) +
           fromUtf8(with_offset.substr(11, 5));
}

// A word this long with two slashes or more is a path, too long for the row's narrow width: the row names the
// file, the tooltip holds the whole path.
constexpr int kLongestUnbrokenWord = 24;

// The transfer mode as the window's own radio group names it.
QString modeCaption(const std::string& mode) {
    // Any mode other than "full" is captioned as a change transfer.
    return mode == "full" ? QStringLiteral("全部傳送") : QStringLiteral("異動傳送");
}

}  // namespace

bool startupStatusFailed(const core::TerminalStatus& status) { return status.history.last_failure.has_value(); }

QString startupStatusText(const core::TerminalStatus& status) {
    const auto& history = status.history;
    QString state;
    // A recorded failure is shown ahead of a recorded finish when both exist.
    if (history.last_failure)
        state = QStringLiteral("失敗 ") + shortMoment(history.last_failure->run_ended);
    else if (history.last_finished)
        state = QStringLiteral("完成 ") + shortMoment(history.last_finished->run_ended);
    else
        state = QStringLiteral("從未傳送");
    // The two-string arg fills %1 and %2, then the int arg fills %3; for example machine "03", a
    // failure and 5 waiting give "03 失敗 12/17 14:03 待5".
    QString text = QStringLiteral("%1 %2 待%3").arg(fromUtf8(status.machine_number.text()), state).arg(status.waiting());
    // Only a failed row gets the second line with the shortened reason.
    if (history.last_failure) text += QLatin1Char('\n') + reasonForRow(history.last_failure->reason);
    return text;
}

QString startupStatusToolTip(const core::TerminalStatus& status) {
    QStringList lines;
    lines << QStringLiteral("%1 [%2]").arg(fromUtf8(status.address), fromUtf8(status.machine_number.text()));
    if (const auto& finished = status.history.last_finished)
        lines << QStringLiteral("上次完成 %1 %2").arg(moment(finished->run_ended), modeCaption(finished->mode));
    else
        lines << QStringLiteral("從未完成傳送");
    if (const auto& failure = status.history.last_failure)
        lines << wrappedForTip(QStringLiteral("上次失敗 %1 %2").arg(moment(failure->run_ended), fromUtf8(failure->reason)));
    QStringList queues;
    // Only queues with rows waiting are named.
    for (const transfer::ChangeQueue& queue : transfer::change_queues())
        if (int waiting = status.backlog.in(queue.table); waiting > 0)
            queues << QStringLiteral("%1 %2").arg(categoryCaption(queue.category)).arg(waiting);
    QString waiting = QStringLiteral("待傳送共 %1 筆").arg(status.waiting());
    // With no queue waiting, the line ends at the total.
    if (!queues.isEmpty()) waiting += QStringLiteral("：") + queues.join(QStringLiteral("、"));
    lines << waiting;
    return lines.join(QLatin1Char('\n'));
}

void markFailedRow(QListWidgetItem& item, const QStyle& style) {
    item.setIcon(style.standardIcon(QStyle::SP_MessageBoxCritical));
    item.setForeground(QColor(0xC0, 0x00, 0x00));
    QFont bold = item.font();
    bold.setBold(true);
    item.setFont(bold);
}

QString reasonForRow(const std::string& reason) {
    // The reason is cut where the server's text begins; when that lead is absent, find gives npos
    // and the whole reason is kept.
    const QStringList words = fromUtf8(reason.substr(0, reason.find(transfer::kServerTextLead))).split(QLatin1Char(' '));
    QStringList shown;
    for (QString word : words) {
        // Example: "/var/lib/zendrel/terminals/db.fdb" (33 characters, 4 slashes) becomes
        // "…/db.fdb"; shorter words, or words with fewer slashes, pass unchanged.
        if (word.size() > kLongestUnbrokenWord && word.count(QLatin1Char('/')) >= 2)
            word = QStringLiteral("…/") + word.section(QLatin1Char('/'), -1);
        shown << word;
    }
    return shown.join(QLatin1Char(' '));
}

QString wrappedForTip(const QString& text, int columns) {
    static const QString kBreaksAfter = QStringLiteral(" /，、；：）");
    QStringList lines;
    for (QString line : text.split(QLatin1Char('\n'))) {
        while (line.size() > columns) {
            int cut = columns;
            // Looks back from `columns` to just past two thirds of it for a character to break
            // after; with columns 30 that means k from 30 down to 21. If none is found, the line
            // is cut hard at `columns`.
            for (int k = columns; k > columns * 2 / 3; --k)
                if (kBreaksAfter.contains(line.at(k - 1))) {
                    cut = k;
                    break;
                }
            lines << line.left(cut);
            line = line.mid(cut);
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString categoryCaption(int number) {
    // A category number without a table entry shows as "-".
    const transfer::CategoryEntry* entry = transfer::category_entry(number);
    return entry ? fromUtf8(entry->caption) : QStringLiteral("-");
}
