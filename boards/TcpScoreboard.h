#pragma once

#include "boards/BoardKind.h"
#include "boards/BoardLink.h"
#include "boards/HostLookup.h"
#include "boards/ScoreboardLink.h"
#include "boards/SocketWatch.h"
#include "net/SocketAddress.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

// A scoreboard reached over TCP: it connects without waiting to an IPv4 or IPv6 address, or to
// a host name looked up anew at each attempt, whose addresses it tries in turn, each with an
// equal share of the attempt's time; then it sends the journal through its ScoreboardLink as
// fast as the scoreboard takes it, and reads and drops what the scoreboard sends back at a
// bounded rate, noticing when it closes. It replays, and drains at a Stop. Engine thread only.
class TcpScoreboard : public BoardLink
{
    Q_OBJECT

public:
    // The kind's row in the table of kinds: every address without another kind's prefix.
    static const BoardKind &kind();

    TcpScoreboard(const BoardTarget &target, const BoardServices &services,
                  QObject *parent = nullptr);

    Abilities abilities() const override { return {true}; }
    void open(Clock::time_point now, Clock::time_point deadline) override;
    void begin(JournalCursor cursor, Clock::time_point now) override;
    int send(Clock::time_point now) override;
    bool hasUnsent() const override { return m_link.hasUnsent(); }
    bool waitsForRoom() const override { return m_link.waitsForRoom(); }
    bool retriesSend() const override { return m_link.hasUnsent() && !m_link.waitsForRoom(); }
    std::int64_t position() const override { return m_link.journalPosition(); }
    std::optional<Clock::time_point> oldestUnsentArrival() const override
    {
        return m_link.oldestUnsentArrival();
    }
    void leaveFinishedRuns() override { m_link.leaveFinishedRuns(); }
    void stayInRun() override { m_link.stayInRun(); }
    bool stalled(Clock::time_point now, Clock::duration timeout) override;
    bool isBusy() const override { return m_link.isBusy() || m_bReadPaused; }
    int check(Clock::time_point now) override;
    void close() override;
    void closeInOrder() override;
    int descriptor() const override { return m_link.fd(); }
    std::int64_t chunksSent() const override { return m_link.chunksSent(); }
    std::int64_t bytesSent() const override { return m_link.bytesSent(); }
    std::int64_t bytesTaken() const override { return m_link.bytesTaken(); }
    std::int64_t bytesReceived() const override { return m_bytesReceived; }

protected:
    // For a board whose connection was made elsewhere (ClientBoard): the link it sends through.
    ScoreboardLink &link() { return m_link; }

private:
    // The name's addresses have come (code 0), or the lookup failed (errno code, reason).
    void onHostFound(int code, const std::vector<SocketAddress> &addresses, const QString &reason);
    // Starts connecting to the next address of m_targets; fails the attempt when none can be.
    void connectNext();
    // The connect under way failed with errno code: the next address is tried, or the attempt
    // fails when none is left.
    void connectFailed(int code);
    void onWritable();
    void onReadable();

    const QString m_address; // an address or a host name
    const int m_port;
    HostLookup &m_lookup;                           // the slot's, lent for the attempt
    const std::function<Clock::time_point()> m_now; // the engine's clock
    ScoreboardLink m_link;                          // the connection, in whatever state it is
    // While connecting: the addresses of the target still to try, in order.
    std::vector<SocketAddress> m_targets;
    Clock::time_point m_deadline;          // the attempt, lookup included, ends then
    std::chrono::milliseconds m_timeout{}; // how long the attempt may take in all
    bool m_bConnecting = false;            // open() was called and the connection is not made yet
    bool m_bLookingUp = false;             // m_lookup looks the name up for this attempt
    SocketWatch m_writable;                // while connecting or while the socket is full
    SocketWatch m_readable;                // once connected
    bool m_bReadPaused = false;            // m_readable waits for the link's read budget to refill
    std::int64_t m_bytesReceived = 0;      // what the scoreboard sent, read and dropped
};
