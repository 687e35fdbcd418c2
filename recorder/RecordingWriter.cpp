/*
 * Turns queued items into recording files on one background thread. The feeding side only appends
 * to m_items under m_mutex and wakes that thread; run() swaps the whole queue out, passes its
 * items to handle() without the lock, then gives back the bytes the batch held and syncs if due.
 * An open m_file is what marks a run as being recorded: once failRun() has replaced it, the rest
 * of that run's items are dropped until the next Begin. Queue order is disk order, so a refusal or
 * an end takes effect only after the chunks queued before it.
 */
#include "recorder/RecordingWriter.h"

#include "recorder/RecordingRetention.h"

#include <cerrno>

namespace {

// Files of one run beside each other at most, counting the first.
constexpr int kMostCopies = 100;

// What is written is made durable at least this often.
constexpr std::chrono::seconds kSyncPeriod{1};

} // namespace

RecordingWriter::RecordingWriter(const RecordingSettings &settings, Reporter report)
    : m_settings(settings)
    , m_report(std::move(report))
    , m_folder(settings.folder)
    , m_thread([this] { run(); })
{}

RecordingWriter::~RecordingWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

QString RecordingWriter::fileNameFor(const QDateTime &start, const QString &source, int copy)
{
    // Each character is replaced by exactly one, so the source part stays within 100 characters,
    // and a '/' in it cannot lead out of the folder: "court 3/a" becomes "court_3_a", and with
    // copy 2 the name ends in "court_3_a-2.tqrec".
    QString safe = source.left(100);
    for (QChar &c : safe) {
        const bool kept = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                          (c >= u'0' && c <= u'9') || c == u'.' || c == u'-';
        if (!kept) {
            c = u'_';
        }
    }
    return start.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss.zzzZ")) + u'_' + safe +
           (copy > 1 ? QStringLiteral("-%1").arg(copy) : QString()) +
           QLatin1String(RecordingRetention::kSuffix);
}

void RecordingWriter::beginRun(const QDateTime &start, const QString &source,
                               std::int64_t mostWaitingBytes)
{
    m_mostWaitingBytes = mostWaitingBytes;
    push(Item{Item::Kind::Begin, 0, {}, {}, start, source});
}

bool RecordingWriter::addChunks(std::int64_t micros, QByteArray bytes,
                                std::vector<std::uint32_t> sizes)
{
    {
        const std::lock_guard lock(m_mutex);
        // Exactly the bound still passes: with 64 MiB allowed and 60 waiting, 4 more are taken and
        // 5 are refused. Bytes of an earlier run that still wait count too.
        if (m_waitingBytes + bytes.size() > m_mostWaitingBytes) {
            // Queued here rather than through push(), which would lock m_mutex a second time. The
            // item stands behind the chunks already taken, so those are handled before the file is
            // given up.
            m_items.push_back(Item{Item::Kind::Abandon,
                                   micros,
                                   {},
                                   {},
                                   {},
                                   QStringLiteral("the disk cannot keep up: more than %1 MiB "
                                                  "waited to be written")
                                       .arg(m_mostWaitingBytes / (1024 * 1024))});
            m_wake.notify_one();
            return false;
        }
        m_waitingBytes += bytes.size();
    }
    push(Item{Item::Kind::Chunks, micros, std::move(bytes), std::move(sizes), {}, {}});
    return true;
}

void RecordingWriter::endRun(std::int64_t micros)
{
    push(Item{Item::Kind::End, micros, {}, {}, {}, {}});
}

void RecordingWriter::push(Item item)
{
    {
        const std::lock_guard lock(m_mutex);
        m_items.push_back(std::move(item));
    }
    m_wake.notify_one();
}

void RecordingWriter::run()
{
    std::deque<Item> batch;
    for (;;) {
        bool stopping = false;
        {
            std::unique_lock lock(m_mutex);
            // Wakes after a second even with nothing queued, so that chunks written earlier still
            // get their sync when the source falls silent.
            m_wake.wait_for(lock, kSyncPeriod, [this] { return m_stopping || !m_items.empty(); });
            // batch is empty here, so the swap empties the queue in one step and the feeding
            // thread is not held up while the disk works. m_stopping is read under the same lock:
            // if it is set, everything pushed before the stop is in hand.
            batch.swap(m_items);
            stopping = m_stopping;
        }
        qsizetype written = 0;
        for (Item &item : batch) {
            handle(item);
            if (item.kind == Item::Kind::Chunks) {
                written += item.bytes.size();
            }
        }
        // Only after the writing does the batch stop counting as waiting, so the bound covers it
        // as well as the queue. Chunks that handle() skipped are subtracted too, as addChunks()
        // had added them.
        if (written > 0) {
            const std::lock_guard lock(m_mutex);
            m_waitingBytes -= written;
        }
        batch.clear();
        if (stopping) {
            const std::lock_guard lock(m_mutex);
            if (m_items.empty()) {
                break;
            }
            continue;
        }
        syncIfDue();
    }
    if (m_file.isOpen()) {
        // The relay stops with the run under way: it ends here.
        Item end{Item::Kind::End, 0, {}, {}, {}, {}};
        handle(end);
    }
}

void RecordingWriter::handle(Item &item)
{
    QString error;
    switch (item.kind) {
    case Item::Kind::Begin: {
        // Counted before anything can fail, so that the number keeps step with the beginRun()
        // calls even when no file is made.
        ++m_run;
        if (m_file.isOpen()) {
            // A run that was not ended: its file is closed as it stands.
            m_file.sync(error);
            m_file = RecordingFileWriter();
        }
        m_runStart = item.start;
        m_source = item.text;
        m_lastMicros = 0;
        m_fileName = m_folder.filePath(fileNameFor(item.start, item.text));
        QString taken;
        if (!createFile(item.start, &taken)) {
            return;
        }
        if (!taken.isEmpty()) {
            // The earlier file stays as it was; this one holds the run from its start again.
            m_report(Report{Report::Kind::Continued, m_run, m_fileName, m_file.size(),
                            QStringLiteral("%1 exists already, from this run recorded before; "
                                           "the run is recorded again from its start in %2")
                                .arg(taken, m_fileName)});
            return;
        }
        m_report(Report{Report::Kind::Began, m_run, m_fileName, m_file.size(), {}});
        return;
    }
    case Item::Kind::Chunks: {
        if (!m_file.isOpen()) {
            return; // the run's recording stopped
        }
        m_lastMicros = item.micros;
        const std::int64_t before = m_file.size();
        if (!m_file.appendChunks(item.micros, item.bytes.constData(), item.sizes, error)) {
            failRun(error);
            return;
        }
        m_dirty = true;
        m_fileBytes.store(m_file.size(), std::memory_order_relaxed);
        m_totalBytes.fetch_add(m_file.size() - before, std::memory_order_relaxed);
        return;
    }
    case Item::Kind::End: {
        if (!m_file.isOpen()) {
            return;
        }
        // A file without a name is gone once closed, so the run is reported as failed, not ended.
        // syncIfDue() may not have noticed, as it looks only after a sync.
        if (!m_file.isLinked()) {
            failRun(QStringLiteral("the file %1 was removed while it was written").arg(m_fileName));
            return;
        }
        const std::int64_t before = m_file.size();
        if (!m_file.finish(item.micros, error)) {
            failRun(error);
            return;
        }
        m_fileBytes.store(m_file.size(), std::memory_order_relaxed);
        m_totalBytes.fetch_add(m_file.size() - before, std::memory_order_relaxed);
        m_report(Report{Report::Kind::Ended, m_run, m_fileName, m_file.size(), {}});
        m_file = RecordingFileWriter();
        return;
    }
    case Item::Kind::Abandon:
        if (m_file.isOpen()) {
            failRun(item.text);
        }
        return;
    }
}

bool RecordingWriter::createFile(const QDateTime &at, QString *taken)
{
    QString error;
    if (!m_folder.isOpen() && !m_folder.open(error)) {
        failRun(error);
        return false;
    }
    if (!m_folder.isInPlace(error)) {
        failRun(error + QStringLiteral(": nothing is recorded there nor removed from it until "
                                       "the relay starts again"));
        return false;
    }
    m_name = fileNameFor(at, m_source);
    m_fileName = m_folder.filePath(m_name);
    // Pruned before the new file is made, so that old files give up their room first.
    RecordingRetention::prune(m_folder, m_settings, m_name);
    // Only a taken name leads to another try. The first has no number, then come -2, -3 and so on;
    // copy is one ahead of the name being tried, so a failure of -100 meets copy at 101 and gives
    // up, after 100 names.
    for (int copy = 2; !m_file.createAt(m_folder.descriptor(), m_name, m_fileName, m_runStart,
                                        m_source, QStringLiteral(TRESQUAL_VERSION), error);
         ++copy) {
        if (m_file.errorCode() != EEXIST || copy > kMostCopies) {
            failRun(error);
            return false;
        }
        if (taken && taken->isEmpty()) {
            *taken = m_fileName;
        }
        m_name = fileNameFor(at, m_source, copy);
        m_fileName = m_folder.filePath(m_name);
    }
    m_lastSync = std::chrono::steady_clock::now();
    m_dirty = false;
    m_fileBytes.store(m_file.size(), std::memory_order_relaxed);
    m_totalBytes.fetch_add(m_file.size(), std::memory_order_relaxed);
    return true;
}

void RecordingWriter::continueInNewFile()
{
    // createFile() overwrites m_fileName, so the old path is kept for the report. What the removed
    // file held is not copied over. If the latest chunks came at 2500000 microseconds, the new
    // name lies 2500 ms past the run's start.
    const QString gone = m_fileName;
    m_file = RecordingFileWriter();
    // Named for the moment it takes over; its header keeps the run's start, so that its records'
    // times still count from there.
    if (!createFile(m_runStart.addMSecs(m_lastMicros / 1000))) {
        return;
    }
    m_report(Report{Report::Kind::Continued, m_run, m_fileName, m_file.size(),
                    QStringLiteral("the file %1 was removed while it was written; the rest of "
                                   "the run goes to %2")
                        .arg(gone, m_fileName)});
}

void RecordingWriter::failRun(const QString &error)
{
    if (m_file.isOpen()) {
        QString ignored; // what is written stays, as after a crash
        m_file.flush(ignored);
    }
    // Taken before m_file is replaced. The fresh one is closed, which makes later items of this
    // run return without a second report.
    const std::int64_t size = m_file.size();
    m_file = RecordingFileWriter();
    m_report(Report{Report::Kind::Failed, m_run, m_fileName, size, error});
}

void RecordingWriter::syncIfDue()
{
    // m_dirty keeps an idle file from being synced every second; its removal is then noticed after
    // the next chunks or at the run's end.
    if (!m_file.isOpen() || !m_dirty ||
        std::chrono::steady_clock::now() - m_lastSync < kSyncPeriod) {
        return;
    }
    QString error;
    if (!m_file.sync(error)) {
        failRun(error);
        return;
    }
    m_dirty = false;
    m_lastSync = std::chrono::steady_clock::now();
    if (!m_file.isLinked()) {
        continueInNewFile();
    }
}
