#pragma once

#include <QMetaType>
#include <QString>

// A failure that the operator must know of, as the engine reports it: a ready-to-show text
// under a caption, with the kind of icon to show it with.
struct RelayFailure
{
    enum class Kind {
        Server,            // Start could not open the listener
        SourceLost,        // the source closed its connection and the server stopped
        Accept,            // a connection to the listener could not be accepted
        Link,              // a scoreboard could not be connected
        Replay,            // the journal could not be sent to a scoreboard being linked
        JournalIncomplete, // the journal stopped keeping the beginning; the stream goes on
        MissedBeginning,   // a scoreboard was linked with the live stream only (slot)
    };
    enum class Icon { Error, Warning };

    Kind kind = Kind::Server;
    QString caption;
    QString text;
    Icon icon = Icon::Warning;
    int slot = -1; // the scoreboard concerned (Link, Replay, MissedBeginning); -1 otherwise
    // The engine tries the link again by itself (Link, Replay): the slot stays wanted, and
    // the failure is one to record rather than one for the operator to answer.
    bool willRetry = false;
};

Q_DECLARE_METATYPE(RelayFailure)
