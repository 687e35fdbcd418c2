#pragma once

#include <QString>

// A password kept in a file of its own instead of in the settings: RedisPasswordFile=, or the
// systemd credential redis-password. The file holds the password alone; one trailing newline
// ("\n" or "\r\n") is not part of it. Only a regular file of at most kMaxBytes is read: a pipe,
// a device, a folder or a larger file is refused without a byte read, and opening never
// blocks. A link is followed to its file. No message ever holds a byte of the file. Any thread.
struct PasswordFile
{
    // No password is longer; more is a wrong file, not a password.
    static constexpr qint64 kMaxBytes = 4096;

    QString password;              // the password; empty when error says why not
    QString error;                 // why not, one line, which holds nothing of the file
    bool readableByOthers = false; // users other than its owner and group may read it

    static PasswordFile read(const QString &path);
    // Whether users other than the owner and group of the file at path may read it; false
    // when it cannot be looked at.
    static bool isReadableByOthers(const QString &path);
};
