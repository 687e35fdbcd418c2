#include "status/StatusServer.h"

#include <sys/resource.h>
#include <unistd.h>

StatusServer::StatusServer(const RelayEngine &engine, QObject *parent)
    : QObject(parent)
    , m_engine(engine)
{
    m_thread.setObjectName(QStringLiteral("status endpoint"));
    m_publishTimer.setInterval(kPublishInterval);
    connect(&m_publishTimer, &QTimer::timeout, this, &StatusServer::publish);
}

StatusServer::~StatusServer()
{
    if (!m_listener) {
        return;
    }
    m_publishTimer.stop();
    // The listener and its connections are QObjects of the endpoint's thread: they are deleted
    // there, before it ends.
    QMetaObject::invokeMethod(
        m_listener, [listener = m_listener] { delete listener; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool StatusServer::parseAddress(const QString &text, QHostAddress &address, quint16 &port)
{
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon < 0) {
        return false;
    }
    bool ok = false;
    const int number = text.mid(colon + 1).toInt(&ok, 10);
    address = QHostAddress(text.left(colon));
    if (!ok || number < 1 || number > 65535 ||
        address.protocol() != QAbstractSocket::IPv4Protocol) {
        return false;
    }
    port = static_cast<quint16>(number);
    return true;
}

bool StatusServer::start(const QHostAddress &address, quint16 port, QString &error)
{
    if (m_listener) {
        error = QStringLiteral("the status endpoint is started already");
        return false;
    }
    m_listener = new StatusListener;
    m_listener->moveToThread(&m_thread);
    m_thread.start();
    publish();
    bool listening = false;
    QMetaObject::invokeMethod(
        m_listener,
        [&] {
            // The endpoint's thread yields the processor to the relay's when both want it. If
            // the system refuses, it merely runs at the same priority.
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kThreadNiceness);
            listening = m_listener->listen(address, port, error);
        },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        return false; // the destructor ends the thread
    }
    m_publishTimer.start();
    // /healthz follows the server at once, not at the next snapshot.
    connect(&m_engine, &RelayEngine::serverStateChanged, this, &StatusServer::publish);
    // Queued to the endpoint's thread, which owns the connections.
    connect(&m_engine, &RelayEngine::descriptorsExhausted, m_listener,
            &StatusListener::giveUpDescriptors);
    return true;
}

void StatusServer::publish()
{
    m_history.sample(m_engine.times().now(), m_engine);
    const std::optional<RecordingFigures> recording =
        m_recording ? m_recording() : std::optional<RecordingFigures>();
    m_listener->publish(std::make_shared<const StatusSnapshot>(
        StatusSnapshot::of(m_engine, m_bridges ? m_bridges() : std::vector<BridgeFigures>{},
                           m_history, recording ? &*recording : nullptr)));
}
