// Who becomes the source: a connection from an allowed address that is not one of the relay's
// own links; while a source streams, a newcomer waits as a candidate and takes its place only
// once it speaks, so that a port scan or a monitoring probe never cuts the scoring system off.

#include "engine/RelayEngine.h"
#include "net/SocketOps.h"

#include <cerrno>

namespace {

// Candidates waiting at once; a flood of connections closes the oldest, so that descriptors
// stay few.
constexpr std::size_t kMaxCandidates = 8;
constexpr auto kCandidateCheckPeriod = std::chrono::seconds(1);

bool sameEnd(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

} // namespace

bool RelayEngine::setSourceAllowList(const QString &text, QString &badEntry)
{
    std::string bad;
    if (!m_sourceAllowList.parse(text.toStdString(), bad)) {
        badEntry = QString::fromStdString(bad);
        return false;
    }
    return true;
}

bool RelayEngine::IsRefusedSource(int connection) const
{
    sockaddr_in peer{};
    sockaddr_in local{};
    if (SocketOps::peerAddress(connection, peer) != 0 ||
        SocketOps::localAddress(connection, local) != 0) {
        return true; // gone already
    }
    if (!m_sourceAllowList.allows(peer.sin_addr)) {
        return true;
    }
    // A scoreboard row pointed at this relay's own listener: taking its link as the source
    // would feed the journal back into itself without end. Both ends must match: a port of one
    // end is used again for connections to other places.
    for (const LinkSlot &slot : m_links) {
        sockaddr_in linkEnd{};
        sockaddr_in linkPeer{};
        if (slot.link.fd() >= 0 && SocketOps::localAddress(slot.link.fd(), linkEnd) == 0 &&
            SocketOps::peerAddress(slot.link.fd(), linkPeer) == 0 && sameEnd(linkEnd, peer) &&
            sameEnd(linkPeer, local)) {
            return true;
        }
    }
    return false;
}

void RelayEngine::AddCandidate(UniqueFd connection)
{
    if (m_candidates.size() >= kMaxCandidates) {
        DropCandidate(m_candidates.begin());
    }
    m_candidates.push_back(SourceCandidate{std::move(connection), SocketWatch(),
                                           std::chrono::steady_clock::now() + m_candidateTimeout});
    const auto candidate = std::prev(m_candidates.end());
    candidate->readable = SocketWatch(candidate->socket.get(), QSocketNotifier::Read, this,
                                      [this, candidate] { OnCandidateReadable(candidate); });
    if (!m_candidateTimer.isActive()) {
        m_candidateTimer.start(kCandidateCheckPeriod);
    }
}

void RelayEngine::OnCandidateReadable(std::list<SourceCandidate>::iterator candidate)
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
    // It speaks: it replaces the source as a new connection does, and what it sent starts the
    // new journal.
    UniqueFd connection = std::move(candidate->socket);
    DropCandidate(candidate);
    AdoptSource(std::move(connection));
    ReceiveAndForward();
}

bool RelayEngine::HandOverToCandidate()
{
    if (m_candidates.empty()) {
        return false;
    }
    const auto newest = std::prev(m_candidates.end());
    UniqueFd connection = std::move(newest->socket);
    DropCandidate(newest);
    AdoptSource(std::move(connection));
    return true;
}

void RelayEngine::DropCandidate(std::list<SourceCandidate>::iterator candidate)
{
    candidate->readable.release(); // lets go of the descriptor before it is closed
    m_candidates.erase(candidate);
    if (m_candidates.empty()) {
        m_candidateTimer.stop();
    }
}

void RelayEngine::ExpireCandidates()
{
    const auto now = std::chrono::steady_clock::now();
    for (auto candidate = m_candidates.begin(); candidate != m_candidates.end();) {
        const auto current = candidate++;
        if (now >= current->expiry) {
            DropCandidate(current);
        }
    }
}
