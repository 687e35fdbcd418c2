/*
 * Reads the source's socket and walks the journal's chunk list from its head, so that tests can
 * compare what has arrived with what is stored.
 */
#include "support/TestEngine.h"

#include "support/Loopback.h"

int TestEngine::sourcePeerPort()
{
    return source().isOpen() ? loopback::peerPort(source().descriptor()) : 0;
}

int TestEngine::sourceBytesWaiting()
{
    // Starts at 0, which is also the answer if the query writes nothing.
    int waiting = 0;
    SocketOps::bytesWaiting(source().descriptor(), waiting);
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
