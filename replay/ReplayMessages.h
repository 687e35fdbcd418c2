#pragma once

#include <QString>

#include <cstdio>

// What tresqual-replay tells: its results on standard output, its problems on standard error,
// each problem after the program's name and the recording's.
namespace ReplayMessages {

void printLine(std::FILE *stream, const QString &line);
// "tresqual-replay: FILE: problem" on standard error.
void reportProblem(const QString &file, const QString &problem);

} // namespace ReplayMessages
