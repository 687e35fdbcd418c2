#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// A settings file's text, edited one value at a time so that every line not edited stays as it
// was, byte for byte: comments, blank lines, order, quoting, keys and groups nobody here knows.
// It reads the lines as QSettings does: a "[group]" line starts a group (which may come back
// further down), a key is trimmed and its %XX escapes decoded, a line starting with ';' (or with
// '#' and holding no '=') is a comment, a value that ends with an unescaped '\' goes on on the
// next line, and of a key written more than once the last line counts. Meant for text that reads
// in full (ProfileStore: valid UTF-8, every line one of those, every quote closed on its line);
// any thread.
class ProfileText
{
public:
    explicit ProfileText(const QByteArray &content);

    // Whether a line of group writes key.
    bool hasKey(const QString &group, const QString &key) const;
    // Writes key=value in group: in the line that now writes the key (the last, its continuation
    // lines dropped), keeping the key and the spaces around '=' as written there; otherwise as a
    // new line after the group's last key, starting the group at the end when there is none.
    // value is written in QSettings' spelling (encodedValue()).
    void setValue(const QString &group, const QString &key, const QString &value);
    // The text as it now stands.
    QByteArray content() const;

    // A key's name as QSettings reads it from the file: %XX escapes decoded.
    static QString nameAsRead(const QString &written);
    // The group a "[...]" line (trimmed) starts, as QSettings reads it: its name ends at the
    // first ']', or with the line, and what follows is passed over.
    static QString groupAsRead(const QString &header);

    // Whether a key's line (trimmed) goes on on the next one, as QSettings reads it: it ends
    // with a '\' that is not itself escaped. A comment's line never does.
    static bool goesOn(QStringView line);

    // A text value as QSettings writes it, so that QSettings reads back exactly value: quoted
    // when it holds ';', ',' or '=' or starts or ends with a space, '"', '\' and control
    // characters escaped, a leading '@' doubled.
    static QByteArray encodedValue(const QString &value);

private:
    struct Entry
    {
        QString group; // the group it stands in
        QString key;   // as QSettings reads it; empty for a line that writes no key
        int first = 0; // its first line
        int last = 0;  // its last line: the first, or the end of its continuation
    };
    // Finds the groups and keys of m_lines.
    void index();

    std::vector<QByteArray> m_lines; // each line without its '\n'; a '\r' before it is kept
    bool m_endsWithNewline = true;   // the last line has its '\n' (or there is no line)
    bool m_crlf = false;             // the file ends its lines with "\r\n": so do the lines added
    std::vector<Entry> m_entries;    // every group header and key line, in the file's order
};
