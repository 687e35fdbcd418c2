#pragma once

#include "bridge/StreamPublisher.h"
#include "bridge/StreamSource.h"
#include "engine/RelayEngine.h"
#include "engine/SerialSource.h"
#include "log/EventLog.h"
#include "recorder/RunRecorder.h"
#include "service/ServiceSettings.h"
#include "service/SettingsLoader.h"
#include "service/SystemdNotifier.h"
#include "settings/ProfileStore.h"
#include "standby/AddressWatch.h"
#include "standby/FollowSource.h"
#include "standby/FollowerServer.h"
#include "status/StatusServer.h"
#include "websocket/WebSocketDoor.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>

// The relay without a window, for a machine that nobody sits at: it reads and checks a
// settings file, starts the server on its port at once and links every scoreboard row with an
// address to link. Unlike the window it keeps listening when the source closes, tries every
// link that fails or dies again, and links as many scoreboards as the file lists (up to
// kSlotCount). What the window would show in a box goes to the log; systemd is told when it is
// ready, reloading and stopping, and how it fares. With PublishTo it appends the journal to a
// Redis stream; with SourceFrom it listens on no port and takes its source from a stream; with
// RecordTo it records every run to a file.
// Main thread only.
class RelayService : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSlotCount = 64;

    enum class StartResult {
        Started,     // the relay runs
        BadSettings, // the file has mistakes: each is a line of the errors
        Failed,      // the relay cannot run (its port cannot be listened on): one line
    };

    // settings: the settings file to read.
    explicit RelayService(ProfileStore settings, QObject *parent = nullptr);

    // Reads and checks the settings, starts the server and links the scoreboards; logs each
    // row that is not linked.
    StartResult start(QStringList &errors);
    // Reads the settings again, off this thread, and applies them whole, or nothing of them: a
    // file with mistakes, one that kept changing, one that would let any address be the source
    // without saying so (SourceAllow=*) where the relay runs with a list, or a port that cannot
    // be listened on leaves the relay as it was, and says why. Scoreboards whose address and
    // port are unchanged stay linked. Ends with one line of what changed. Reloads asked for
    // during a read make one more read after it.
    void reload();
    // Stops the server; the links send what they hold first (stopped() once they have).
    void stop();

    RelayEngine &engine() { return m_engine; }
    // Active: serves the boards; standby: follows FollowFrom.
    bool isActive() const { return m_bActive; }
    // The relay's part in a venue pair; none for a relay that neither serves nor follows
    // standbys.
    std::optional<PairFigures> pairFigures() const;
    // What the bridges to Redis are doing, publisher first.
    std::vector<BridgeFigures> bridgeFigures() const;

signals:
    void stopped();

private:
    // Applies settings read for a reload, then tells systemd that the reload has ended.
    void reloaded(const ServiceSettings &next);
    // reloaded()'s work: applies next, or says why not.
    void applyFile(const ServiceSettings &next);
    // Emits stopped() once no link is draining.
    void checkDrained();
    // Serves the status where settings say, or nowhere; one that cannot listen is logged and
    // the relay runs on.
    void serveStatus(const ServiceSettings &settings);
    // Applies settings to the engine: the listener's port, or the stream as the source.
    bool applyToEngine(const ServiceSettings &settings, QString &error);
    // Makes the bridges that settings name anew where they differ from the running ones.
    void applyBridges(const ServiceSettings &settings);
    // The venue's address arrived (the relay becomes the active one) or left (it fences and
    // follows).
    void onVenueAddress(bool held);
    void becomeActive(const QString &why);
    void becomeStandby(const QString &why);
    // Serves standbys where settings say, or nowhere; false, with why in error, and the port
    // served before kept, when it cannot listen there.
    bool applyFollowers(const ServiceSettings &settings, QString &error);
    // Opens the WebSocket door where settings say, anew when that or its TLS differs from the
    // running one; false, with error, when it cannot listen or read its certificate or key.
    bool applyWebSocket(const ServiceSettings &settings, QString &error);
    // Records where settings say, anew when that differs from where the relay records now.
    void applyRecording(const ServiceSettings &settings);

    ProfileStore m_file;                  // the settings file read at start
    SettingsLoader m_loader;              // reads the settings file for a reload
    RelayEngine m_engine{kSlotCount};     // the relay, with a slot for every scoreboard listed
    EventLog m_log{m_engine};             // writes what the engine does to the log
    SystemdNotifier m_notifier{m_engine}; // tells systemd readiness, reloads and a status
    ServiceSettings m_settings;           // what the relay runs with
    StatusServer m_status{m_engine};      // the status endpoint; listens where StatusListen says
    QTimer m_drainWatch;                  // after stop(): waits for the links to drain
    std::unique_ptr<StreamPublisher> m_publisher; // while PublishTo names a stream
    std::unique_ptr<StreamSource> m_streamSource; // while SourceFrom names a stream
    std::unique_ptr<SerialSource> m_serialSource; // while SourceFrom names a serial line
    std::unique_ptr<RunRecorder> m_recorder;      // while RecordTo names a folder
    std::unique_ptr<WebSocketDoor> m_webSocket;   // while WebSocketListen names a place
    FollowerServer m_followers{m_engine};         // listens where FollowerListen says
    std::unique_ptr<FollowSource> m_followSource; // while FollowFrom names an active relay
    std::unique_ptr<AddressWatch> m_venueWatch;   // while ActiveWhileHolding names an address
    bool m_bActive = true; // serves the boards: no FollowFrom, or it holds the venue's address
    std::int64_t m_failovers = 0; // times it became the active one after following
    QDateTime m_roleSince;        // when it took its role
};
