#include "status/ProcessMetrics.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace ProcessMetrics {

namespace {

// /proc files are small; more than this is not one.
constexpr qint64 kMostProcBytes = 64 * 1024;

QByteArray readProc(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.read(kMostProcBytes) : QByteArray();
}

// The fields of /proc/self/stat after the command's name (which may hold spaces), so that
// field n of proc(5) is at n - 3.
QList<QByteArray> statFields()
{
    const QByteArray stat = readProc("/proc/self/stat");
    const qsizetype nameEnd = stat.lastIndexOf(')');
    return nameEnd < 0 ? QList<QByteArray>() : stat.mid(nameEnd + 2).trimmed().split(' ');
}

// When the system started, in seconds since the epoch: now less the time since boot, which
// needs no /proc/stat (hidden from the packaged service by ProcSubset=pid).
double bootTime()
{
    timespec wall{};
    timespec sinceBoot{};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) {
        return 0;
    }
    return static_cast<double>(wall.tv_sec - sinceBoot.tv_sec) +
           static_cast<double>(wall.tv_nsec - sinceBoot.tv_nsec) / 1e9;
}

void add(QByteArray &out, const char *name, const char *type, const char *help, double value)
{
    out += QByteArray("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' +
           name + ' ' + QByteArray::number(value, 'g', 17) + '\n';
}

} // namespace

QByteArray text()
{
    QByteArray out;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const QList<QByteArray> stat = statFields();
    // proc(5): utime 14, stime 15, starttime 22, vsize 23, rss 24.
    if (stat.size() > 21 && ticks > 0) {
        add(out, "process_cpu_seconds_total", "counter",
            "User and system CPU time spent in seconds.",
            (stat[11].toDouble() + stat[12].toDouble()) / ticks);
        const double boot = bootTime();
        if (boot > 0) {
            add(out, "process_start_time_seconds", "gauge",
                "Start time of the process since unix epoch in seconds.",
                boot + stat[19].toDouble() / ticks);
        }
        add(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
            stat[20].toDouble());
        add(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
            stat[21].toDouble() * static_cast<double>(::sysconf(_SC_PAGESIZE)));
    }
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    if (descriptors.exists()) {
        add(out, "process_open_fds", "gauge", "Number of open file descriptors.",
            static_cast<double>(
                descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                    .size()));
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        add(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.",
            limit.rlim_cur == RLIM_INFINITY ? -1.0 : static_cast<double>(limit.rlim_cur));
    }
    return out;
}

} // namespace ProcessMetrics
