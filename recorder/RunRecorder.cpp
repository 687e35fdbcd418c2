#include "recorder/RunRecorder.h"

#include <QCoreApplication>

#include "engine/RelayEngine.h"

#include <csignal>

namespace {

// What may wait to be written when the journal keeps everything: the disk may fall this far
// behind before the run's recording stops.
constexpr std::int64_t kMostWaitingWithoutLimit = 64 * 1024 * 1024;
// Chunks gathered from the journal at a time.
constexpr int kSlices = 64;

} // namespace

RunRecorder::RunRecorder(RelayEngine &engine, const RecordingSettings &settings, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_settings(settings)
{
    m_figures.since = m_engine.times().wallTime();
}

RunRecorder::~RunRecorder()
{
    if (m_inRun) {
        pump();
        endRun();
    }
    m_writer.reset(); // writes what waits, and reports the run's end
    // Its last reports are told before the recorder goes: a stop logs the end of the recording
    // as the source's close does.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void RunRecorder::start()
{
    // A file-size limit (RLIMIT_FSIZE) ends the writing with EFBIG, not the program.
    std::signal(SIGXFSZ, SIG_IGN);
    m_writer = std::make_unique<RecordingWriter>(
        m_settings, [this](const RecordingWriter::Report &report) {
            QMetaObject::invokeMethod(
                this, [this, report] { onReport(report); }, Qt::QueuedConnection);
        });
    m_read = m_engine.journal().cursorForNewReader();
    m_clearsRead = m_read.clearsBeforeRun();
    // After the scoreboards were sent the same bytes.
    connect(&m_engine, &RelayEngine::journalChanged, this, &RunRecorder::pump);
    connect(&m_engine, &RelayEngine::sourceStateChanged, this, [this](bool connected) {
        // A source that is lost may come back to the same run (a stream after Redis was away);
        // if it comes back with a new one, the journal's clear ends the recorded run then. So
        // does a followed run: the link comes back to it, or this relay takes it over and the
        // scoring system's next connection goes on with it, in the same file.
        if (!connected && m_engine.sourceFigures().state != SourceFigures::State::Lost &&
            m_engine.sourceKind() != SourceIdentity::Kind::Follow) {
            pump();
            endRun();
        }
    });
    connect(&m_engine, &RelayEngine::serverStateChanged, this, [this](bool running) {
        if (!running) {
            pump();
            endRun();
        }
    });
}

std::int64_t RunRecorder::microsSinceRunStart() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(m_engine.times().now() -
                                                                 m_runStart)
        .count();
}

void RunRecorder::pump()
{
    if (!m_writer) {
        return;
    }
    QByteArray bytes;
    std::vector<std::uint32_t> sizes;
    const auto handOn = [&] {
        if (!sizes.empty() && !m_runStopped &&
            !m_writer->addChunks(microsSinceRunStart(), std::move(bytes), std::move(sizes))) {
            m_runStopped = true; // the writer reports why
        }
        bytes.clear();
        sizes.clear();
    };
    iovec slices[kSlices];
    for (;;) {
        const int count = m_read.gather(slices, kSlices);
        if (count == 0) {
            break;
        }
        qsizetype gathered = 0;
        for (int i = 0; i < count; ++i) {
            gathered += static_cast<qsizetype>(slices[i].iov_len);
        }
        bytes.reserve(bytes.size() + gathered);
        for (int i = 0; i < count; ++i) {
            m_read.advance(slices[i].iov_len);
            // The chunk's run tells whether a new source sent it, or the same one after the
            // journal's limit started a run.
            if (m_read.clearsBeforeRun() != m_clearsRead || !m_inRun) {
                handOn();
                endRun();
                m_clearsRead = m_read.clearsBeforeRun();
                m_inRun = true;
                m_runStopped = false;
                ++m_run;
                m_runStart = m_engine.times().now();
                // A run followed from an active relay is recorded as the active began it.
                const RelayCore::RunRecord *record = m_engine.runOf(m_clearsRead);
                const QString source =
                    record ? record->identity.source : m_engine.sourceFigures().peer;
                const QDateTime start =
                    record ? QDateTime::fromMSecsSinceEpoch(record->identity.start, Qt::UTC)
                           : m_engine.times().wallTime();
                // A writer that falls further behind than the scoreboards may is cut, as they
                // are.
                const std::int64_t limit = m_engine.journal().limit();
                m_writer->beginRun(start, source.isEmpty() ? QStringLiteral("unknown") : source,
                                   limit > 0 ? limit : kMostWaitingWithoutLimit);
            }
            bytes.append(static_cast<const char *>(slices[i].iov_base),
                         static_cast<qsizetype>(slices[i].iov_len));
            sizes.push_back(static_cast<std::uint32_t>(slices[i].iov_len));
        }
    }
    handOn();
}

void RunRecorder::endRun()
{
    if (!m_inRun) {
        return;
    }
    m_inRun = false;
    m_writer->endRun(microsSinceRunStart());
}

void RunRecorder::onReport(const RecordingWriter::Report &report)
{
    m_figures.file = report.file;
    m_figures.since = m_engine.times().wallTime();
    switch (report.kind) {
    case RecordingWriter::Report::Kind::Began:
        m_figures.state = RecordingFigures::State::Recording;
        emit reported(QtInfoMsg, QStringLiteral("recording %1").arg(report.file));
        return;
    case RecordingWriter::Report::Kind::Ended:
        m_figures.state = RecordingFigures::State::Waiting;
        emit reported(
            QtInfoMsg,
            QStringLiteral("recording ended: %1, %2 bytes").arg(report.file).arg(report.bytes));
        return;
    case RecordingWriter::Report::Kind::Failed:
        m_figures.state = RecordingFigures::State::Stopped;
        m_figures.lastError = report.error;
        // A report of an earlier run must not stop the one that has begun since.
        m_runStopped = m_runStopped || report.run == m_run;
        emit reported(QtWarningMsg, QStringLiteral("recording stopped: %1; the relay goes on, "
                                                   "and the next run is recorded anew")
                                        .arg(report.error));
        return;
    case RecordingWriter::Report::Kind::Continued:
        m_figures.state = RecordingFigures::State::Recording;
        m_figures.lastError = report.error;
        emit reported(QtWarningMsg,
                      QStringLiteral("recording goes on in a new file: %1").arg(report.error));
        return;
    }
}

RecordingFigures RunRecorder::figures() const
{
    RecordingFigures figures = m_figures;
    if (m_writer) {
        figures.fileBytes = m_writer->fileBytes();
        figures.bytesTotal = m_writer->totalBytes();
    }
    return figures;
}
