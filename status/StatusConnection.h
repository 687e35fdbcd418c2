#pragma once

#include "engine/RelayTimes.h"
#include "net/DescriptorReserve.h"
#include "status/HttpAnswer.h"
#include "status/HttpRequestReader.h"
#include "status/StatusSnapshot.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

class QTcpSocket;

// One client of the status endpoint, on the endpoint's thread. It reads one request at a time
// and takes nothing more from the socket until that request's answer has been written out, so
// that a client that sends requests without reading the answers is held back by TCP instead of
// by the endpoint's memory: at most kMaxInputBytes of its requests and one answer are kept. A
// request must be complete and its answer taken within the request deadline of its first byte,
// however slowly its bytes come; between requests the connection is closed once idle for the
// idle time (both RelayTimes). HTTP/1.0 requests and those that ask for it close the connection
// once answered.
class StatusConnection : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype kMaxInputBytes =
        HttpRequestReader::kMaxHeadBytes + HttpRequestReader::kMaxBodyBytes + 1;

    // socket: a connected client, now owned by the connection, and share its descriptor's place
    // among strangers'. snapshot: what the answers are made from, read once per request. times:
    // its request deadline, idle time and closing grace.
    StatusConnection(QTcpSocket *socket, DescriptorReserve::OutsiderShare share,
                     std::function<std::shared_ptr<const StatusSnapshot>()> snapshot,
                     const RelayTimes &times, QObject *parent);

    // How readily the connection gives way to a new one, lowest first: one that waits for its
    // next request after an answer, then one whose answer is not being taken, then the rest
    // (requests under way, connections that have said nothing yet); within each, the one in
    // that state for longest. A client that has just connected is thus the last to go, while
    // those that trickle or do not read go first.
    std::pair<int, std::chrono::steady_clock::time_point> yieldOrder() const;
    // Closes the connection at once; finished() follows.
    void drop();

signals:
    // The connection has closed; it may be deleted later.
    void finished(StatusConnection *connection);

private:
    enum class Phase {
        Idle,      // waiting for a request
        Reading,   // a request has begun
        Answering, // its answer is being written; nothing more is read
        Closing,   // the last answer is being written, then the connection closes
        // The last answer is written and the sending side ended; what the client still sends
        // is read and dropped until it closes or the grace ends. Closed at once, a connection
        // with bytes unread would be reset, and a reset may destroy the answer at the client
        // before it reads it.
        Lingering,
    };

    // Reads what the socket holds, as far as the phase allows, and answers a complete request.
    void readRequest();
    // Sends answer; the connection stays open after it if keepAlive.
    void send(const HttpAnswer &answer, bool withBody, bool keepAlive);
    // The answer is written out: the next request, or the close.
    void onWritten();
    void onTimeout();

    QTcpSocket *m_socket;                     // the client; a child
    DescriptorReserve::OutsiderShare m_share; // the client's descriptor among strangers'
    std::function<std::shared_ptr<const StatusSnapshot>()> m_snapshot; // the current status
    HttpRequestReader m_reader;                                        // the request being read
    const std::chrono::milliseconds m_requestDeadline; // from a request's first byte to its answer
    const std::chrono::milliseconds m_idleTimeout;     // between requests
    const std::chrono::milliseconds m_closingGrace;    // for the last answer and the client's close
    QByteArray m_input;          // bytes taken from the socket and not yet used by a request
    QTimer m_timer;              // the idle time, the request's deadline, or the closing grace
    Phase m_phase = Phase::Idle; // where the connection is
    bool m_answered = false;     // at least one request has been answered
    std::chrono::steady_clock::time_point m_since = std::chrono::steady_clock::now(); // of m_phase
    bool m_finished = false; // finished() was emitted
};
