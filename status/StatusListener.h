#pragma once

#include "engine/RelayTimes.h"
#include "status/StatusSnapshot.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <list>
#include <memory>
#include <mutex>

class StatusConnection;

// The status endpoint's listener and its connections, on the endpoint's own thread: they answer
// from the latest snapshot that was published to them and touch nothing of the engine. At most
// kMaxConnections are kept: a further one takes the place of the one that gives way most
// readily (see StatusConnection::yieldOrder: idle ones first, the newest last), so that clients
// that hold connections cannot keep others out.
class StatusListener : public QObject
{
    Q_OBJECT

public:
    static constexpr int kMaxConnections = 16;
    // How long the listener takes no connection after descriptors ran short.
    static constexpr std::chrono::seconds kDescriptorPause{5};

    // times: how long its connections may take (read now; the clock is not used).
    explicit StatusListener(const RelayTimes &times, QObject *parent = nullptr);

    // Listens on address:port. False, with a one-line error, when it cannot. Its thread.
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    // Makes snapshot the one that answers are made from. Safe to call from any thread.
    void publish(std::shared_ptr<const StatusSnapshot> snapshot);
    // The snapshot that answers are made from now. Safe to call from any thread.
    std::shared_ptr<const StatusSnapshot> snapshot() const;
    // Descriptors have run short where they matter more: every connection is closed, and no
    // new one is taken for kDescriptorPause. Its thread.
    void giveUpDescriptors();

private:
    // Takes the connections that wait, making room for each.
    void takeConnections();
    // Closes the connection that gives way to a new one.
    void makeRoom();
    // Takes no connection for kDescriptorPause.
    void pauseAccepting();

    QTcpServer m_server;                              // the listener
    QTimer m_resumeTimer;                             // ends a pause in accepting
    const RelayTimes m_times;                         // its connections' periods
    std::list<StatusConnection *> m_connections;      // open connections, oldest first; children
    mutable std::mutex m_snapshotMutex;               // guards m_snapshot
    std::shared_ptr<const StatusSnapshot> m_snapshot; // what answers are made from
};
