// Who becomes the source: a connection from an allowed address that is not one of the relay's
// own links; while a source streams, a newcomer waits as a candidate and takes its place only
// once it speaks, so that a port scan or a monitoring probe never cuts the scoring system off;
// and one from another address only once the source has been silent a while, so that a stray
// client that speaks cannot cut off a scoring system that streams.

#include "engine/RelayCore.h"
#include "engine/SourceListener.h"
#include "engine/TcpSource.h"
#include "net/SocketOps.h"

#include <algorithm>
#include <cerrno>

namespace {

// Candidates waiting at once; a flood of connections closes the oldest, so that descriptors
// stay few.
constexpr std::size_t kMaxCandidates = 8;

} // namespace

void SourceListener::setGuards(const AddressAllowList &allow, std::chrono::milliseconds takeover)
{
    m_sourceAllowList = allow;
    m_sourceTakeover = takeover;
    // A candidate that waits to take over may now do so at another time.
    CheckTakeover();
}

bool SourceListener::IsRefusedSource(int connection) const
{
    SocketAddress peer;
    SocketAddress local;
    if (SocketOps::peerAddress(connection, peer) != 0 ||
        SocketOps::localAddress(connection, local) != 0) {
        return true; // gone already
    }
    // A scoreboard row pointed at this relay's own listener: taking its link as the source
    // would feed the journal back into itself without end.
    // An IPv4 peer of the listener on :: comes as ::ffff:a.b.c.d, and is allowed as a.b.c.d.
    return !m_sourceAllowList.allows(peer.ipv6()) || m_core.isOwnLink(peer, local);
}

void SourceListener::AddCandidate(UniqueFd connection, DescriptorReserve::OutsiderShare share)
{
    if (m_candidates.size() >= kMaxCandidates) {
        DropCandidate(m_candidates.begin());
    }
    if (!share) {
        share = DescriptorReserve::OutsiderShare::take();
    }
    if (!share) {
        Refuse(connection);
        return;
    }
    m_candidates.push_back(SourceCandidate{std::move(connection), SocketWatch(),
                                           m_times.now() + m_times.candidateTimeout, false,
                                           std::move(share)});
    const auto candidate = std::prev(m_candidates.end());
    candidate->readable = SocketWatch(candidate->socket.get(), QSocketNotifier::Read, this,
                                      [this, candidate] { OnCandidateReadable(candidate); });
    if (!m_candidateTimer.isActive()) {
        m_candidateTimer.start(m_times.candidateCheckPeriod);
    }
}

void SourceListener::OnCandidateReadable(std::list<SourceCandidate>::iterator candidate)
{
    // Only a look: once it is the source, its bytes take the source's own road.
    char first;
    const SocketOps::Transfer peeked = SocketOps::peekSome(candidate->socket.get(), &first, 1);
    if (peeked.count < 0 && peeked.error == EAGAIN) {
        return;
    }
    if (peeked.count <= 0) {
        DropCandidate(candidate);
        return;
    }
    // While the source is held, what it sent waits to be kept: it goes first, so the candidate
    // waits for the source to be read again.
    if (!m_source.isHeld() && MayTakeOver(*candidate)) {
        TakeOverFrom(candidate);
        return;
    }
    // It waits unwatched: what it sent would wake the engine again and again meanwhile.
    candidate->spoke = true;
    candidate->readable.setEnabled(false);
    CheckTakeover();
}

bool SourceListener::MayTakeOver(const SourceCandidate &candidate) const
{
    if (!m_source.isOpen() || !m_source.hasSpoken() || m_sourceTakeover.count() == 0) {
        return true;
    }
    SocketAddress source;
    SocketAddress newcomer;
    if (SocketOps::peerAddress(m_source.descriptor(), source) == 0 &&
        SocketOps::peerAddress(candidate.socket.get(), newcomer) == 0 &&
        source.sameHost(newcomer)) {
        return true;
    }
    return m_times.now() - m_source.lastHeard() >= m_sourceTakeover;
}

void SourceListener::TakeOverFrom(std::list<SourceCandidate>::iterator candidate)
{
    UniqueFd connection = std::move(candidate->socket);
    DropCandidate(candidate);
    if (m_source.isOpen()) {
        m_source.ReceiveWaitingFromSource();
        if (!m_source.isOpen()) {
            emit sourceClosed();
        }
    }
    // What it sent starts the new journal.
    AdoptSource(std::move(connection));
    m_source.ReceiveAndForward();
}

bool SourceListener::CheckTakeover()
{
    const auto waiting = std::find_if(m_candidates.begin(), m_candidates.end(),
                                      [](const SourceCandidate &c) { return c.spoke; });
    if (waiting == m_candidates.end() || m_source.isHeld()) {
        // A held source is checked again once it is read again.
        m_takeoverTimer.stop();
        return false;
    }
    if (MayTakeOver(*waiting)) {
        m_takeoverTimer.stop();
        TakeOverFrom(waiting);
        return true;
    }
    // The source's silence is measured from its latest bytes, which may come meanwhile: the
    // check then runs again.
    const auto due = m_source.lastHeard() + m_sourceTakeover - m_times.now();
    m_takeoverTimer.start(std::chrono::ceil<std::chrono::milliseconds>(due) +
                          std::chrono::milliseconds(1));
    return false;
}

void SourceListener::DropCandidate(std::list<SourceCandidate>::iterator candidate)
{
    candidate->readable.release(); // lets go of the descriptor before it is closed
    m_candidates.erase(candidate);
    if (m_candidates.empty()) {
        m_candidateTimer.stop();
    }
}

void SourceListener::DropAllCandidates()
{
    while (!m_candidates.empty()) {
        DropCandidate(m_candidates.begin());
    }
}

void SourceListener::ExpireCandidates()
{
    const auto now = m_times.now();
    for (auto candidate = m_candidates.begin(); candidate != m_candidates.end();) {
        const auto current = candidate++;
        // One that has spoken waits for the source to fall silent, however long it streams.
        if (!current->spoke && now >= current->expiry) {
            DropCandidate(current);
        }
    }
}
