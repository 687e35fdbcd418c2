/*
 * Copies a text in one pass from left to right, inserting the C library's description behind each
 * error number it finds.
 */
#include "engine/SystemWords.h"

#include <QRegularExpression>

#include <cstring>

namespace SystemWords {

QString inParentheses(int code)
{
    const char *words = ::strerrordesc_np(code);
    return words ? QStringLiteral(" (%1)").arg(QString::fromUtf8(words)) : QString();
}

QString added(const QString &text)
{
    // The leading \b keeps "LastError = 5" from matching.
    static const QRegularExpression number(QStringLiteral("\\b(?:Error|ERROR) = (\\d+)"));
    QString result;
    qsizetype done = 0;
    for (const QRegularExpressionMatch &match : number.globalMatch(text)) {
        result += QStringView(text).mid(done, match.capturedEnd() - done);
        result += inParentheses(match.captured(1).toInt());
        done = match.capturedEnd();
    }
    // Without a match done is still 0, so this copies the whole text unchanged.
    result += QStringView(text).mid(done);
    return result;
}

} // namespace SystemWords
