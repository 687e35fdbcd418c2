#include "support/TestEngine.h"

#include "support/Loopback.h"

int TestEngine::sourcePeerPort() const
{
    return m_sockSource.isOpen() ? loopback::peerPort(m_sockSource.get()) : 0;
}

int TestEngine::sourceBytesWaiting() const
{
    int waiting = 0;
    SocketOps::bytesWaiting(m_sockSource.get(), waiting);
    return waiting;
}

std::vector<int> TestEngine::chunkSizes() const
{
    std::vector<int> sizes;
    for (const JournalChunk *chunk = journal().head(); chunk; chunk = chunk->next) {
        sizes.push_back(chunk->size);
    }
    return sizes;
}

std::string TestEngine::journalContents() const
{
    std::string bytes;
    for (const JournalChunk *chunk = journal().head(); chunk; chunk = chunk->next) {
        bytes.append(chunk->data, static_cast<std::size_t>(chunk->size));
    }
    return bytes;
}
