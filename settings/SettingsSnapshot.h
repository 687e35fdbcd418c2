#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>

// A settings file's bytes, read whole only when it is small enough to be a settings file, and
// the values of one group as written, which QSettings' reading hides: an unquoted ';' ends a
// value there (the rest is a comment), and an unquoted ',' makes it a list. Any thread.
struct SettingsSnapshot
{
    // No settings file is this large: a larger one is not read at all.
    static constexpr qint64 kMaxBytes = 1024 * 1024;

    QByteArray content; // the file's bytes
    QString error;      // why the file was not read, one line; empty when it was

    // Reads path once: only a reason when it cannot be read or holds more than kMaxBytes.
    static SettingsSnapshot read(const QString &path);
    // A one-line reason when the file at path is larger than kMaxBytes; empty otherwise.
    static QString sizeError(const QString &path);
    // Whether QSettings could read a value of content as a type that it decodes from bytes the
    // file gives (@Variant(...), @DateTime(...)): those bytes name the sizes Qt allocates, so a
    // few of them can make it ask for gigabytes. Over-cautious: any spelling of either anywhere,
    // its escapes decoded and its quotes and line joins dropped.
    static bool holdsDecodedType(const QByteArray &content);
    // content with every line that holds one (and the lines it goes on on) made harmless: a
    // key's value becomes @Invalid(), which QSettings reads as a type, as it did the one written
    // there; any other line becomes empty. Lines keep their places.
    static QByteArray withoutDecodedTypes(const QByteArray &content);

    // Each "key=value" line of group as written: the key as QSettings reads it (trimmed, %XX
    // decoded), the value from after the '=' to the line's end, untrimmed; the group's lines
    // found as QSettings finds them (ProfileText::groupAsRead). A key written twice keeps its
    // last line.
    std::map<QString, QString> linesOf(const QString &group) const;
    // Whether an unquoted ';' ends written (a value as linesOf() gives it) before its end.
    static bool isCutByComment(const QString &written);
    // Whether written holds what looks like a comment after the value: a '#' or ';' after a
    // space or a tab, outside quotes.
    static bool holdsInlineComment(const QString &written);
};
