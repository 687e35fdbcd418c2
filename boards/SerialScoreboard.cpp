#include "boards/SerialScoreboard.h"

#include "boards/BoardKinds.h"
#include "boards/SerialPortOpening.h"

#include <QDebug>
#include <QJsonObject>

#include <QSerialPort>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/uio.h>

namespace {

// What the port may buffer of what the board sends before it is read and dropped.
constexpr qint64 kReadBufferBytes = 4096;

// The errno that stands for what the port reports.
int codeOf(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ENOENT;
    case QSerialPort::PermissionError:
        return EACCES;
    case QSerialPort::UnsupportedOperationError:
        return EINVAL;
    default:
        return EIO;
    }
}

// Lets the kernel drive the RS-485 transmitter: on while sending, off after. False, with
// errno set, where the driver does not offer it.
// Bytes the driver holds that the line has not sent yet; 0 where it does not tell (a
// pseudo-terminal).
std::int64_t driverQueued(int descriptor)
{
    int bytes = 0;
    return ::ioctl(descriptor, TIOCOUTQ, &bytes) == 0 ? bytes : 0;
}

bool enableRs485(int descriptor)
{
    serial_rs485 rs485{};
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    return ::ioctl(descriptor, TIOCSRS485, &rs485) == 0;
}

// A device must be an absolute path. Only a terminal opens as a serial line: any other file
// fails at its settings.
bool checkDevice(const QString &device, QString &reason)
{
    if (!device.startsWith(u'/') || device.size() > SerialScoreboard::kMaxDeviceLength ||
        device.contains(QChar(0))) {
        reason = QStringLiteral("not the absolute path of a serial device, such as "
                                "serial:/dev/ttyUSB0");
        return false;
    }
    return true;
}

std::optional<QString> readOptions(const QString &written, QString &reason)
{
    const std::optional<SerialLineSettings> line = SerialLineSettings::parse(written, reason);
    return line ? std::optional(line->text()) : std::nullopt;
}

// The line as options say; its defaults where they say nothing or are none.
SerialLineSettings lineOf(const QString &options)
{
    QString reason;
    return SerialLineSettings::parse(options, reason).value_or(SerialLineSettings{});
}

// A serial row: its device and how its line is driven. A serial line has no port:
// Port4TabloNN is left unread.
BoardReading readRow(const BoardRow &row, int, const BoardProblem &problem)
{
    BoardReading reading;
    reading.target.address = row.address;
    const QString device = BoardKinds::targetOf(row.address);
    QString reason;
    if (!checkDevice(device, reason)) {
        problem(BoardKinds::rowKey(QStringLiteral("Address"), row.number), row.address, reason);
        return reading;
    }
    const auto written = row.options.find(SerialScoreboard::kind().optionsKey);
    const QString options = written == row.options.end() ? QString() : written->second;
    if (const std::optional<QString> line = readOptions(options, reason)) {
        reading.target.options = *line;
    } else {
        problem(BoardKinds::rowKey(SerialScoreboard::kind().optionsKey, row.number), options,
                reason);
        reading.target.options = SerialLineSettings().text();
    }
    reading.target.address = SerialScoreboard::kind().prefix + device;
    reading.link = true;
    return reading;
}

} // namespace

const BoardKind &SerialScoreboard::kind()
{
    static const BoardKind serial{
        QStringLiteral("serial"),
        QStringLiteral("serial:"),
        QStringLiteral("Serial"),
        &checkDevice,
        &readOptions,
        &readRow,
        [](const BoardTarget &target) { return target.address; },
        [](const BoardTarget &target) {
            return QStringLiteral("%1 (%2)").arg(target.address, target.options);
        },
        [](const BoardTarget &target) { return BoardKinds::targetOf(target.address); },
        {
            // What the line carries at most, beside what it was sent: a board that keeps up is
            // near it while the stream is busy.
            {"line", nullptr, nullptr, nullptr,
             [](const BoardTarget &target, const BoardCounts &) {
                 return QJsonValue(lineOf(target.options).text());
             }},
            {"lineBytesPerSecond", "tresqual_scoreboard_line_bytes_per_second", "gauge",
             "The most bytes per second a serial scoreboard's line carries at its settings.",
             [](const BoardTarget &target, const BoardCounts &) {
                 return QJsonValue(lineOf(target.options).bytesPerSecond());
             }},
        },
        [](const BoardTarget &target, const BoardCounts &) {
            const SerialLineSettings line = lineOf(target.options);
            return QJsonArray{QJsonObject{{QStringLiteral("label"), QStringLiteral("Line")},
                                          {QStringLiteral("text"), line.text()},
                                          {QStringLiteral("rate"), line.bytesPerSecond()}}};
        },
        [](const BoardTarget &target, const BoardServices &, QObject *parent) -> BoardLink * {
            return new SerialScoreboard(target, parent);
        },
        ReplayPolicy::lastSeconds(SerialScoreboard::kDefaultReplaySeconds),
    };
    return serial;
}

SerialScoreboard::SerialScoreboard(const BoardTarget &target, QObject *parent)
    : BoardLink(parent)
    , m_device(BoardKinds::targetOf(target.address))
    , m_options(target.options)
{}

SerialScoreboard::~SerialScoreboard()
{
    close();
}

void SerialScoreboard::open(Clock::time_point, Clock::time_point)
{
    close();
    QString reason;
    if (!checkDevice(m_device, reason)) {
        emit failed(EINVAL, reason);
        return;
    }
    const std::optional<SerialLineSettings> line = SerialLineSettings::parse(m_options, reason);
    if (!line) {
        emit failed(EINVAL, QStringLiteral("serial line %1: %2").arg(m_device, reason));
        return;
    }
    m_line = *line;
    auto *port = new QSerialPort(m_device, this);
    port->setReadBufferSize(kReadBufferBytes);
    if (!openSerialPort(*port, QIODevice::ReadWrite, m_line)) {
        const int code = codeOf(port->error());
        delete port;
        // The log adds the system's words for the number, as for every link's failure.
        emit failed(
            code,
            QStringLiteral("Can't open serial line %1!\r\nError = %2.").arg(m_device).arg(code));
        return;
    }
    if (m_line.rs485 && !enableRs485(static_cast<int>(port->handle()))) {
        qWarning().noquote() << QStringLiteral("serial line %1: the driver offers no RS-485 "
                                               "direction control (%2); the line is used "
                                               "without it")
                                    .arg(m_device, QString::fromLocal8Bit(std::strerror(errno)));
    }
    m_port = port;
    m_stall = StallClock();
    m_bytesWritten = 0;
    m_bytesReceived = 0;
    m_bFailed = false;
    connect(port, &QSerialPort::bytesWritten, this, [this](qint64 bytes) {
        m_bytesWritten += bytes;
        emit progressed();
    });
    connect(port, &QSerialPort::readyRead, this, &SerialScoreboard::onReadyRead);
    connect(port, &QSerialPort::errorOccurred, this, &SerialScoreboard::onError);
    emit opened();
}

void SerialScoreboard::begin(JournalCursor cursor, Clock::time_point)
{
    m_cursor = std::move(cursor);
}

int SerialScoreboard::send(Clock::time_point now)
{
    if (!m_port || m_bFailed) {
        return 0;
    }
    const auto bound =
        std::clamp(static_cast<std::int64_t>(m_line.bytesPerSecond() / 2), kMinQueued, kMaxQueued);
    iovec slice{};
    for (std::int64_t held = queued(); held < bound && m_cursor.gather(&slice, 1) == 1;
         held = queued()) {
        const auto room = static_cast<std::size_t>(bound - held);
        const std::size_t length = std::min(slice.iov_len, room);
        const qint64 written =
            m_port->write(static_cast<const char *>(slice.iov_base), static_cast<qint64>(length));
        if (written <= 0) {
            // The port failed: errorOccurred tells it.
            return 0;
        }
        m_cursor.advance(static_cast<std::size_t>(written));
        m_stall.noteOffered(now);
    }
    return 0;
}

bool SerialScoreboard::retriesSend() const
{
    // With nothing in the port, no bytesWritten comes to say that the driver has room again.
    return m_port && !m_bFailed && m_port->bytesToWrite() == 0 && hasUnsent();
}

std::int64_t SerialScoreboard::queued() const
{
    return m_port->bytesToWrite() + driverQueued(static_cast<int>(m_port->handle()));
}

bool SerialScoreboard::isBusy() const
{
    return m_port && (m_port->bytesToWrite() > 0 || hasUnsent());
}

bool SerialScoreboard::stalled(Clock::time_point now, Clock::duration timeout)
{
    if (!m_port) {
        return false;
    }
    // What the driver still holds has not reached the line.
    const std::int64_t inDriver = driverQueued(static_cast<int>(m_port->handle()));
    m_stall.noteChecked(now, m_port->bytesToWrite() + inDriver > 0, m_bytesWritten - inDriver);
    return m_stall.stalled(now, timeout);
}

QString SerialScoreboard::stallReason() const
{
    // The line's buffer is full and stays so: the device does not let the bytes out.
    return QStringLiteral("the line takes nothing: flow control holds it");
}

void SerialScoreboard::close()
{
    if (!m_port) {
        return;
    }
    m_port->disconnect(this);
    // Closing a line that still holds output waits for it to drain (up to 30 s on many
    // drivers), which a line held by flow control may never do: what it holds is dropped.
    m_port->clear(QSerialPort::Output);
    m_port->close();
    // The port may be closed from inside one of its own signals.
    m_port->deleteLater();
    m_port = nullptr;
    m_cursor = JournalCursor();
}

void SerialScoreboard::onError()
{
    const QSerialPort::SerialPortError error = m_port->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError || m_bFailed) {
        return;
    }
    m_bFailed = true;
    // Reported from inside the port's own calls: told once they have returned, and only if the
    // line is still open then.
    QMetaObject::invokeMethod(
        this,
        [this, code = codeOf(error),
         why = QStringLiteral("serial line %1: %2").arg(m_device, lostLineWords(*m_port, m_device))] {
            if (m_port) {
                emit broke(code, why);
            }
        },
        Qt::QueuedConnection);
}

void SerialScoreboard::onReadyRead()
{
    char discarded[1024];
    for (qint64 read = m_port->read(discarded, sizeof discarded); read > 0;
         read = m_port->read(discarded, sizeof discarded)) {
        m_bytesReceived += read;
    }
}
