/*
 * Feeds one standby from the journal through a cursor of its own: frames and chunk headers are
 * built in m_out, while chunk bytes go out straight from the journal. announce, tick and writable
 * events all lead to pump, which frames a chunk, sends it and repeats until nothing is left or the
 * transport takes no more. What a partial send leaves stays in m_out and m_chunkLeft, where the
 * next pump resumes. Once end has run, pump and tick return at once.
 */
#include "standby/FollowerLink.h"

#include "engine/RelayEngine.h"
#include "net/FollowerProtocol.h"
#include "net/SocketOps.h"

#include <algorithm>
#include <cstring>

FollowerLink::FollowerLink(const RelayEngine &engine, std::unique_ptr<FollowerTransport> transport,
                           DescriptorReserve::OutsiderShare share, const QString &peer,
                           JournalCursor cursor, Ended ended)
    : m_engine(engine)
    , m_transport(std::move(transport))
    , m_share(std::move(share))
    , m_peer(peer)
    , m_cursor(std::move(cursor))
    , m_ended(std::move(ended))
{
    m_transport->setEvents(FollowerTransport::Events{{},
                                                     [this] { onReadable(); },
                                                     [this] { pump(); },
                                                     [this](const QString &why) {
                                                         end(QStringLiteral("lost (%1)").arg(why));
                                                     }});
}

std::int64_t FollowerLink::offset() const
{
    return m_run ? m_cursor.position() - m_base : 0;
}

std::int64_t FollowerLink::lagBytes() const
{
    // The cursor moves only as the transport takes chunk bytes, so the unsent rest of a chunk
    // counts here, while frames waiting in m_out do not.
    return m_engine.journal().endOffset() - m_cursor.position();
}

FollowerLink::Clock::duration FollowerLink::lagTime(Clock::time_point now) const
{
    return m_behindSince == Clock::time_point{} ? Clock::duration::zero() : now - m_behindSince;
}

bool FollowerLink::frameRun(std::int64_t clears)
{
    const RelayCore::RunRecord *run = m_engine.runOf(clears);
    if (!run) {
        end(QStringLiteral("cut: it is behind by more runs than the relay remembers"));
        return false;
    }
    // The base is replaced before the frame is built, since the frame's offset counts from the new
    // run's start: a cursor at 5000 with a base of 4200 gives 800.
    m_clears = run->clears;
    m_run = run->identity.id;
    m_base = run->base;
    m_out += FollowerProtocol::runFrame(m_run, run->identity.start,
                                        static_cast<std::uint64_t>(m_cursor.position() - m_base),
                                        run->identity.source.toStdString());
    return true;
}

void FollowerLink::announce()
{
    if (m_engine.runOf(m_cursor.clearsBeforeRun())) {
        frameRun(m_cursor.clearsBeforeRun());
    }
    pump();
}

bool FollowerLink::frameNextChunk()
{
    iovec slice;
    if (m_cursor.gather(&slice, 1) == 0) {
        return false;
    }
    // The chunk's run is the one the cursor is in once it has taken it.
    JournalCursor probe = m_cursor;
    probe.advance(slice.iov_len);
    // The run frame enters m_out ahead of the chunk's header, so the standby knows the run before
    // its bytes come.
    if (probe.clearsBeforeRun() != m_clears && !frameRun(probe.clearsBeforeRun())) {
        return false;
    }
    m_out += FollowerProtocol::chunkHeader(static_cast<std::uint64_t>(m_cursor.position() - m_base),
                                           slice.iov_len);
    m_chunkLeft = slice.iov_len;
    return true;
}

void FollowerLink::pump()
{
    if (m_bEnded) {
        return;
    }
    const PacketJournal &journal = m_engine.journal();
    const std::int64_t behind = journal.endOffset() - m_cursor.position();
    if (journal.limit() > 0 && behind > journal.limit()) {
        end(QStringLiteral("cut: %1 bytes behind, more than the journal keeps").arg(behind));
        return;
    }
    if (m_behindSince == Clock::time_point{} && (behind > 0 || !m_out.empty())) {
        m_behindSince = m_engine.times().clock->now();
    }
    for (;;) {
        // Nothing new is framed until the last header and all its bytes are gone; otherwise a
        // frame would land inside a chunk.
        if (m_out.empty() && m_chunkLeft == 0 && !frameNextChunk()) {
            break;
        }
        iovec slices[2];
        int count = 0;
        if (!m_out.empty()) {
            slices[count++] = iovec{m_out.data(), m_out.size()};
        }
        if (m_chunkLeft > 0) {
            iovec chunk;
            m_cursor.gather(&chunk, 1);
            // The header has promised a length, so even if gather now offers more, only what is
            // left of that length may follow.
            chunk.iov_len = std::min(chunk.iov_len, m_chunkLeft);
            slices[count++] = chunk;
        }
        const SocketOps::Transfer sent = m_transport->send(slices, count);
        if (sent.error == EAGAIN) {
            m_transport->watchWritable(true);
            return;
        }
        if (sent.error) {
            end(QStringLiteral("lost (%1)").arg(QString::fromLocal8Bit(std::strerror(sent.error))));
            return;
        }
        // Sent bytes are charged to m_out first: with 20 bytes there and 100 of chunk, a send of
        // 50 empties m_out, moves the cursor by 30 and leaves 70.
        auto taken = static_cast<std::size_t>(sent.count);
        const std::size_t fromOut = std::min(taken, m_out.size());
        m_out.erase(0, fromOut);
        taken -= fromOut;
        if (taken > 0) {
            m_cursor.advance(taken);
            m_chunkLeft -= taken;
        }
    }
    // frameNextChunk also returns false after cutting the link, and then the closed transport must
    // not be touched.
    if (m_bEnded) {
        return;
    }
    m_transport->watchWritable(false);
    m_behindSince = {};
}

void FollowerLink::tick()
{
    if (m_bEnded || !m_out.empty() || m_chunkLeft > 0) {
        return; // frames still wait: the standby knows that the link lives
    }
    const RelayCore::RunRecord *current = m_engine.currentRun();
    // m_base belongs to the run being sent, so the journal's end is measured against it only while
    // that run is the current one; otherwise the standby's own offset is given.
    const std::int64_t end = current && current->identity.id == m_run
                                 ? m_engine.journal().endOffset() - m_base
                                 : offset();
    m_out = FollowerProtocol::tickFrame(static_cast<std::uint64_t>(end),
                                        m_engine.times().wallTime().toMSecsSinceEpoch());
    pump();
}

void FollowerLink::onReadable()
{
    char byte;
    const SocketOps::Transfer got = m_transport->receive(&byte, 1);
    if (got.error == EAGAIN) {
        return;
    }
    if (got.count == 0) {
        end(QStringLiteral("closed by the standby"));
    } else if (got.error) {
        end(QStringLiteral("lost (%1)").arg(QString::fromLocal8Bit(std::strerror(got.error))));
    } else {
        end(QStringLiteral("closed: the standby sent bytes after its greeting"));
    }
}

void FollowerLink::end(const QString &why)
{
    if (m_bEnded) {
        return;
    }
    // Set before the calls below, so that a nested call to end returns at once and the owner hears
    // one reason.
    m_bEnded = true;
    m_transport->close(); // destroyed with the link: this may run inside one of its events
    m_share = {};
    m_ended(why);
}
