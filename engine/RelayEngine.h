#pragma once

#include "engine/BoardDoor.h"
#include "engine/RelayConfig.h"
#include "engine/RelayCore.h"
#include "engine/RelayFailure.h"
#include "engine/RelayFigures.h"
#include "engine/RelayTimes.h"
#include "engine/ScoreboardSlot.h"
#include "engine/SourceListener.h"
#include "engine/TcpSource.h"
#include "journal/PacketJournal.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// The scoreboards that the window shows.
constexpr int kClientCount = 5;

// The relay, as the window and the service drive it: a RelayCore (the journal, one
// ScoreboardSlot per scoreboard, and the sink that every kind of source feeds), a TcpSource (the
// source connection and its receive pump) and a SourceListener (the listening socket, its accept
// watcher, and who becomes the source); or, for a source of another kind (a serial line, a
// stream), no listener, and the sink fed by that source. It never blocks: the source
// is read as soon as its data arrives, and each slot connects and sends on its own, so that one
// scoreboard that does not answer or reads slowly holds up neither the others nor the thread.
// Commands are plain calls; what happens is told through signals, which an observer connects
// queued, so that nothing it does in answer (a message box) runs inside the engine.
//
// Threads: everything runs on the thread that owns the engine; the accept watcher's thread only
// posts to the listener.
class RelayEngine : public QObject
{
    Q_OBJECT

public:
    using LinkState = ScoreboardSlot::LinkState;
    using Relink = ScoreboardSlot::Relink;

    // slotCount: the number of scoreboard slots, 0 to slotCount - 1. journal: the journal to
    // keep the source's bytes in (tests give one whose allocations fail); a plain one if null.
    explicit RelayEngine(int slotCount = kClientCount, QObject *parent = nullptr,
                         std::unique_ptr<PacketJournal> journal = nullptr);
    ~RelayEngine() override;

    // Creates the accept event and starts its watcher; on failure fills error with a
    // ready-to-show text. Once, before the first Start; a relay whose source does not connect to
    // its listener needs neither.
    bool InitNetwork(QString &error);
    // Ends the watcher and closes every socket, draining links too; the journal is emptied.
    // Reports no failure; a running server is told as stopped. Runs once; the destructor runs
    // it if nobody did.
    void Shutdown();

    // Makes the relay run as config says, all of it or nothing. Who may be the source, what the
    // journal keeps and when a source may be taken over apply at once. A stopped server is
    // started on config.port (a failure is reported too, as Start's is), or, for a source of
    // another kind than TCP, without a listener, its bytes coming through sourceSink(); the kind
    // is set when the server starts. A running one that is to move opens the new port before it
    // closes the old, then closes the source, which was connected to the old port (the journal
    // stays for the next source). Each slot whose target differs from what it is linked to is
    // linked anew or unlinked, first to last. False, with a one-line error and nothing changed,
    // when the port cannot be listened on.
    bool Apply(const RelayConfig &config, QString &error);
    // A standby whose server runs with a source of another kind (one it follows) takes over:
    // the listener opens as config says, the boards are linked, and the journal is kept, so that
    // the source's next connection goes on with the run the journal holds rather than beginning
    // a new one. False, with a one-line error and nothing changed, when the port cannot be
    // listened on.
    bool TakeOver(const RelayConfig &config, QString &error);
    // Stops serving at once (a relay that is no longer active): closes the listener, the
    // source, the boards that connect in and every link, without sending them another byte;
    // the journal is kept, and the server goes on for a source of kind (the one it follows).
    void Fence(SourceIdentity::Kind kind);
    // Clears the journal and opens the listener on port (1 to 65535) of every IPv4 address.
    // False, with the failure reported, when it cannot be opened.
    bool Start(int port);
    // Closes the listener and the source and ends every link: a live one first sends what was
    // received, one still connecting or replaying is cancelled. The journal is kept.
    void Stop();
    // Links slot i to target (while the server runs; otherwise nothing happens), a board of the
    // kind its address names (BoardKinds). Any earlier link of the slot is closed first. A
    // failure is reported for the slot.
    void ConnectClient(int i, const BoardTarget &target);
    // Links slot i to the board at address and port (an IPv4 or IPv6 address or a host name, or
    // another kind's address), driven as its kind's defaults say.
    void ConnectClient(int i, const QString &address, int port);
    // Closes slot i's link, whatever its state, and tells it as unlinked if it was wanted.
    void UnlinkClient(int i);
    // Sets slot i's relink mode; it applies from the slot's next failure.
    void SetRelink(int i, Relink mode);
    // Keeps the server listening when the source closes (the service), instead of stopping it
    // and reporting the loss (the window).
    void SetListenAfterSource(bool listen) { m_bListenAfterSource = listen; }

    bool isRunning() const { return m_bRunning; }
    // The source is there, read or held back, whatever its kind.
    bool isSourceConnected() const { return m_core.isSourceConnected(); }
    // The port the listener is bound to; 0 while the server is stopped, or runs without one.
    int listeningPort() const { return m_listener.listeningPort(); }
    // The kind of source that the server takes: only a TCP one comes through a listener.
    SourceIdentity::Kind sourceKind() const { return m_sourceKind; }
    std::int64_t journalCount() const { return journal().count(); }
    std::int64_t journalBytes() const { return journal().bytes(); }
    // The journal, read-only, for a reader that keeps its own JournalCursor in it.
    const PacketJournal &journal() const { return m_core.journal(); }
    int slotCount() const { return m_core.slotCount(); }
    LinkState linkState(int i) const { return m_core.slot(i).linkState(); }
    // Slot i waits for its next try to link.
    bool isRelinkPending(int i) const { return m_core.slot(i).isRelinkPending(); }
    // The address and port that slot i was last asked to link to ("" and 0 before).
    QString linkAddress(int i) const { return m_core.slot(i).address(); }
    int linkPort(int i) const { return m_core.slot(i).port(); }
    // The whole target that slot i was last asked to link to.
    const BoardTarget &linkTarget(int i) const { return m_core.slot(i).target(); }
    // Links closed with the server are still sending what was received before.
    bool hasDrainingLinks() const { return m_core.hasDrainingLinks(); }

    // What the relay has done, as of now (RelayFigures.h, SourceFigures.h).
    const ScoreboardFigures &scoreboardFigures(int i) const { return m_core.slot(i).figures(); }
    // The source's state and figures, whatever its kind: what it is (a TCP source's address and
    // port, "a.b.c.d:port" or "[2001:db8::1]:port"), whether it is held back or lost.
    const SourceFigures &sourceFigures() const { return m_core.sourceFigures(); }
    // The journal's limit in bytes (0: none), and whether it still holds the whole run.
    std::int64_t journalLimitBytes() const { return journal().limit(); }
    bool isJournalComplete() const { return !journal().isIncomplete(); }
    // Every period that the relay goes by, and its clock; the bridges and the event log go by
    // them too.
    const RelayTimes &times() const { return m_times; }

    // Connections that wait to show that they are the scoring system.
    int candidateCount() const { return m_listener.candidateCount(); }
    // Connections turned away since the engine was made.
    std::int64_t sourcesRefused() const { return m_listener.sourcesRefused(); }
    // Times the source was held back for want of journal memory since the engine was made.
    std::int64_t sourceHolds() const { return m_core.sourceHolds(); }
    // Bytes received from every source since the engine was made.
    std::int64_t bytesReceived() const { return m_core.bytesReceived(); }

    // The run whose chunks carry the journal's clear count clears, among the last few, and the
    // run of the journal's current chunks; null when unknown (RelayCore::RunRecord).
    const RelayCore::RunRecord *runOf(std::int64_t clears) const { return m_core.runOf(clears); }
    const RelayCore::RunRecord *currentRun() const { return m_core.currentRun(); }

    // The door through which boards connect in (BoardListen), read-only, for the status.
    const BoardDoor &boardDoor() const { return m_door; }
    // The clients of the WebSocket door (WebSocketListen), which that door admits; it has no
    // listener of its own here.
    BoardDoor &webSocketClients() { return m_webDoor; }
    const BoardDoor &webSocketClients() const { return m_webDoor; }

    // Where a source of another kind than TCP (a serial line, a stream) tells what it is and
    // hands its bytes. A Stop ends the source there: it is told as absent.
    SourceSink &sourceSink() { return m_core; }

signals:
    // A failure to show; for Link and Replay the slot's link is closed already.
    void failed(const RelayFailure &failure);
    void serverStateChanged(bool running);
    void sourceStateChanged(bool connected);
    // The journal's chunk count and byte total after a burst of receives or a clear.
    void journalChanged(qint64 count, qint64 bytes);
    void linkStateChanged(int i, RelayEngine::LinkState state);
    // What the event log records, as it happens.
    void sourceAccepted(const QString &peer, bool replaced); // replaced: another was closed
    void sourceClosed();                                     // the source ended its stream
    void sourceRefused(const QString &peer);                 // a connection was turned away
    void journalFull(qint64 bytes);                          // the journal can take no more
    // The journal found no memory for the source's bytes and the source waits for the
    // scoreboards to free some; once per source.
    void sourceHeldBack();
    // Slot i starts connecting to address:port; relink: a try of the engine's own.
    void linkConnecting(int i, const QString &address, int port, bool relink);
    // Slot i is live, having been sent bytesReplayed of the journal in milliseconds, once its
    // board had opened in connectMilliseconds (a name's lookup and the connect).
    void linkEstablished(int i, qint64 bytesReplayed, qint64 milliseconds,
                         qint64 connectMilliseconds);
    // Slot i's live link died (errno code, and why in words when its board could tell: empty
    // otherwise); relinking: it is tried again.
    void linkDied(int i, int code, bool relinking, const QString &why = {});
    void linkUnlinked(int i); // UnlinkClient closed a wanted link
    // Slot i's link, draining since the Stop, was closed at its deadline with bytes unsent.
    void drainCut(int i);
    // Accepting the scoring system failed for want of descriptors (EMFILE or ENFILE), with no
    // candidate left to give one up: whoever holds descriptors that matter less should close
    // them. Emitted at each try; observers on other threads connect to it queued.
    void descriptorsExhausted();
    // A board connected in at peer through door (its name: "board", "WebSocket board"); it
    // went (why: its cut, or empty when it left); a connection there was turned away (why:
    // "not allowed", "full", "no descriptor to spare"...).
    void boardClientJoined(const QString &door, const QString &peer);
    void boardClientGone(const QString &door, const QString &peer, const QString &why);
    void boardClientRefused(const QString &door, const QString &peer, const QString &why);

protected:
    // The parts, for a program that looks inside the relay (the tests, the bench).
    RelayCore &core() { return m_core; }
    TcpSource &source() { return m_source; }
    SourceListener &listener() { return m_listener; }
    // Other periods or another clock, for a program that runs the relay in its own time (the
    // tests); set before what they time begins.
    void setTimes(const RelayTimes &times) { m_times = times; }

private:
    // Passes on what the parts tell.
    void ConnectParts();
    // Sets who may be the source, what the journal keeps and when a source may be replaced.
    void ApplyGuards(const RelayConfig &config);
    // Opens a listener at config.boardListen where it differs from the door's, into listener;
    // false, with error, when it cannot be opened.
    bool PrepareDoor(const RelayConfig &config, UniqueFd &listener, QString &error) const;
    // Links or unlinks each slot whose target differs from what it is linked to.
    void ApplyTargets(const std::vector<ScoreboardTarget> &targets);
    // Starts the server for a source of kind: clears the journal and, given a port, opens the
    // listener there, on address (SourceListener::CreateServerSocket). error holds the failure's
    // text, which is reported as well.
    bool OpenServer(SourceIdentity::Kind kind, std::optional<int> port, const QString &address,
                    QString &error);
    // Closes the listener, the source (of any kind) and the candidates, and retires every link.
    void CloseAllSockets();
    // The source is gone: a waiting candidate takes its place; a source that never sent a byte
    // is dropped quietly; otherwise the server stops and the operator is told.
    void OnSourceLost();
    void Report(RelayFailure::Kind kind, const QString &caption, const QString &text);

    RelayTimes m_times;        // what every part goes by
    RelayCore m_core;          // the journal and the scoreboard slots
    TcpSource m_source;        // the source connection, fed into m_core
    SourceListener m_listener; // the listener that hands m_source its connection
    BoardDoor m_door;          // boards that connect in, each a guest slot of m_core
    BoardDoor m_webDoor;       // the same, over WebSocket
    bool m_bRunning = false;   // the server is started
    SourceIdentity::Kind m_sourceKind = SourceIdentity::Kind::Tcp; // the source it takes
    bool m_bShutDown = false;                                      // Shutdown has run
    bool m_bListenAfterSource = false; // the source closing leaves the server listening
};
