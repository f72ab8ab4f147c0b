#include "app/window/terminal_status_rows.h"

#include <QStringList>

namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// "2026-12-17T14:03:07+08:00" as "2026-12-17 14:03:07": the clock time where the run took place.
QString moment(const std::string& with_offset) {
    return fromUtf8(with_offset.substr(0, 19)).replace(QLatin1Char('T'), QLatin1Char(' '));
}

// The transfer mode as the window's own radio group names it.
QString modeCaption(const std::string& mode) {
    return mode == "full" ? QStringLiteral("全部傳送") : QStringLiteral("異動傳送");
}

}  // namespace

QString startupStatusText(const app::TerminalStatus& status) {
    const auto& finished = status.history.last_finished;
    // "MM/DD hh:mm" out of "YYYY-MM-DDThh:mm:ss+zz:zz".
    QString when = finished
                       ? fromUtf8(finished->run_ended.substr(5, 2) + "/" + finished->run_ended.substr(8, 2) +
                                  " " + finished->run_ended.substr(11, 5))
                       : QStringLiteral("未完成");
    return QStringLiteral("%1 %2 待%3").arg(fromUtf8(status.machine_number), when).arg(status.waiting());
}

QString startupStatusToolTip(const app::TerminalStatus& status) {
    QStringList lines;
    lines << QStringLiteral("%1 [%2]").arg(fromUtf8(status.address), fromUtf8(status.machine_number));
    if (const auto& finished = status.history.last_finished)
        lines
            << QStringLiteral("上次完成 %1 %2").arg(moment(finished->run_ended), modeCaption(finished->mode));
    else
        lines << QStringLiteral("上次完成 -");
    if (const auto& failure = status.history.last_failure)
        lines << QStringLiteral("上次失敗 %1 %2").arg(moment(failure->run_ended), fromUtf8(failure->reason));
    QStringList queues;
    const std::vector<transfer::ChangeQueue>& change_queues = transfer::change_queues();
    for (size_t i = 0; i < change_queues.size() && i < status.backlog.size(); ++i)
        queues << QStringLiteral("%1 %2").arg(fromUtf8(change_queues[i].table)).arg(status.backlog[i]);
    lines << QStringLiteral("待傳送 %1: %2").arg(status.waiting()).arg(queues.join(QStringLiteral(", ")));
    return lines.join(QLatin1Char('\n'));
}
