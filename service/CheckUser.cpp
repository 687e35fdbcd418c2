/*
 * Picks the account a configuration check runs under and runs the check there. choose() only looks
 * accounts up and words the outcome; an empty user with an empty error means the check runs as the
 * process is. runAs() gives up root for good in a forked child, so the parent keeps its own
 * identity and learns the result through the exit status alone.
 */
#include "service/CheckUser.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace CheckUser {

namespace {

QString systemWords(int code)
{
    // Null for a number that glibc does not know, hence the fallback to the bare number.
    const char *words = ::strerrordesc_np(code);
    return words ? QString::fromUtf8(words) : QStringLiteral("error %1").arg(code);
}

} // namespace

Choice choose(const QString &named)
{
    const bool root = ::geteuid() == 0;
    if (!named.isEmpty()) {
        // Refused even when a plain user names its own account.
        if (!root) {
            return {{},
                    {},
                    QStringLiteral("--user %1: only root can check as another user").arg(named)};
        }
        if (!::getpwnam(named.toLocal8Bit().constData())) {
            return {{}, {}, QStringLiteral("--user %1: no such user").arg(named)};
        }
        return {named, QStringLiteral("checked as the user %1").arg(named), {}};
    }
    if (!root) {
        return {{}, {}, {}};
    }
    const QString service = QLatin1String(kServiceUser);
    if (::getpwnam(kServiceUser)) {
        return {service,
                QStringLiteral("checked as the user %1, as the service runs").arg(service),
                {}};
    }
    return {{},
            QStringLiteral("checked as root: there is no user %1 (--user NAME checks as another)")
                .arg(service),
            {}};
}

int runAs(const QString &user, const std::function<int()> &check, QString &error)
{
    const QByteArray name = user.toLocal8Bit();
    const passwd *account = ::getpwnam(name.constData());
    if (!account) {
        error = QStringLiteral("no such user %1").arg(user);
        return 1;
    }
    // Copied out at once: getpwnam() returns static storage, which a later account lookup may
    // overwrite.
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    // What the parent wrote must not be written again by the child.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        error = QStringLiteral("cannot start the check as %1: %2").arg(user, systemWords(errno));
        return 1;
    }
    if (child == 0) {
        // Groups first, while still allowed to set them; the user last.
        if (::initgroups(name.constData(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
            std::fprintf(stderr, "tresqual-relayd: cannot become the user %s: %s\n",
                         name.constData(), std::strerror(errno));
            std::fflush(nullptr);
            ::_exit(1);
        }
        // The parent sees only the low 8 bits of this: 256 would arrive as 0, a success.
        const int status = check();
        std::fflush(nullptr);
        // The parent owns everything else the process holds: nothing more is run here.
        ::_exit(status);
    }
    int status = 0;
    // A signal that interrupts the wait does not end it; giving up here would leave the child
    // unreaped.
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            error =
                QStringLiteral("cannot wait for the check as %1: %2").arg(user, systemWords(errno));
            return 1;
        }
    }
    // A child killed by a signal has no exit status and counts as 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace CheckUser
