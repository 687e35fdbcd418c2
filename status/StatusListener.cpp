/*
 * Accepts the status endpoint's clients and keeps each one as a StatusConnection in a list until
 * it reports that it has finished. A new client goes from the server's queue through
 * takeConnections(), which first drops an open connection if the list is full and then asks for a
 * descriptor share; without a share the client is cut off. The current snapshot is the state
 * shared between threads: publish() replaces it and snapshot() hands it out, both under one mutex.
 * A shortage of descriptors stops accepting, and a timer starts it again.
 */
#include "status/StatusListener.h"

#include "status/StatusConnection.h"

#include <QTcpSocket>

#include <algorithm>

// The server and the timer are children of the listener, so a moveToThread() on the listener takes
// them along; without a parent they would stay in the thread that built them. The snapshot begins
// as an empty object rather than a null pointer, so snapshot() has something to return before the
// first publish().
StatusListener::StatusListener(const RelayTimes &times, QObject *parent)
    : QObject(parent)
    , m_server(this)
    , m_resumeTimer(this)
    , m_times(times)
    , m_snapshot(std::make_shared<const StatusSnapshot>())
{
    // One pause needs one resume: the timer fires once and stays quiet until pauseAccepting()
    // starts it again.
    m_resumeTimer.setSingleShot(true);
    m_resumeTimer.setInterval(kDescriptorPause);
    connect(&m_resumeTimer, &QTimer::timeout, &m_server, &QTcpServer::resumeAccepting);
    connect(&m_server, &QTcpServer::newConnection, this, &StatusListener::takeConnections);
    // Qt stops accepting for good when accept fails for want of descriptors: it is tried
    // again after a pause instead.
    connect(&m_server, &QTcpServer::acceptError, this, &StatusListener::pauseAccepting);
}

bool StatusListener::listen(const QHostAddress &address, quint16 port, QString &error)
{
    if (!m_server.listen(address, port)) {
        error = m_server.errorString();
        return false;
    }
    return true;
}

void StatusListener::publish(std::shared_ptr<const StatusSnapshot> snapshot)
{
    // Held just long enough to swap the pointer. A reader that took the previous snapshot keeps it
    // alive through its own shared_ptr and goes on reading it unchanged.
    const std::lock_guard lock(m_snapshotMutex);
    m_snapshot = std::move(snapshot);
}

std::shared_ptr<const StatusSnapshot> StatusListener::snapshot() const
{
    // The returned shared_ptr is copied before the guard is released, so a publish() in another
    // thread cannot replace the pointer in the middle of the copy.
    const std::lock_guard lock(m_snapshotMutex);
    return m_snapshot;
}

void StatusListener::giveUpDescriptors()
{
    // Leaving this loop depends on finished() being emitted before drop() returns: its handler in
    // takeConnections() takes the connection off the list. If the signal were queued instead,
    // front() would stay the same and the loop would not end. The front is read anew each time
    // because the list shrinks under the loop.
    while (!m_connections.empty()) {
        m_connections.front()->drop();
    }
    // Without the pause, clients that are already waiting could take the freed descriptors
    // straight away.
    pauseAccepting();
}

void StatusListener::pauseAccepting()
{
    m_server.pauseAccepting();
    // Starting a timer that already runs begins its interval again, so the pause counts from the
    // latest shortage: with shortages at 0 s and 3 s, accepting resumes at 8 s, not at 5 s.
    m_resumeTimer.start();
}

void StatusListener::takeConnections()
{
    // One signal may stand for several waiting clients, so the queue is emptied until
    // nextPendingConnection() returns null.
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Checked before the new connection is added: with 16 open, one is dropped first, and the
        // list is back at 16 once the newcomer is in.
        if (static_cast<int>(m_connections.size()) >= kMaxConnections) {
            makeRoom();
        }
        DescriptorReserve::OutsiderShare share = DescriptorReserve::OutsiderShare::take();
        // A refused share ends this client alone; the loop goes on with the next one that waits.
        if (!share) {
            // Its descriptor is kept for the relay's own needs.
            socket->abort();
            delete socket;
            continue;
        }
        // The connection gets a function, not a snapshot, so each call yields what was published
        // last. Capturing this holds because the listener is the connection's parent.
        auto *connection = new StatusConnection(
            socket, std::move(share), [this] { return snapshot(); }, m_times, this);
        m_connections.push_back(connection);
        // The connection is removed from the list first, so that neither makeRoom() nor
        // giveUpDescriptors() can pick it again. It is deleted later because the signal comes from
        // its own code, which still has to return.
        connect(connection, &StatusConnection::finished, this, [this](StatusConnection *gone) {
            m_connections.remove(gone);
            gone->deleteLater();
        });
    }
}

// The list must not be empty, since min_element would then return end(), which may not be
// dereferenced; the caller comes here only with kMaxConnections open.
void StatusListener::makeRoom()
{
    (*std::min_element(m_connections.begin(), m_connections.end(),
                       [](const StatusConnection *a, const StatusConnection *b) {
                           // Pairs compare by rank first and by time only within equal ranks: (0,
                           // 10:05) gives way before (1, 10:00), and (0, 10:01) before both. On a
                           // full tie the earlier in the list is taken.
                           return a->yieldOrder() < b->yieldOrder();
                       }))
        ->drop();
}
