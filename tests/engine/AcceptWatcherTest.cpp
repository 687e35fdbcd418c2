// The accept watcher on its own: a thread that posts to its receiver once per waiting
// connection, and that its owner ends in one place.

#include "engine/AcceptWatcher.h"
#include "net/SocketOps.h"
#include "support/Loopback.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

namespace {

// Counts the accept messages that reach it, as the listener would take them.
class MessageCounter : public QObject
{
public:
    int messages = 0;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == AcceptWatcher::WM_SOURCE_ACCEPT) {
            ++messages;
            return true;
        }
        return QObject::event(event);
    }
};

// One message per waiting connection, the next only once the event is armed again; the
// watcher's owner ends it while it waits, without a connection to wake it.
TEST(AcceptWatcherTest, PostsOncePerWaitingConnectionUntilItsOwnerEndsIt)
{
    MessageCounter receiver;
    const UniqueFd listener = loopback::listenOn();
    ASSERT_EQ(SocketOps::makeNonBlocking(listener.get()), 0);
    const int port = loopback::localPort(listener.get());
    {
        AcceptWatcher watcher(receiver);
        QString error;
        ASSERT_TRUE(watcher.start(error)) << error.toStdString();
        ASSERT_EQ(watcher.event().associate(listener.get()), 0);

        const UniqueFd first = loopback::connectTo(port);
        const UniqueFd second = loopback::connectTo(port);
        ASSERT_TRUE(waitFor([&] { return receiver.messages == 1; }));
        UniqueFd accepted;
        ASSERT_EQ(SocketOps::acceptConnection(listener.get(), accepted), 0);
        ASSERT_EQ(watcher.event().rearm(listener.get()), 0);
        ASSERT_TRUE(waitFor([&] { return receiver.messages == 2; }))
            << "the second connection waited while the first was accepted";
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.messages, 2) << "one message per armed wait, none after the end";
}

} // namespace
