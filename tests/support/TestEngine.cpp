#include "support/TestEngine.h"

#include "support/Loopback.h"

int TestEngine::sourcePeerPort() const
{
    return m_sockSource.isOpen() ? loopback::peerPort(m_sockSource.get()) : 0;
}
