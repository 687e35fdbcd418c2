#pragma once

#include "relay/ScoreboardLink.h"
#include "relay/SocketWatch.h"

#include <QObject>

#include <list>

// Scoreboard links that were closed with the server while they still had bytes to send. Each
// is kept, outside any slot, until its scoreboard has taken those bytes or its connection
// fails, so that stopping the server loses none of what was received. Window thread only.
class DrainingLinks : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~DrainingLinks() override;

    // Takes over link; closes it at once if nothing is left to send.
    void adopt(ScoreboardLink link);
    // Closes every link that is still draining.
    void clear();
    bool isEmpty() const { return m_entries.empty(); }

private:
    struct Entry
    {
        ScoreboardLink link;  // the connection and what it has yet to take
        SocketWatch writable; // wakes flush() when the scoreboard can take more
    };

    void flush(std::list<Entry>::iterator entry);
    void drop(std::list<Entry>::iterator entry);

    std::list<Entry> m_entries; // a list, so that an entry stays put while others go
};
