#pragma once

#include "sources/RunIdentity.h"
#include "sources/SourceIdentity.h"

#include <QString>

#include <cstddef>
#include <cstdint>

#include <sys/uio.h>

// What every kind of source feeds the relay through: a connection to the listener, a serial
// line and a stream in Redis alike. A source tells when it is there and what it is, when its
// bytes begin a new run, its bytes, and when it is lost or ends; the sink keeps the source's
// state and figures and holds it back when the journal has no memory for its bytes. A source
// never asks what the relay does with them. Engine thread only.
class SourceSink
{
public:
    virtual ~SourceSink() = default;

    // The source is there (a connection accepted, a line opened, a stream that answers): it is
    // connected from now on, its figures begin again.
    virtual void sourceConnected(const SourceIdentity &source) = 0;
    // Its next bytes begin a new run: the journal starts afresh.
    virtual void beginRun() = 0;
    // Its next bytes go on with another relay's run, which it follows, from offset bytes into
    // that run: the journal starts afresh, and the run keeps the identity that relay gave it.
    virtual void followRun(const RunIdentity &run, std::int64_t offset) = 0;
    // Keeps count bytes of the source and returns how many it kept. Fewer only with mayWait,
    // when memory runs out while a scoreboard still reads what came before: the source is then
    // held back, is to read no further, and offers the rest again a while later; once an offer
    // is kept whole it is read again. Without mayWait (a source that cannot be made to wait)
    // the journal's past goes instead. forward() sends them on.
    virtual std::size_t append(const char *data, std::size_t count, bool mayWait) = 0;
    // Where a source that receives into memory of its choosing (a socket) puts its next bytes,
    // so that they are kept where they land, without a copy: up to most bytes in up to
    // maxSlices slices, filled one after another. What the source has received there is kept by
    // keepReceived, which must come before anything else reaches the sink.
    struct ReceiveRoom
    {
        int slices = 0;    // slices filled; 0 when there is no room
        bool held = false; // no room, and the source is held back (only with mayWait)
    };
    // No room, with held, when memory runs out while a scoreboard still reads what came before
    // and the source may wait: it is then held back, receives nothing, and asks again a while
    // later; once its bytes are kept again it is read again. No room without held when even the
    // past could not make room: the source's bytes then go through append.
    virtual ReceiveRoom receiveRoom(iovec *slices, int maxSlices, std::size_t most,
                                    bool mayWait) = 0;
    // Keeps the first count bytes received into the room that receiveRoom gave last (count at
    // most its size); the rest of it is free again. forward() sends them on.
    virtual void keepReceived(std::size_t count) = 0;
    // Sends the scoreboards what the appends since the last call brought.
    virtual void forward() = 0;
    // The source cannot be read now, and why, on one line ready to show (a line that cannot be
    // opened or has failed, a Redis that does not answer). It is lost until it is connected
    // again.
    virtual void sourceFailed(const SourceIdentity &source, const QString &why) = 0;
    // The source has gone in the ordinary way (a connection closed, a source no longer wanted).
    virtual void sourceEnded() = 0;
};
