/*
 * Keeps one serial port open and feeds what it reads to the engine's sink, from the event loop.
 * open() either puts a working port in m_port or arms m_retry, whose timeout calls open() again;
 * closeAndRetry() brings a port that fails later back to the same timer. onReadyRead() divides the
 * bytes into runs, calling beginRun() before the first append() of each. A null m_port marks the
 * closed state, which queued calls test before they touch the port.
 */
#include "engine/SerialSource.h"

#include "boards/SerialPortOpening.h"

#include <QSerialPort>

SerialSource::SerialSource(RelayEngine &engine, const QString &device,
                           const SerialLineSettings &line, std::chrono::milliseconds quietTime,
                           QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_device(device)
    , m_line(line)
    , m_quietTime(quietTime)
    , m_retry(engine.times().clock)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &EngineTimer::timeout, this, &SerialSource::open);
}

SerialSource::~SerialSource()
{
    m_engine.sourceSink().sourceEnded();
    if (m_port) {
        m_port->disconnect(this);
        m_port->close();
    }
}

SourceIdentity SerialSource::identity() const
{
    return SourceIdentity{SourceIdentity::Kind::Serial, QStringLiteral("serial:") + m_device,
                          m_line.text()};
}

void SerialSource::start()
{
    open();
}

void SerialSource::open()
{
    auto *port = new QSerialPort(m_device, this);
    // What waits unread stays in the port's buffer up to this much, then in the kernel's.
    port->setReadBufferSize(kReadBytes * 4);
    if (!openSerialPort(*port, QIODevice::ReadOnly, m_line)) {
        const QString why = port->errorString();
        delete port;
        m_engine.sourceSink().sourceFailed(
            identity(),
            QStringLiteral("the source's serial line %1 cannot be opened: %2").arg(m_device, why));
        // The sink hears of each failed try, the log only of the first until an opening succeeds.
        if (!m_bFailureReported) {
            m_bFailureReported = true;
            emit reported(
                QtWarningMsg,
                QStringLiteral("source serial:%1: cannot open the line (%2); tried "
                               "again every %3 s")
                    .arg(m_device, why)
                    .arg(static_cast<double>(m_engine.times().relinkDelay.count()) / 1000.0));
        }
        m_retry.start(m_engine.times().relinkDelay);
        return;
    }
    m_port = port;
    m_engine.sourceSink().sourceConnected(identity());
    m_bInRun = false;
    m_bFailureReported = false;
    connect(port, &QSerialPort::readyRead, this, &SerialSource::onReadyRead);
    // Queued, because the port can report an error from inside its own calls, such as the read()
    // in onReadyRead(), and the handler sets m_port to null.
    connect(port, &QSerialPort::errorOccurred, this, &SerialSource::onError, Qt::QueuedConnection);
    emit reported(QtInfoMsg,
                  QStringLiteral("source serial:%1: line open at %2").arg(m_device, m_line.text()));
}

void SerialSource::onReadyRead()
{
    char buffer[kReadBytes];
    const qint64 read = m_port->read(buffer, sizeof buffer);
    if (read <= 0) {
        return;
    }
    const auto now = m_engine.times().now();
    // m_lastByteAt counts only within a run, so its value before the first bytes does not matter.
    // With a quiet time of 500 ms, bytes 500 ms after the last ones continue the run, and bytes
    // 501 ms after begin another.
    if (!m_bInRun || (m_quietTime.count() > 0 && now - m_lastByteAt > m_quietTime)) {
        m_bInRun = true;
        ++m_runs;
        m_engine.sourceSink().beginRun();
        emit reported(QtInfoMsg,
                      QStringLiteral("source serial:%1: run %2 begins").arg(m_device).arg(m_runs));
    }
    m_lastByteAt = now;
    m_bytesRead += read;
    // A line cannot be made to wait: short of memory, the past goes rather than these bytes.
    m_engine.sourceSink().append(buffer, static_cast<std::size_t>(read), false);
    m_engine.sourceSink().forward();
    // readyRead announces new data only, so a rest left in the buffer could otherwise lie there
    // until the board sends more.
    if (m_port->bytesAvailable() > 0) {
        // The rest on the next turn of the loop, after whatever else waits.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // The line may have been closed before this turn came.
                if (m_port)
                    onReadyRead();
            },
            Qt::QueuedConnection);
    }
}

void SerialSource::onError()
{
    if (!m_port) {
        return;
    }
    const QSerialPort::SerialPortError error = m_port->error();
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError) {
        return;
    }
    closeAndRetry(lostLineWords(*m_port, m_device));
}

void SerialSource::closeAndRetry(const QString &why)
{
    // Disconnected first, so that closing the port cannot call back into this object.
    m_port->disconnect(this);
    m_port->close();
    // Deletion waits for the event loop, unlike in open(), where the port has no connections yet.
    m_port->deleteLater();
    m_port = nullptr;
    m_bInRun = false;
    m_engine.sourceSink().sourceFailed(
        identity(), QStringLiteral("the source's serial line %1 failed: %2").arg(m_device, why));
    emit reported(QtWarningMsg,
                  QStringLiteral("source serial:%1: the line failed (%2); opened "
                                 "again in %3 s")
                      .arg(m_device, why)
                      .arg(static_cast<double>(m_engine.times().relinkDelay.count()) / 1000.0));
    m_retry.start(m_engine.times().relinkDelay);
}
