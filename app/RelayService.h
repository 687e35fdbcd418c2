#pragma once

#include "app/EventLog.h"
#include "app/ProfileStore.h"
#include "engine/RelayEngine.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

// The relay without a window, for a machine that nobody sits at: it reads a settings file,
// starts the server on its port at once and links every scoreboard whose address has four
// non-zero parts. Unlike the window it keeps listening when the source closes, tries every
// link that fails or dies again, and links as many scoreboards as the file lists (up to
// kSlotCount). What the window would show in a box goes to the log. Main thread only.
class RelayService : public QObject
{
    Q_OBJECT

public:
    static constexpr int kSlotCount = 64;

    // settings: the settings file to read.
    explicit RelayService(ProfileStore settings, QObject *parent = nullptr);

    // Reads the settings, starts the server and links the scoreboards. False, with a one-line
    // error, when the file cannot be read or the port cannot be listened on.
    bool start(QString &error);
    // Reads the settings again and applies what changed: a changed port restarts the server,
    // a scoreboard whose address or port changed is linked anew, the others stay as they are.
    // A file that cannot be read changes nothing.
    void reload();
    // Stops the server; the links send what they hold first (stopped() once they have).
    void stop();

    RelayEngine &engine() { return m_engine; }

signals:
    void stopped();
    // The server cannot go on (its new port cannot be listened on); error is one line.
    void failedToRun(const QString &error);

private:
    struct Target
    {
        QString address; // as stored
        int port = 0;
        bool wanted = false; // the address has four non-zero parts
        bool operator==(const Target &) const = default;
    };
    // Reads the file; false, with error, when it cannot be read.
    bool readSettings(int &serverPort, std::vector<Target> &targets, QString &error) const;
    // Links every wanted slot whose target differs from what it is linked to (all if force).
    void applyTargets(const std::vector<Target> &targets, bool force);
    // Emits stopped() once no link is draining.
    void checkDrained();

    ProfileStore m_settings;          // the settings file read at start and on reload
    RelayEngine m_engine{kSlotCount}; // the relay, with a slot for every scoreboard listed
    EventLog m_log{m_engine};         // writes what the engine does to the log
    int m_nServerPort = 0;            // the port the server listens on
    std::vector<Target> m_targets;    // what each slot was last set to
    QString m_startError;             // the last failure that Start reported
    QTimer m_drainWatch;              // after stop(): waits for the links to drain
};
