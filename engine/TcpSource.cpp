#include "engine/TcpSource.h"

#include "net/SocketOps.h"

#include <cerrno>

namespace {

// A burst takes at most this many bytes, in as few receives as the journal's blocks allow and at
// most kReceivesPerBurst, before the links are sent what came, so that a source that never pauses
// cannot keep the thread to itself, nor leave a link that keeps up further behind than the
// smallest journal limit.
constexpr std::size_t kBurstBytes = std::size_t{512} << 10;
constexpr int kReceivesPerBurst = 8;
// Where every limit that cuts a reader leaves room for it (none below twice this much), one
// wake-up by arriving data takes up to two bursts' worth before the links are sent what came:
// each link is then sent a mebibyte in one call, not half of it in each of two.
constexpr std::size_t kWideBurstBytes = 2 * kBurstBytes;
// What the first wake-up of a run takes at most: one chunk.
constexpr std::size_t kFirstReceiveBytes = 4096;
// A slice for each of the journal's chunks (4 KiB) that one wide burst may fill.
constexpr int kReceiveSlices = 256;
// A receive without room in the journal, whose chunks are lost: as much as one chunk.
constexpr std::size_t kLostReceiveBytes = 4096;

} // namespace

TcpSource::TcpSource(SourceSink &sink, const RelayTimes &times, QObject *parent)
    : QObject(parent)
    , m_sink(sink)
    , m_times(times)
    , m_receiveSlices(kReceiveSlices)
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
    m_notifySourceReadable =
        SocketWatch(m_sockSource.get(), QSocketNotifier::Read, this, [this] { ReceiveArrived(); });
    m_sink.sourceConnected(SourceIdentity{SourceIdentity::Kind::Tcp, peer(), {}});
}

void TcpSource::close()
{
    if (!m_sockSource.isOpen()) {
        return;
    }
    // What a held source sent was never read: it goes with the connection.
    m_bHeld = false;
    m_sourceHoldTimer.stop();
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

void TcpSource::setSmallestCut(std::int64_t bytes)
{
    const auto wide = static_cast<std::int64_t>(2 * kWideBurstBytes);
    m_nWakeBytes = bytes == 0 || bytes >= wide ? kWideBurstBytes : kBurstBytes;
}

void TcpSource::ReceiveAndForward()
{
    ReceiveAndForwardUpTo(kBurstBytes);
}

void TcpSource::ReceiveArrived()
{
    // A run's first bytes go out on their own, a chunk's worth, so that the last board does not
    // wait for the others to be sent a whole burst first; the next wake-up, at once, takes the
    // rest.
    ReceiveAndForwardUpTo(m_bSourceHasSpoken ? m_nWakeBytes : kFirstReceiveBytes);
}

void TcpSource::ReceiveAndForwardUpTo(std::size_t most)
{
    if (!m_sockSource.isOpen()) {
        return;
    }
    std::size_t received = 0;
    for (int k = 0; k < kReceivesPerBurst && received < most; ++k) {
        bool filled = false;
        received += ReceiveFromSource(most - received, filled);
        // A receive that left room took all there was; one that found the end of the stream
        // has closed the source; a held source receives nothing. One that filled its room, which
        // ended with the journal's block, goes on into the next block only while the wake-up
        // has brought less than half of what it may: otherwise the rest waits for the next
        // wake-up, which comes at once, rather than cost a receive of its own now.
        if (!filled || received >= most / 2) {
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

std::size_t TcpSource::ReceiveFromSource(std::size_t most, bool &filled)
{
    filled = false;
    if (m_bHeld) {
        return 0;
    }
    if (!m_bSourceHasSpoken) {
        // The journal is the new source's from its first byte on. Until then a connection that
        // closes silent (a probe, a port scan) has changed nothing: the first byte is looked at
        // before the journal is cleared and room is taken in it.
        char first;
        const SocketOps::Transfer peeked = SocketOps::peekSome(m_sockSource.get(), &first, 1);
        if (peeked.count < 0 && peeked.error == EAGAIN) {
            return 0;
        }
        if (peeked.count <= 0) {
            close();
            return 0;
        }
        m_bSourceHasSpoken = true;
        m_sink.beginRun();
    }
    const SourceSink::ReceiveRoom room =
        m_sink.receiveRoom(m_receiveSlices.data(), kReceiveSlices, most, true);
    if (room.held) {
        HoldSource();
        return 0;
    }
    if (room.slices == 0) {
        return ReceiveWithoutRoom();
    }
    const SocketOps::Transfer received =
        SocketOps::receiveSlices(m_sockSource.get(), m_receiveSlices.data(), room.slices);
    if (received.count <= 0) {
        m_sink.keepReceived(0);
        // The end of the stream, or a failed connection from which no byte can ever come again:
        // either way the source is gone.
        if (received.count == 0 || received.error != EAGAIN) {
            close();
        }
        return 0;
    }
    const auto count = static_cast<std::size_t>(received.count);
    m_sourceLastHeard = m_times.now();
    m_sink.keepReceived(count);
    std::size_t roomBytes = 0;
    for (int k = 0; k < room.slices; ++k) {
        roomBytes += m_receiveSlices[static_cast<std::size_t>(k)].iov_len;
    }
    filled = count == roomBytes;
    return count;
}

std::size_t TcpSource::ReceiveWithoutRoom()
{
    char bytes[kLostReceiveBytes];
    const SocketOps::Transfer received =
        SocketOps::receiveSome(m_sockSource.get(), bytes, sizeof bytes);
    if (received.count <= 0) {
        if (received.count == 0 || received.error != EAGAIN) {
            close();
        }
        return 0;
    }
    const auto count = static_cast<std::size_t>(received.count);
    m_sourceLastHeard = m_times.now();
    // Without waiting: the sink lets the past go, and counts what it still cannot keep as lost.
    m_sink.append(bytes, count, false);
    return count;
}

void TcpSource::HoldSource()
{
    m_bHeld = true;
    // Unread, the source's bytes fill its connection's window and its sender waits.
    m_notifySourceReadable.setEnabled(false);
    if (!m_sourceHoldTimer.isActive()) {
        m_sourceHoldTimer.start(m_times.heldSourceRetry);
    }
}

void TcpSource::ResumeHeldSource()
{
    m_bHeld = false;
    ReceiveAndForward();
    if (m_bHeld) {
        // Still no room: the timer asks again.
        return;
    }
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
        bool filled = false;
        const std::size_t count = ReceiveFromSource(kBurstBytes, filled);
        if (count == 0) {
            break;
        }
        received += count;
    }
    if (received > 0) {
        m_sink.forward();
    }
}
