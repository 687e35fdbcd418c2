#pragma once

#include <QByteArray>
#include <QString>

#include <map>
#include <vector>

// Where each key of one group stands in a settings file's text, which QSettings does not say:
// the lines that write it, numbered from 1, in the order the file has them. It reads the file as
// QSettings does: a "[group]" line starts a group (a group may come back further down), a key
// is trimmed and its %XX escapes decoded, a line starting with ';' is a comment, and a value
// that ends with '\' goes on on the next line. Of a key written more than once, QSettings takes
// the last line. Built in one pass over text that is at most a settings file's size; any thread.
class SettingsLineIndex
{
public:
    SettingsLineIndex() = default;
    SettingsLineIndex(const QByteArray &content, const QString &group);

    // The line that QSettings takes key's value from, the last that writes it; 0 when none does.
    int lineOf(const QString &key) const;
    // Each key written more than once, with every line that writes it.
    std::map<QString, std::vector<int>> duplicates() const;

private:
    std::map<QString, std::vector<int>> m_lines; // each key's lines, first to last
};
