#pragma once

#include "engine/LinkTimes.h"
#include "engine/RelayConfig.h"
#include "engine/RelayFailure.h"
#include "engine/RelayFigures.h"
#include "engine/ScoreboardSlot.h"
#include "engine/SocketWatch.h"
#include "journal/PacketJournal.h"
#include "net/AcceptEvent.h"
#include "net/AddressAllowList.h"
#include "net/UniqueFd.h"

#include <QEvent>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <thread>
#include <vector>

// The scoreboards that the window shows.
constexpr int kClientCount = 5;

// A connection to the listener that waits, while a source streams, to show that it is the
// scoring system by sending something; a connection that stays silent never disturbs the
// source. One that has spoken but may not take over yet waits for the source to fall silent.
struct SourceCandidate
{
    UniqueFd socket;                              // the accepted connection
    SocketWatch readable;                         // wakes OnCandidateReadable until it speaks
    std::chrono::steady_clock::time_point expiry; // silent until then, it is closed
    bool spoke = false;                           // it has sent something and waits to take over
};

// The relay: the listener and its accept watcher, the source, the packet journal that it owns,
// and one ScoreboardSlot per scoreboard. It never blocks: the source is read as soon as its data
// arrives, and each slot connects and sends on its own, so that one scoreboard that does not
// answer or reads slowly holds up neither the others nor the thread. Commands are plain calls;
// what happens is told through signals, which an observer connects queued, so that nothing it
// does in answer (a message box) runs inside the engine.
//
// Threads: everything runs on the thread that owns the engine, except AcceptWatcherThread,
// which reads m_bStopWatcher and m_hAcceptEvent and posts WM_SOURCE_ACCEPT to the engine.
class RelayEngine : public QObject
{
    Q_OBJECT

public:
    using LinkState = ScoreboardSlot::LinkState;
    using Relink = ScoreboardSlot::Relink;

    // Posted by the accept watcher: the listening socket has a connection to accept.
    static constexpr QEvent::Type WM_SOURCE_ACCEPT = static_cast<QEvent::Type>(QEvent::User + 1);

    // slotCount: the number of scoreboard slots, 0 to slotCount - 1. journal: the journal to
    // keep the source's bytes in (tests give one whose allocations fail); a plain one if null.
    explicit RelayEngine(int slotCount = kClientCount, QObject *parent = nullptr,
                         std::unique_ptr<PacketJournal> journal = nullptr);
    ~RelayEngine() override;

    // Creates the accept event and starts its watcher; on failure fills error with a
    // ready-to-show text. Once, before the first Start.
    bool InitNetwork(QString &error);
    // Ends the watcher and closes every socket, draining links too; the journal is emptied.
    // Reports no failure; a running server is told as stopped. Runs once; the destructor runs
    // it if nobody did.
    void Shutdown();

    // Makes the relay run as config says, all of it or nothing. Who may be the source, what the
    // journal keeps and when a source may be taken over apply at once. A stopped server is
    // started on config.port (a failure is reported too, as Start's is); a running one that is
    // to move opens the new port before it closes the old, then closes the source, which was
    // connected to the old port (the journal stays for the next source). Each slot whose
    // target differs from what it is linked to is linked anew or unlinked, first to last.
    // False, with a one-line error and nothing changed, when the port cannot be listened on.
    bool Apply(const RelayConfig &config, QString &error);
    // Clears the journal and opens the listener on port (1 to 65535). False, with the
    // failure reported, when it cannot be opened.
    bool Start(int port);
    // Closes the listener and the source and ends every link: a live one first sends what was
    // received, one still connecting or replaying is cancelled. The journal is kept.
    void Stop();
    // Links slot i to address:port (while the server runs; otherwise nothing happens). Any
    // earlier link of the slot is closed first. A failure is reported for the slot.
    void ConnectClient(int i, const QString &address, int port);
    // Closes slot i's link, whatever its state; nothing is reported.
    void CloseClient(int i);

    bool isRunning() const { return m_bRunning; }
    bool isSourceConnected() const { return m_sockSource.isOpen(); }
    std::int64_t journalCount() const { return m_journal->count(); }
    std::int64_t journalBytes() const { return m_journal->bytes(); }
    // The journal, read-only, for a reader that keeps its own JournalCursor in it.
    const PacketJournal &journal() const { return *m_journal; }
    int slotCount() const { return static_cast<int>(m_slots.size()); }
    LinkState linkState(int i) const;
    // The port the listener is bound to; 0 while the server is stopped.
    int listeningPort() const;

    // Sets slot i's relink mode; it applies from the slot's next failure.
    void SetRelink(int i, Relink mode);
    // Closes slot i's link as CloseClient does, and tells it as unlinked if it was wanted.
    void UnlinkClient(int i);
    // Keeps the server listening when the source closes (the service), instead of stopping it
    // and reporting the loss (the window).
    void SetListenAfterSource(bool listen) { m_bListenAfterSource = listen; }
    // Slot i waits for its next try to link.
    bool isRelinkPending(int i) const;
    // The address and port that slot i was last asked to link to ("" and 0 before).
    QString linkAddress(int i) const;
    int linkPort(int i) const;
    // The source's address and port ("a.b.c.d:port"); empty without a source.
    QString sourcePeer() const;
    // Links closed with the server are still sending what was received before.
    bool hasDrainingLinks() const;

    // The times that the links go by, and their clock.
    const LinkTimes &linkTimes() const { return m_linkTimes; }
    void setLinkTimes(const LinkTimes &times) { m_linkTimes = times; }

    // What the relay has done, as of now (RelayFigures.h).
    const ScoreboardFigures &scoreboardFigures(int i) const { return slot(i).figures(); }
    const SourceFigures &sourceFigures() const { return m_sourceFigures; }
    // The journal's limit in bytes (0: none), and whether it still holds the whole run.
    std::int64_t journalLimitBytes() const { return m_journal->limit(); }
    bool isJournalComplete() const { return !m_journal->isIncomplete(); }
    // Connections that wait to show that they are the scoring system.
    int candidateCount() const { return static_cast<int>(m_candidates.size()); }
    // Connections turned away since the engine was made.
    std::int64_t sourcesRefused() const { return m_nSourcesRefused; }
    // The source is not read for now: bytes it sent wait for memory in the journal.
    bool isSourceHeld() const { return m_nHeldFrom < m_nHeldTo || m_bBridgedHeld; }
    // Times the source was held back for want of journal memory since the engine was made.
    std::int64_t sourceHolds() const { return m_nSourceHolds; }

    // A bridged source (BridgedSource.cpp): one whose bytes come from elsewhere than a
    // connection to the listener, such as a stream in Redis. Each burst of bytes ends with
    // journalChanged, after the scoreboards were sent it.
    // Runs the server without a listener, applying config as Apply does otherwise (its port
    // aside): the source's bytes come through AppendBridgedBytes only.
    void ApplyBridged(const RelayConfig &config);
    // A new source begins, as with a connection's first byte: the journal is cleared, live
    // links go on. peer names it in the source's figures.
    void BeginBridgedRun(const QString &peer);
    // The bridged source's bytes, chunked as receives are, into the journal and on to the links;
    // returns how many were kept. Fewer only with mayWait, when memory runs out while a
    // scoreboard still reads what came before: the rest is to be offered again once that
    // scoreboard has moved on, and the source is to read no further meanwhile. Without mayWait
    // the past goes instead, as for a source that cannot wait.
    std::size_t AppendBridgedBytes(const char *data, std::size_t size, bool mayWait);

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
    // Slot i is live, having been sent bytesReplayed of the journal in milliseconds.
    void linkEstablished(int i, qint64 bytesReplayed, qint64 milliseconds);
    // Slot i's live link died (errno code); relinking: it is tried again.
    void linkDied(int i, int code, bool relinking);
    void linkUnlinked(int i); // UnlinkClient closed a wanted link
    // Slot i's link, draining since the Stop, was closed at its deadline with bytes unsent.
    void drainCut(int i);
    // Accepting the scoring system failed for want of descriptors (EMFILE or ENFILE), with no
    // candidate left to give one up: whoever holds descriptors that matter less should close
    // them. Emitted at each try; observers on other threads connect to it queued.
    void descriptorsExhausted();

protected:
    ScoreboardSlot &slot(int i) { return *m_slots[static_cast<std::size_t>(i)]; }
    const ScoreboardSlot &slot(int i) const { return *m_slots[static_cast<std::size_t>(i)]; }
    // Makes the slots and passes on what they tell.
    void MakeSlots(int slotCount);

    bool event(QEvent *event) override;

    // Source listener and accept watcher.
    static void AcceptWatcherThread(RelayEngine *engine);
    bool CreateServerSocket(int port, QString &error);
    // A listening, non-blocking socket on port, tied to the accept event.
    bool OpenListener(int port, UniqueFd &listener, QString &error);
    // Start's work; error holds the failure's text, which is reported as well.
    bool OpenServer(int port, QString &error);
    // Moves the running server to port: the new listener is open before the old one closes.
    bool MoveServer(int port, QString &error);
    // Links or unlinks each slot whose target differs from what it is linked to.
    void ApplyTargets(const std::vector<ScoreboardTarget> &targets);
    // Sets who may be the source, what the journal keeps and when a source may be replaced.
    void ApplyGuards(const RelayConfig &config);
    long long OnSourceAccept(unsigned long long wParam, long long lParam);
    // After an accept: lets a further waiting connection signal the event again.
    void RearmAcceptEvent();
    void CloseAllSockets();
    // Makes connection the source; the journal is cleared once it sends its first byte, so
    // that a connection that closes silent changes nothing.
    void AdoptSource(UniqueFd connection);
    void CloseSource();
    // True when connection may not become the source: its address is not allowed, or it is one
    // of this relay's own links come back to it.
    bool IsRefusedSource(int connection) const;
    // Holds connection as a candidate; the oldest goes when there are too many.
    void AddCandidate(UniqueFd connection);
    // A candidate that speaks replaces the source when it may, or waits until it may; one that
    // closes goes quietly.
    void OnCandidateReadable(std::list<SourceCandidate>::iterator candidate);
    // A candidate that has spoken may replace the source now: there is none, or it has never
    // spoken, or the candidate comes from its address (the scoring system reconnecting), or it
    // has been silent for m_sourceTakeover.
    bool MayTakeOver(const SourceCandidate &candidate) const;
    // Candidate replaces the source; whatever the old source had sent goes out first.
    void TakeOverFrom(std::list<SourceCandidate>::iterator candidate);
    // The oldest candidate that has spoken takes over if it may; otherwise the check is
    // scheduled again for when it may. False when none took over.
    bool CheckTakeover();
    // Receives what the source has sent so far and sends it on.
    void ReceiveWaitingFromSource();
    void DropCandidate(std::list<SourceCandidate>::iterator candidate);
    // Closes the candidates that have stayed silent too long.
    void ExpireCandidates();

    // Receive pump and fan-out.
    // Receives what the source has sent, up to kReceivesPerBurst receives, then sends it on.
    void ReceiveAndForward();
    // One receive into the journal: the bytes it brought, 0 when nothing more is to come now
    // or the source is held.
    std::size_t ReceiveFromSource();
    // The journal becomes the source's: cleared at its first byte.
    void BeginSourceRun();
    // Keeps count bytes of the source in the journal, in chunks of at most kChunkBytes, and
    // counts them in its figures; returns how many it kept. When memory runs out even for a new
    // run while a scoreboard still reads an older one, mayWait stops it there (the rest waits
    // for that memory); otherwise the past goes (DropThePast) so that the chunk is kept.
    std::size_t KeepSourceBytes(const char *data, std::size_t count, bool mayWait);
    // Memory ran out even for a new run of the journal, and the source cannot wait for it or no
    // link reads: every link is sent what it can take, those that still
    // need an older run are cut as the limit cuts them, and drains end, so that the older runs
    // are freed.
    void DropThePast();
    // A link replays or is live: its reading frees the older runs of the journal.
    bool HasReadingLinks() const;
    // The source's bytes m_receiveBuffer[from, to) found no memory: the source is read no more
    // (its sender is held by the connection's flow control) until they are kept.
    void HoldSource(std::size_t from, std::size_t to);
    // Keeps the held bytes if memory has come back, and then reads the source again.
    void ResumeHeldSource();
    // Counts a hold of the source, and tells the first of its run.
    void NoteSourceHeld();
    // Tells the operator, once per source, that the journal stopped keeping everything.
    void ReportIncompleteJournal();
    // Sends every link what the latest receives brought.
    void ForwardToLinks();
    // The source is gone: a waiting candidate takes its place; a source that never sent a byte
    // is dropped quietly; otherwise the server stops and the operator is told.
    void OnSourceLost();

    void Report(RelayFailure::Kind kind, const QString &caption, const QString &text, int slot = -1,
                bool willRetry = false);

    // Takes each slot's bytes sent into its rate; runs once a second while bytes move.
    void SampleRates();
    // Starts the sampling of the rates, which stops once nothing has moved for a while.
    void EnsureRatesSampled();

    // The unit of the journal's limit as the settings give it.
    static constexpr std::int64_t kMebibyte = 1024 * 1024;

    std::unique_ptr<PacketJournal> m_journal; // every chunk since the source spoke first
    LinkTimes m_linkTimes;                    // what the slots' links go by
    // How long a candidate source may stay silent.
    std::chrono::milliseconds m_candidateTimeout{30000};

    UniqueFd m_sockListen;              // the listener while the server runs
    UniqueFd m_sockSource;              // the accepted source connection
    SocketWatch m_notifySourceReadable; // runs ReceiveAndForward while a source is connected
    std::unique_ptr<AcceptEvent> m_hAcceptEvent; // tied to m_sockListen; watched by the thread
    bool m_bRunning = false;                     // the server is started
    std::atomic<bool> m_bStopWatcher = false;    // the watcher thread is to end; set once
    QTimer m_acceptRetryTimer;             // tries a waiting connection again while accepting fails
    bool m_bAcceptFailureReported = false; // the operator has been told; reset by an accept
    bool m_bSourceHasSpoken = false;       // the source has sent at least one byte
    std::chrono::steady_clock::time_point m_sourceLastHeard; // its latest bytes, or its accept
    std::chrono::milliseconds m_sourceTakeover{5000}; // silence before another address takes over
    QTimer m_takeoverTimer; // runs CheckTakeover when a waiting candidate may take over
    // What one receive takes at most: a large receive is one system call where receives of a
    // chunk each would be many.
    std::vector<char> m_receiveBuffer = std::vector<char>(64 * 1024);
    std::list<SourceCandidate> m_candidates; // oldest first
    QTimer m_candidateTimer;                 // runs ExpireCandidates while candidates wait
    AddressAllowList m_sourceAllowList;      // who may become the source
    bool m_bIncompleteReported = false;      // told once per journal that went incomplete
    bool m_bHoldReported = false;            // told once per source that it was held back
    // The held bytes, m_receiveBuffer[m_nHeldFrom, m_nHeldTo); empty while the source is read.
    std::size_t m_nHeldFrom = 0;
    std::size_t m_nHeldTo = 0;
    std::int64_t m_nHeldClears = 0;  // the journal's clear count when they were held
    QTimer m_sourceHoldTimer;        // runs ResumeHeldSource while the source is held
    std::int64_t m_nSourceHolds = 0; // times the source was held
    bool m_bBridgedHeld = false;     // the bridged source's last bytes were not all kept

    std::vector<std::unique_ptr<ScoreboardSlot>> m_slots; // one per scoreboard

    std::thread m_watcherThread; // runs AcceptWatcherThread from InitNetwork to Shutdown
    bool m_bShutDown = false;    // Shutdown has run

    bool m_bListenAfterSource = false; // the source closing leaves the server listening

    SourceFigures m_sourceFigures;      // the source's, while one is connected
    std::int64_t m_nSourcesRefused = 0; // connections turned away
    QTimer m_rateTimer;                 // runs SampleRates
};
