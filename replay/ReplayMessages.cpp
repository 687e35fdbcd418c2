/*
 * Writes each text as one line in the local 8-bit encoding; a problem is first put together, then
 * printed the same way.
 */
#include "replay/ReplayMessages.h"

#include <QCoreApplication>

namespace ReplayMessages {

void printLine(std::FILE *stream, const QString &line)
{
    std::fprintf(stream, "%s\n", line.toLocal8Bit().constData());
}

void reportProblem(const QString &file, const QString &problem)
{
    printLine(stderr, QCoreApplication::applicationName() + QStringLiteral(": ") + file +
                          QStringLiteral(": ") + problem);
}

} // namespace ReplayMessages
