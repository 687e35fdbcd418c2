#include "engine/TcpSource.h"

#include "net/SocketOps.h"

#include <cerrno>

namespace {

// One wake-up by arriving data takes at most this many receives before the links are sent
// what came, so that a source that never pauses cannot keep the thread to itself.
constexpr int kReceivesPerBurst = 8;

} // namespace

TcpSource::TcpSource(SourceSink &sink, const PacketJournal &journal, const RelayTimes &times,
                     QObject *parent)
    : QObject(parent)
    , m_sink(sink)
    , m_journal(journal)
    , m_times(times)
    , m_sourceHoldTimer(times.clock)
{
    connect(&m_sourceHoldTimer, &EngineTimer::timeout, this, &TcpSource::ResumeHeldSource);
}

void TcpSource::adopt(UniqueFd connection)
{
    close();
    m_sockSource = std::move(connection);
    m_bSourceHasSpoken = false;
    m_sourceLastHeard = m_times.now();
    m_notifySourceReadable = SocketWatch(m_sockSource.get(), QSocketNotifier::Read, this,
                                         [this] { ReceiveAndForward(); });
    m_sink.sourceConnected(SourceIdentity{SourceIdentity::Kind::Tcp, peer(), {}});
}

void TcpSource::close()
{
    if (!m_sockSource.isOpen()) {
        return;
    }
    m_notifySourceReadable.release();
    m_sockSource.reset();
    m_sink.sourceEnded();
}

QString TcpSource::peer() const
{
    std::string name;
    if (m_sockSource.isOpen() && SocketOps::peerName(m_sockSource.get(), name) == 0) {
        return QString::fromStdString(name);
    }
    return {};
}

void TcpSource::ReceiveAndForward()
{
    if (!m_sockSource.isOpen()) {
        return;
    }
    std::size_t received = 0;
    for (int k = 0; k < kReceivesPerBurst; ++k) {
        const std::size_t count = ReceiveFromSource();
        received += count;
        // A receive that left room in the buffer took all there was; one that found the end
        // of the stream has closed the source; a held source receives nothing.
        if (count < m_receiveBuffer.size()) {
            break;
        }
    }
    if (received > 0) {
        m_sink.forward();
    }
    if (!m_sockSource.isOpen()) {
        emit lost();
    }
}

std::size_t TcpSource::ReceiveFromSource()
{
    if (isHeld()) {
        // The buffer still holds what waits to be kept.
        return 0;
    }
    const SocketOps::Transfer received =
        SocketOps::receiveSome(m_sockSource.get(), m_receiveBuffer.data(), m_receiveBuffer.size());
    if (received.count < 0 && received.error == EAGAIN) {
        return 0;
    }
    if (received.count <= 0) {
        // The end of the stream, or a failed connection from which no byte can ever come
        // again: either way the source is gone.
        close();
        return 0;
    }
    if (!m_bSourceHasSpoken) {
        // The journal is the new source's from its first byte on. Until then a connection that
        // closes silent (a probe, a port scan) has changed nothing.
        m_bSourceHasSpoken = true;
        m_sink.beginRun();
    }
    const auto count = static_cast<std::size_t>(received.count);
    const std::size_t kept = KeepSourceBytes(m_receiveBuffer.data(), count);
    if (kept < count) {
        HoldSource(kept, count);
    }
    return count;
}

std::size_t TcpSource::KeepSourceBytes(const char *data, std::size_t count)
{
    m_sourceLastHeard = m_times.now();
    return m_sink.append(data, count, true);
}

void TcpSource::HoldSource(std::size_t from, std::size_t to)
{
    m_nHeldFrom = from;
    m_nHeldTo = to;
    m_nHeldClears = m_journal.clearCount();
    // Unread, the source's bytes fill its connection's window and its sender waits.
    m_notifySourceReadable.setEnabled(false);
    m_sourceHoldTimer.start(m_times.heldSourceRetry);
}

void TcpSource::ResumeHeldSource()
{
    // Bytes held for a journal that has been cleared since (a new Start) belong to nobody.
    if (isHeld() && m_journal.clearCount() == m_nHeldClears) {
        const std::size_t kept =
            KeepSourceBytes(m_receiveBuffer.data() + m_nHeldFrom, m_nHeldTo - m_nHeldFrom);
        m_nHeldFrom += kept;
        if (kept > 0) {
            m_sink.forward();
        }
        if (isHeld()) {
            return;
        }
    }
    m_nHeldFrom = 0;
    m_nHeldTo = 0;
    m_sourceHoldTimer.stop();
    // What came meanwhile wakes the pump again at once.
    m_notifySourceReadable.setEnabled(true);
    emit resumed();
}

void TcpSource::ReceiveWaitingFromSource()
{
    // Only what has arrived by now: a source that goes on sending must not keep this going.
    int waiting = 0;
    if (SocketOps::bytesWaiting(m_sockSource.get(), waiting) != 0) {
        return;
    }
    std::size_t received = 0;
    while (received < static_cast<std::size_t>(waiting) && m_sockSource.isOpen()) {
        const std::size_t count = ReceiveFromSource();
        if (count == 0) {
            break;
        }
        received += count;
    }
    if (received > 0) {
        m_sink.forward();
    }
}
