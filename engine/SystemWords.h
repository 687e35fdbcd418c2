#pragma once

#include <QString>

// The system's own words for an errno, wherever the program shows one: the log, the status
// page and /status.json say "Error = 2 (No such file or directory).", not the number alone. The
// C locale's words, the same everywhere, and safe on any thread (strerror is not).
namespace SystemWords {

// " (No such file or directory)" for code, a space and the words in parentheses; nothing for a
// number that the system has no words for.
QString inParentheses(int code);
// text with the words after each errno that it gives as "Error = N" or "ERROR = N".
QString added(const QString &text);

} // namespace SystemWords
