// The receive pump: the source's bytes into the journal, and on to every link.

#include "engine/RelayEngine.h"
#include "net/SocketOps.h"

#include <cerrno>

namespace {

// One wake-up by arriving data takes at most this many receives before the links are sent
// what came, so that a source that never pauses cannot keep the thread to itself.
constexpr int kReceivesPerBurst = 100;
constexpr std::size_t kReceiveBufferSize = 4096;

} // namespace

void RelayEngine::ReceiveAndForward()
{
    if (!m_sockSource.isOpen()) {
        return;
    }
    bool received = false;
    for (int k = 0; k < kReceivesPerBurst && m_sockSource.isOpen() && ReceiveChunk(); ++k) {
        received = true;
    }
    if (received) {
        emit journalChanged(m_nJournalCount, m_nJournalBytes);
        for (int i = 0; i < slotCount(); ++i) {
            const ScoreboardLink &link = m_links[static_cast<std::size_t>(i)].link;
            // A link whose socket is full is woken when it has room: trying it now would be
            // one call for nothing.
            if ((link.state() == LinkState::Replaying || link.state() == LinkState::Live) &&
                !link.waitsForRoom()) {
                ReplayJournal(i);
            }
        }
    }
    if (!m_sockSource.isOpen()) {
        OnSourceLost();
    }
}

bool RelayEngine::ReceiveChunk()
{
    char buffer[kReceiveBufferSize];
    const SocketOps::Transfer received =
        SocketOps::receiveSome(m_sockSource.get(), buffer, sizeof buffer);
    if (received.count < 0 && received.error == EAGAIN) {
        return false;
    }
    if (received.count <= 0) {
        // The end of the stream, or a failed connection from which no byte can ever come
        // again: either way the source is gone.
        CloseSource();
        return false;
    }
    // Without memory for the chunk its bytes are lost to the journal and to every link alike,
    // and the receives go on.
    JournalAppend(buffer, static_cast<int>(received.count));
    return true;
}

void RelayEngine::OnSourceLost()
{
    emit sourceClosed();
    if (m_bListenAfterSource) {
        return; // the scoring system's next connection is accepted as usual
    }
    Stop();
    Report(RelayFailure::Kind::SourceLost, QStringLiteral("Tresqual"),
           QStringLiteral("ZOLT stopped !!!"));
}
