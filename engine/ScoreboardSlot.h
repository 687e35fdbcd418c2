#pragma once

#include "boards/BoardKind.h"
#include "boards/BoardLink.h"
#include "boards/BoardTarget.h"
#include "boards/HostLookup.h"
#include "engine/EngineTimer.h"
#include "engine/RelayFailure.h"
#include "engine/RelayFigures.h"
#include "engine/RelayTimes.h"
#include "journal/PacketJournal.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <vector>

// One scoreboard slot and the whole life of its links, whatever kind of board it links
// (BoardLink, BoardKinds): it opens a board towards its target without waiting, replays the
// journal to a board that replays from its own place and then sends the live stream, gives a
// link up that opens too slowly or whose board takes nothing, tries a failed link again as its
// relink mode says, and at a Stop drains a live link of a board that drains until the board has
// what was received before. Its state is one value (State), decided here alone from what its
// board reports, that moves only along the transitions it allows; its figures go with it. Runs
// on the engine's thread and reports through its signals.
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

    // Links the slot to target, a board of the kind its address names (BoardKinds). Any earlier
    // link of the slot is closed first. A failure is reported.
    void link(const BoardTarget &target);
    // Links the slot to the board at address and port, driven as its kind's defaults say.
    void link(const QString &address, int port);
    // Makes a board for target, a child of parent, with what the slot lends it.
    using BoardMaker = std::function<BoardLink *(const BoardServices &services, QObject *parent)>;
    // Links the slot to the board that make gives (a board that connected in, whose connection
    // is made already), at target. Any earlier link of the slot is closed first.
    void adopt(const BoardTarget &target, const BoardMaker &make);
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
    // How far its board has come in the journal (JournalCursor::position()); 0 without one.
    std::int64_t position() const { return m_board ? m_board->position() : 0; }
    // The board's own socket; -1 without one.
    int linkDescriptor() const { return m_board ? m_board->descriptor() : -1; }
    // The target of the latest attempt (empty before the first).
    const BoardTarget &target() const { return m_target; }
    const QString &address() const { return m_target.address; }
    int port() const { return m_target.port; }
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
    // connectMilliseconds: how long the board took to open (a name's lookup and the connect),
    // before the replay.
    void established(qint64 bytesReplayed, qint64 milliseconds, qint64 connectMilliseconds);
    // The live link died (errno code, and why in words when the board could tell: empty
    // otherwise); relinking: it is tried again.
    void died(int code, bool relinking, const QString &why);
    // unlink() closed a wanted link.
    void unlinked();
    // A drain was closed at its deadline with bytes unsent.
    void drainCut();
    // Bytes went out: the engine samples the rates while they move.
    void bytesMoved();

private:
    // A live link closed with the server, kept until its board has taken what was received
    // before the Stop, or stalls, or its deadline passes.
    struct Drain
    {
        BoardLink *board;                       // a child, deleted later
        RelayTimes::Clock::time_point deadline; // closed then, whatever it still holds
    };
    using DrainIterator = std::list<Drain>::iterator;

    // Connected: replaying or live.
    bool hasConnection() const { return m_state == State::Replaying || m_state == State::Live; }
    // Starts an attempt at the recorded target with a new board: make's, or its kind's.
    void startConnecting(const BoardMaker &make = {});
    // The board takes bytes: it is handed its cursor and replayed to, or goes live at once.
    void onOpened();
    // The board failed to open (errno code, the text to show).
    void onOpenFailed(int code, const QString &text);
    // The open board can take nothing more (errno code, its own words or empty).
    void onBroke(int code, const QString &why);
    // A link that begins its replay is told when the journal has lost the run's beginning.
    void warnIfBeginningMissed();
    // Has caught up with the journal, having been sent bytesReplayed of it: goes live. False
    // when the move was refused.
    bool becomeLive(std::int64_t bytesReplayed);
    // How much of the past the board is sent when it links: its row's, or its kind's default.
    ReplayPolicy replayPolicy() const;
    // Notes in the figures how old the byte that the board is to be sent next is.
    void noteBehind();
    // Adds what the board has taken, read and counted since it was last counted to the figures,
    // and how far behind it is.
    void countBoard();
    // Sends what waits: the journal while replaying, the stream once live.
    void ReplayJournal();
    // A send failed with errno code (why: the board's words for it, if any): a live link
    // dies, one still replaying fails.
    void failSending(int code, const QString &why = {});
    // Closes the link after a failure and reports it (errno code, text); tries again if the
    // relink mode wants it.
    void fail(RelayFailure::Kind kind, int code, const QString &text);
    // The live link died with errno code, why in words when the board could tell.
    void die(int code, const QString &why);
    // Closes the link after a failure and schedules the next try if wanted: the slot is then
    // Waiting, otherwise Down. True when a try is scheduled.
    bool closeAfterFailure();
    void closeLink();
    // Notes a failure in the figures.
    void noteFailure(int code, const QString &text);

    // The drain's board has room or took bytes: sent the rest of its run, closed in order
    // once it has it all.
    void onDrainProgress(DrainIterator drain);
    void endDrain(DrainIterator drain);

    // Checks the connect deadline, the stall clock and the drains, and tries sends again; runs
    // while the slot has something to watch.
    void supervise();
    void ensureSupervised();

    const int m_index;
    const PacketJournal &m_journal;
    const RelayTimes &m_times;

    State m_state = State::Unused;
    BoardLink *m_board = nullptr; // the current attempt's board; a child, deleted later
    // Lent to each board: one lookup across the slot's tries (BoardServices).
    HostLookup m_lookup;
    std::int64_t m_takenCounted = 0;     // of what m_board took, in the figures
    std::int64_t m_receivedCounted = 0;  // of what its board sent, in the figures
    std::int64_t m_datagramsCounted = 0; // of the datagrams it sent, in the figures
    std::int64_t m_droppedCounted = 0;   // of those it dropped, in the figures
    std::list<Drain> m_drains;

    Relink m_relink = Relink::Never;
    BoardTarget m_target;   // the target of the latest attempt
    bool m_wasLive = false; // a link to this target has been live since it was asked for
    bool m_isTry = false;   // the current attempt is the slot's own try
    RelayTimes::Clock::time_point m_attemptStarted;
    RelayTimes::Clock::time_point m_openedAt; // when the attempt's board opened: the replay began
    EngineTimer m_relinkTimer;                // single-shot: the next try
    EngineTimer m_supervisor;                 // runs supervise()

    ScoreboardFigures m_figures;
};
