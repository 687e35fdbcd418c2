#pragma once

#include "boards/SocketWatch.h"
#include "engine/AcceptWatcher.h"
#include "engine/EngineTimer.h"
#include "engine/RelayFailure.h"
#include "engine/RelayTimes.h"
#include "net/AddressAllowList.h"
#include "net/DescriptorReserve.h"
#include "net/UniqueFd.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <list>
#include <memory>

class RelayCore;
class TcpSource;

// A connection to the listener that waits, while a source streams, to show that it is the
// scoring system by sending something; a connection that stays silent never disturbs the
// source. One that has spoken but may not take over yet waits for the source to fall silent.
struct SourceCandidate
{
    UniqueFd socket;                        // the accepted connection
    SocketWatch readable;                   // wakes OnCandidateReadable until it speaks
    RelayTimes::Clock::time_point expiry;   // silent until then, it is closed
    bool spoke = false;                     // it has sent something and waits to take over
    DescriptorReserve::OutsiderShare share; // its descriptor, counted among strangers'
};

// The listening socket and who becomes the source through it: the accept watcher posts
// WM_SOURCE_ACCEPT here for each waiting connection, and OnSourceAccept accepts it (giving up a
// candidate's descriptor, and trying again a while later, when descriptors run short), turns
// away addresses that are not allowed and the relay's own links, and hands the first connection
// to the TcpSource; later ones wait as candidates, and one that speaks takes the source's place
// when it may.
//
// Threads: everything runs on the thread that owns the listener; the watcher's thread only
// posts to it.
class SourceListener : public QObject
{
    Q_OBJECT

public:
    // source, core and times outlive the listener.
    SourceListener(TcpSource &source, const RelayCore &core, const RelayTimes &times,
                   QObject *parent = nullptr);
    ~SourceListener() override;

    // Creates the accept event and starts its watcher; on failure fills error with a
    // ready-to-show text. Once, before the first listener is opened.
    bool startWatcher(QString &error);
    // Ends the watcher for good (it is joined before this returns) and closes every socket;
    // accept messages still queued then do nothing.
    void shutdown();
    bool isWatching() const { return m_watcher != nullptr; }

    // Opens the listener on port (1 to 65535) of address, tied to the accept event; false, with
    // the failure's text in error, when it cannot be opened. address: empty for every IPv4
    // address; :: for every address, IPv4 and IPv6, on one socket (every IPv4 address on a
    // system without IPv6); or one address of this host, IPv4 or IPv6.
    bool CreateServerSocket(int port, QString &error, const QString &address = {});
    // Moves the listener to port of address: the new one is open before the old one closes, and
    // the connections made to the old one (the source's, the candidates') close with it.
    bool MoveServer(int port, QString &error, const QString &address = {});
    // Closes the listening socket alone; a connection still waiting there goes with it.
    void stopListening();
    // Closes the listener, the source and the candidates.
    void closeAll();

    // Sets who may become the source, and how long a streaming source must have been silent
    // before a newcomer from another address may take its place.
    void setGuards(const AddressAllowList &allow, std::chrono::milliseconds takeover);

    // Accepts a waiting connection: 1 when it became the source, 0 otherwise.
    long long OnSourceAccept(unsigned long long wParam, long long lParam);
    // The oldest candidate that has spoken takes over if it may; otherwise the check is
    // scheduled again for when it may. False when none took over.
    bool CheckTakeover();

    bool isListening() const { return m_sockListen.isOpen(); }
    // The listening socket's descriptor; -1 while it is closed.
    int listenDescriptor() const { return m_sockListen.get(); }
    // The port the listener is bound to; 0 while it is closed.
    int listeningPort() const;
    // The address it was asked to listen on, as CreateServerSocket took it.
    const QString &listenAddress() const { return m_listenAddress; }
    // Connections that wait to show that they are the scoring system.
    int candidateCount() const { return static_cast<int>(m_candidates.size()); }
    // Connections turned away since the listener was made.
    std::int64_t sourcesRefused() const { return m_nSourcesRefused; }

signals:
    // An accept failed (Kind::Accept); told once until an accept succeeds again.
    void failed(const RelayFailure &failure);
    void sourceAccepted(const QString &peer, bool replaced); // replaced: another was closed
    void sourceClosed();                     // the source went with a takeover or a port move
    void sourceRefused(const QString &peer); // a connection was turned away
    // Accepting failed for want of descriptors, with no candidate left to give one up.
    void descriptorsExhausted();

protected:
    bool event(QEvent *event) override;

private:
    // A listening, non-blocking socket on port of address, tied to the accept event.
    bool OpenListener(const QString &address, int port, UniqueFd &listener, QString &error);
    // After an accept: lets a further waiting connection signal the event again.
    void RearmAcceptEvent();
    // Makes connection the source.
    void AdoptSource(UniqueFd connection);
    // True when connection may not become the source: its address is not allowed, or it is one
    // of this relay's own links come back to it.
    bool IsRefusedSource(int connection) const;
    // Closes connection at once, counted and told as turned away.
    void Refuse(UniqueFd &connection);
    // Holds connection as a candidate; the oldest goes when there are too many. A connection
    // that would take a descriptor kept for the relay's own needs is refused instead, unless
    // it comes with the share of one that gave its descriptor up for it.
    void AddCandidate(UniqueFd connection, DescriptorReserve::OutsiderShare share = {});
    // A candidate that speaks replaces the source when it may, or waits until it may; one that
    // closes goes quietly.
    void OnCandidateReadable(std::list<SourceCandidate>::iterator candidate);
    // A candidate that has spoken may replace the source now: there is none, or it has never
    // spoken, or the candidate comes from its address (the scoring system reconnecting), or it
    // has been silent for m_sourceTakeover.
    bool MayTakeOver(const SourceCandidate &candidate) const;
    // Candidate replaces the source; whatever the old source had sent goes out first.
    void TakeOverFrom(std::list<SourceCandidate>::iterator candidate);
    void DropCandidate(std::list<SourceCandidate>::iterator candidate);
    void DropAllCandidates();
    // Closes the candidates that have stayed silent too long.
    void ExpireCandidates();

    TcpSource &m_source;                      // takes the accepted source connection
    const RelayCore &m_core;                  // whose links must never become the source
    const RelayTimes &m_times;                // its clock and its periods
    std::unique_ptr<AcceptWatcher> m_watcher; // from startWatcher to shutdown
    bool m_bShutDown = false;                 // shutdown has run
    UniqueFd m_sockListen;                    // the listener while the server runs
    QString m_listenAddress;                  // where it listens (CreateServerSocket)
    EngineTimer m_acceptRetryTimer;        // tries a waiting connection again while accepting fails
    bool m_bAcceptFailureReported = false; // the operator has been told; reset by an accept
    AddressAllowList m_sourceAllowList;    // who may become the source
    std::chrono::milliseconds m_sourceTakeover{5000}; // silence before another address takes over
    std::list<SourceCandidate> m_candidates;          // oldest first
    EngineTimer m_candidateTimer;                     // runs ExpireCandidates while candidates wait
    EngineTimer m_takeoverTimer;        // runs CheckTakeover when a waiting candidate may take over
    std::int64_t m_nSourcesRefused = 0; // connections turned away
};
