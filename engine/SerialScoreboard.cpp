#include "engine/SerialScoreboard.h"

#include "engine/SerialPortOpening.h"
#include <QDebug>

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
bool enableRs485(int descriptor)
{
    serial_rs485 rs485{};
    rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
    return ::ioctl(descriptor, TIOCSRS485, &rs485) == 0;
}

} // namespace

SerialScoreboard::SerialScoreboard(QObject *parent)
    : QObject(parent)
{}

SerialScoreboard::~SerialScoreboard()
{
    close();
}

int SerialScoreboard::open(const QString &device, const SerialLineSettings &line,
                           JournalCursor cursor, QString &error)
{
    close();
    auto *port = new QSerialPort(device, this);
    port->setReadBufferSize(kReadBufferBytes);
    if (!openSerialPort(*port, QIODevice::ReadWrite, line)) {
        const int code = codeOf(port->error());
        // The log adds the system's words for the number, as for every link's failure.
        error = QStringLiteral("Can't open serial line %1!\r\nError = %2.").arg(device).arg(code);
        delete port;
        return code;
    }
    if (line.rs485 && !enableRs485(static_cast<int>(port->handle()))) {
        qWarning().noquote() << QStringLiteral("serial line %1: the driver offers no RS-485 "
                                               "direction control (%2); the line is used "
                                               "without it")
                                    .arg(device, QString::fromLocal8Bit(std::strerror(errno)));
    }
    m_port = port;
    m_device = device;
    m_cursor = std::move(cursor);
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
    return 0;
}

void SerialScoreboard::send(Clock::time_point now)
{
    if (!m_port || m_bFailed) {
        return;
    }
    iovec slice{};
    while (m_port->bytesToWrite() < kMaxQueued && m_cursor.gather(&slice, 1) == 1) {
        const auto room = static_cast<std::size_t>(kMaxQueued - m_port->bytesToWrite());
        const std::size_t length = std::min(slice.iov_len, room);
        const qint64 written =
            m_port->write(static_cast<const char *>(slice.iov_base), static_cast<qint64>(length));
        if (written <= 0) {
            // The port failed: errorOccurred tells it.
            return;
        }
        m_cursor.advance(static_cast<std::size_t>(written));
        m_stall.noteOffered(now);
    }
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
    m_stall.noteChecked(now, m_port->bytesToWrite() > 0, m_bytesWritten);
    return m_stall.stalled(now, timeout);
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
    emit failed(codeOf(error),
                QStringLiteral("serial line %1: %2").arg(m_device, m_port->errorString()));
}

void SerialScoreboard::onReadyRead()
{
    char discarded[1024];
    for (qint64 read = m_port->read(discarded, sizeof discarded); read > 0;
         read = m_port->read(discarded, sizeof discarded)) {
        m_bytesReceived += read;
    }
}
