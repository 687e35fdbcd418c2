#pragma once

#include <QString>

#include <functional>

// Who --check-config checks as. Run as root, what needs access (devices, RecordTo, the password
// and certificate files, the settings file itself) is checked as the user the service runs as,
// in a child process that has become that user: the packaged user (kServiceUser) when it exists,
// or the one that --user names; root's own access says nothing of the service's.
namespace CheckUser {

// The user that the package makes and that the unit runs the service as.
inline constexpr const char *kServiceUser = "tresqual";

// What the check is run as.
struct Choice
{
    QString user;  // the user to become; empty: the check runs as the process is
    QString said;  // how the account says it: "checked as the user tresqual"
    QString error; // why the check cannot run as asked; empty when it can
};
// The user to check as, given --user's name (empty when not given).
Choice choose(const QString &named);
// Runs check as user in a child process and returns its exit status; 1 with why in error when
// the child could not become the user or could not be made. Only before any thread starts.
int runAs(const QString &user, const std::function<int()> &check, QString &error);

} // namespace CheckUser
