#include "ui/qt/platform_start.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ui::qt {
namespace {

struct Message {
    QtMsgType type;
    std::string category;
    QString text;
};

std::vector<Message> kept;
QtMessageHandler previous = nullptr;

// Why each platform failed, from what Qt said while trying them: a plugin it did not find, or the
// last thing said before a plugin that was found did not start (the connection it could not make).
QString Reasons() {
    static const QRegularExpression missing(
        QStringLiteral(R"re(Could not find the Qt platform plugin "([^"]+)")re"));
    static const QRegularExpression failed(
        QStringLiteral(R"re(Could not load the Qt platform plugin "([^"]+)")re"));
    QStringList reasons;
    QString said;
    for (const Message& message : kept) {
        if (const QRegularExpressionMatch match = missing.match(message.text); match.hasMatch()) {
            QString reason = QStringLiteral("Qt's \"%1\" platform plugin is not installed")
                                 .arg(match.captured(1));
            if (match.captured(1).startsWith(QStringLiteral("wayland"))) {
                reason += QStringLiteral(" (on Debian and Ubuntu: qt6-wayland)");
            }
            reasons << reason;
            said.clear();
        } else if (const QRegularExpressionMatch match = failed.match(message.text);
                   match.hasMatch()) {
            reasons << QStringLiteral("\"%1\" did not start (%2)")
                           .arg(match.captured(1),
                                said.isEmpty() ? QStringLiteral("no reason given") : said);
            said.clear();
        } else if (message.type != QtFatalMsg) {
            said = message.text.trimmed();
        }
    }
    if (reasons.isEmpty()) return QStringLiteral("no Qt platform could be started");
    return reasons.join(QStringLiteral("; "));
}

void Keep(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        kept.push_back({type, context.category != nullptr ? context.category : "", text});
        return;
    }
    std::fprintf(stderr, "Kelvora: cannot show its window: %s\n", Reasons().toLocal8Bit().data());
    std::fflush(stderr);
    std::exit(kNoPlatformStatus);
}

}  // namespace

PlatformStartWatch::PlatformStartWatch() {
    kept.clear();
    previous = qInstallMessageHandler(Keep);
}

PlatformStartWatch::~PlatformStartWatch() {
    qInstallMessageHandler(previous);
    // Said while a platform that then started was tried (an X server that is gone before the
    // Wayland compositor is taken), and so still worth seeing.
    for (const Message& message : kept) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
        qt_message_output(message.type, context, message.text);
    }
    kept.clear();
}

}  // namespace ui::qt
