#pragma once

#include "engine/EngineTimer.h"
#include "engine/HostLookup.h"
#include "engine/RelayFailure.h"
#include "engine/RelayFigures.h"
#include "engine/RelayTimes.h"
#include "engine/SerialLineSettings.h"
#include "engine/SerialScoreboard.h"
#include "engine/SocketWatch.h"
#include "engine/UdpOptions.h"
#include "engine/UdpScoreboard.h"
#include "journal/PacketJournal.h"
#include "net/ScoreboardLink.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

// One scoreboard slot and the whole life of its links: it connects without waiting (to an IPv4
// or IPv6 address, or to a host name looked up anew at each attempt, whose addresses it tries in
// turn), replays the
// journal from its own place and then sends the live stream, reads and drops what the
// scoreboard sends back at a bounded rate (noticing when it closes), gives a link up that connects
// too slowly or whose scoreboard takes nothing, tries a failed link again as its relink mode says,
// and at a Stop drains its live link until the scoreboard has what was received before. Its
// state is one value (State), decided here alone from what its link reports, that moves only
// along the transitions it allows; its figures go with it. Runs on the engine's thread and
// reports through its signals.
//
// An address that names a serial line ("serial:/dev/ttyUSB0") is opened instead of connected,
// and then goes the same way: replayed, live, given up when the line stalls, tried again as the
// relink mode says. One that names a UDP destination ("udp:239.1.2.3") is live at once, from the
// journal's tail, since nothing answers to be replayed to. Neither drains at a Stop: it closes.
class ScoreboardSlot : public QObject
{
    Q_OBJECT

public:
    using State = ScoreboardFigures::State;

    // The state as the window shows it.
    enum class LinkState {
        None,       // no connection, and none is being tried
        Connecting, // a connect is under way, or the next try waits
        Replaying,  // connected; sending what the journal held, not yet caught up with it
        Live,       // caught up once: from now on it gets the stream as it comes
    };

    // How a slot whose link fails or dies is made again.
    enum class Relink {
        Never,     // the link stays closed; a failure is the observer's to answer
        AfterLive, // a link that was live once is tried again until it is up or closed
        Always,    // every link is tried again, from its first failed connect on
    };

    // index: the slot's number from 0, as its reports give it. journal and times outlive it.
    ScoreboardSlot(int index, const PacketJournal &journal, const RelayTimes &times,
                   QObject *parent = nullptr);

    // Links the slot to address:port; address is an IPv4 or IPv6 address or a host name, or a
    // serial line driven as serial says, or a UDP destination sent to as udp says
    // (ScoreboardAddress). Any earlier link of the slot is closed first. A failure is reported.
    void link(const QString &address, int port, const SerialLineSettings &serial = {},
              const UdpOptions &udp = {});
    // Closes the link, whatever its state, and calls off a pending try; nothing is reported.
    void close();
    // Closes the link as close() does, and tells it as unlinked if it was wanted.
    void unlink();
    // The server stops: a live link drains, any other is closed.
    void retire();
    // Closes every drain at once, whatever it still holds.
    void endDrains();
    // Sets the relink mode; it applies from the slot's next failure.
    void setRelink(Relink mode) { m_relink = mode; }

    // The journal has grown: the link is sent what it can take, and a link or drain further
    // behind than the journal's limit is cut.
    void forward();
    // Memory has run out for the journal: the link is sent what it can take, and then, with
    // its drains, cut if it still needs a run before runStart.
    void leaveRunsBefore(std::int64_t runStart);
    // Memory has run out for the journal: the drains that still need a run before runStart end.
    void endDrainsBefore(std::int64_t runStart);

    State state() const { return m_state; }
    // The state as the window shows it: a try that waits counts as connecting.
    LinkState linkState() const;
    bool isRelinkPending() const { return m_relinkTimer.isActive(); }
    bool hasDrains() const { return !m_drains.empty(); }
    // The connection's descriptor; -1 without one.
    int linkDescriptor() const { return m_link.fd(); }
    // The target of the latest attempt ("" and 0 before the first).
    const QString &address() const { return m_address; }
    int port() const { return m_port; }
    const SerialLineSettings &serialSettings() const { return m_serialSettings; }
    const UdpOptions &udpOptions() const { return m_udpOptions; }
    const ScoreboardFigures &figures() const { return m_figures; }
    // Takes the bytes sent so far into the rate, as this second's; false once the rate has
    // been 0 for a whole window.
    bool sampleRate();

    // Moves to state and tells the window when what it shows changes; true when the move was
    // made. The slot makes its own moves; a move that the current state may not make is a
    // fault of the program, which is logged, and the slot goes Down with its link closed.
    bool moveTo(State state);

signals:
    void linkStateChanged(ScoreboardSlot::LinkState state);
    // A failure to show; the link is closed already.
    void failed(const RelayFailure &failure);
    // A link attempt starts; relink: a try of the slot's own.
    void connecting(const QString &address, int port, bool relink);
    // The link is live, having been sent bytesReplayed of the journal in milliseconds.
    void established(qint64 bytesReplayed, qint64 milliseconds);
    // The live link died (errno code); relinking: it is tried again.
    void died(int code, bool relinking);
    // unlink() closed a wanted link.
    void unlinked();
    // A drain was closed at its deadline with bytes unsent.
    void drainCut();
    // Bytes went out: the engine samples the rates while they move.
    void bytesMoved();

private:
    // A live link closed with the server, kept until its scoreboard has taken what was received
    // before the Stop, or stalls, or its deadline passes.
    struct Drain
    {
        ScoreboardLink link;  // the connection and its place in the journal
        SocketWatch writable; // wakes it when the scoreboard can take more
        SocketWatch readable; // drops what the scoreboard sends; notices it closing
        RelayTimes::Clock::time_point deadline; // closed then, whatever it still holds
        bool readPaused;                        // readable waits for the read budget to refill
    };
    using DrainIterator = std::list<Drain>::iterator;

    // Connected: replaying or live.
    bool hasConnection() const { return m_state == State::Replaying || m_state == State::Live; }
    // Starts an attempt whose target is recorded: a name is looked up first.
    void startConnecting();
    // The name's addresses have come (code 0), or the lookup failed (errno code, reason).
    void onHostFound(int code, const std::vector<SocketAddress> &addresses, const QString &reason);
    // Starts connecting to the next address of m_targets; fails the attempt when none can be.
    void connectNext();
    // Opens the serial line at device and replays to it.
    void openSerial(const QString &device);
    // Opens the socket for the UDP destination, which is live at once.
    void openUdp(const QString &destination);
    // Hands the serial line what waits; it goes live once it has been handed the journal.
    void sendToLine();
    // Counts what the serial line has taken since it was last counted.
    void countLineBytes();
    // Sends the UDP destination every chunk that waits, and counts it.
    void sendDatagrams();
    // A link that begins its replay is told when the journal has lost the run's beginning.
    void warnIfBeginningMissed();
    // Has caught up with the journal, having been sent bytesReplayed of it: goes live. False
    // when the move was refused.
    bool becomeLive(std::int64_t bytesReplayed);
    // Where the link has come in the journal, whichever kind it is.
    std::int64_t linkPosition() const;
    // The connect under way failed with errno code: the next address is tried, or the attempt
    // fails when none is left.
    void connectFailed(int code);
    void onWritable();
    void onReadable();
    // Sends what waits: the journal while replaying, the stream once live.
    void ReplayJournal();
    // A send failed with errno code: a live link dies, one still replaying fails.
    void failSending(int code);
    // Closes the link after a failure and reports it (errno code, text); tries again if the
    // relink mode wants it.
    void fail(RelayFailure::Kind kind, int code, const QString &text);
    // The live link died with errno code.
    void die(int code);
    // Closes the link after a failure and schedules the next try if wanted: the slot is then
    // Waiting, otherwise Down. True when a try is scheduled.
    bool closeAfterFailure();
    void closeLink();
    // Notes a failure in the figures.
    void noteFailure(int code, const QString &text);

    void onDrainWritable(DrainIterator drain);
    void onDrainReadable(DrainIterator drain);
    void endDrain(DrainIterator drain);

    // Checks the connect deadline, the stall clock and the drains, and tries sends again; runs
    // while the slot has something to watch.
    void supervise();
    void ensureSupervised();

    const int m_index;
    const PacketJournal &m_journal;
    const RelayTimes &m_times;

    State m_state = State::Unused;
    ScoreboardLink m_link; // the connection, in whatever state it is
    HostLookup m_lookup;   // looks the target up when it is a name
    // While connecting: the addresses of the target still to try, in order.
    std::vector<SocketAddress> m_targets;
    RelayTimes::Clock::time_point m_attemptDeadline; // the attempt, lookup included, ends then
    SocketWatch m_writable;                          // while connecting or while the socket is full
    SocketWatch m_readable;                          // once connected
    SerialScoreboard *m_serialLine = nullptr;        // the open serial line; a child, deleted later
    std::int64_t m_lineBytesCounted = 0;             // of what m_serialLine took, in the figures
    std::int64_t m_lineBytesReceivedCounted = 0;     // of what its board sent, in the figures
    std::unique_ptr<UdpScoreboard> m_udp;            // the UDP destination's socket, while open
    bool m_bReadPaused = false; // m_readable waits for the link's read budget to refill
    std::list<Drain> m_drains;

    Relink m_relink = Relink::Never;
    QString m_address;                   // the target of the latest attempt
    int m_port = 0;                      // its port
    SerialLineSettings m_serialSettings; // how a serial target's line is driven
    UdpOptions m_udpOptions;             // how datagrams to a UDP target leave
    bool m_wasLive = false; // a link to this target has been live since it was asked for
    bool m_isTry = false;   // the current attempt is the slot's own try
    RelayTimes::Clock::time_point m_attemptStarted;
    EngineTimer m_relinkTimer; // single-shot: the next try
    EngineTimer m_supervisor;  // runs supervise()

    ScoreboardFigures m_figures;
};
