#pragma once

#include "boards/SerialLineSettings.h"
#include "engine/EngineTimer.h"
#include "engine/RelayEngine.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

class QSerialPort;

// The source read from a serial line (a scoring console's serial output) instead of from a
// connection to the listener: it opens the device through Qt Serial Port on the engine's loop,
// and hands every byte it reads to the engine's sink. It is connected while the line is open,
// and lost, with why, while it cannot be opened or has failed. A run begins with the first
// bytes after the line was opened, and, with a quiet time, with the first bytes after a silence
// longer than it. A device that fails or is not there is closed, reported, and opened again
// every retry period. What the console sends is never held back (a line has no way to make it
// wait): short of memory, the journal's past goes instead. Engine thread only.
class SerialSource : public QObject
{
    Q_OBJECT

public:
    // Read at most per pass, so that a fast line leaves the loop its turn.
    static constexpr qint64 kReadBytes = 4096;

    // quietTime: a silence longer than this ends the run; 0: one run while the line is open.
    SerialSource(RelayEngine &engine, const QString &device, const SerialLineSettings &line,
                 std::chrono::milliseconds quietTime, QObject *parent = nullptr);
    ~SerialSource() override;

    // Opens the line, now and after each failure.
    void start();
    bool isOpen() const { return m_port != nullptr; }
    // Bytes read from the line since start().
    std::int64_t bytesRead() const { return m_bytesRead; }
    // Runs begun since start().
    std::int64_t runs() const { return m_runs; }

signals:
    // A line for the event log: the line opened, failed, or began a run.
    void reported(QtMsgType type, const QString &text);

private:
    // What the source is, as the sink and the status name it.
    SourceIdentity identity() const;
    void open();
    void onReadyRead();
    void onError();
    // Closes the port and opens it again after the retry period.
    void closeAndRetry(const QString &why);

    RelayEngine &m_engine;                       // takes the bytes; outlives the source
    const QString m_device;                      // the line's path
    const SerialLineSettings m_line;             // how it is driven
    const std::chrono::milliseconds m_quietTime; // a longer silence ends the run; 0: none
    QSerialPort *m_port = nullptr;               // while open; a child, deleted later
    EngineTimer m_retry;                         // single-shot: the next opening
    bool m_bInRun = false;                       // bytes have come since the line was opened
    EngineClock::Clock::time_point m_lastByteAt; // when bytes last came
    bool m_bFailureReported = false; // a failure to open was told; told again once it opened
    std::int64_t m_bytesRead = 0;    // since start()
    std::int64_t m_runs = 0;         // begun since start()
};
