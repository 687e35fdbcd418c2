#include "standby/FollowerTransport.h"

#include "boards/SocketWatch.h"
#include "bridge/RedisTlsRefusal.h"

#include <QPointer>
#include <QSslSocket>

#include <algorithm>
#include <cerrno>

namespace {

// The connection as it is: the journal's slices go to the socket with no copy.
class PlainTransport final : public FollowerTransport
{
public:
    PlainTransport(UniqueFd connection, QObject *parent)
        : m_socket(std::move(connection))
    {
        // Each watch calls through a copy of the event: the owner may destroy this inside.
        m_readable = SocketWatch(m_socket.get(), QSocketNotifier::Read, parent,
                                 [this] { tell(m_events.readable); });
        m_writable = SocketWatch(
            m_socket.get(), QSocketNotifier::Write, parent, [this] { tell(m_events.writable); },
            false);
    }
    ~PlainTransport() override { close(); }

    bool isReady() const override { return true; }
    Transfer send(const iovec *slices, int count) override
    {
        return SocketOps::sendSlices(m_socket.get(), slices, count);
    }
    Transfer receive(char *bytes, std::size_t size) override
    {
        return SocketOps::receiveSome(m_socket.get(), bytes, size);
    }
    void watchWritable(bool watched) override { m_writable.setEnabled(watched); }
    void refuseWith(const std::string &last) override
    {
        if (m_socket.get() < 0) {
            return;
        }
        if (!last.empty()) {
            const iovec slice{const_cast<char *>(last.data()), last.size()};
            // One try: a standby that takes nothing learns it from the close.
            static_cast<void>(SocketOps::sendSlices(m_socket.get(), &slice, 1));
        }
        // What it sent is dropped first: a close with bytes unread would reset the connection
        // before the last bytes reached it.
        SocketOps::discardReceived(m_socket.get(), 4096);
        close();
    }
    void close() override
    {
        m_readable.release();
        m_writable.release();
        m_socket.reset();
    }

private:
    UniqueFd m_socket;
    SocketWatch m_readable; // the standby's bytes, or its close
    SocketWatch m_writable; // enabled while watched
};

// A TLS session on the connection, the relay its server (QSslSocket on the engine's loop).
class TlsTransport final : public FollowerTransport
{
public:
    TlsTransport(UniqueFd connection, const RedisTls &tls, QObject *parent)
        : m_tls(tls)
        , m_socket(new QSslSocket(parent))
    {
        QSslSocket &socket = *m_socket;
        socket.setSslConfiguration(tls.configuration());
        QObject::connect(&socket, &QSslSocket::encrypted, &socket, [this] {
            m_bReady = true;
            tell(m_events.ready);
        });
        QObject::connect(&socket, &QSslSocket::readyRead, &socket,
                         [this] { tell(m_events.readable); });
        QObject::connect(&socket, &QSslSocket::encryptedBytesWritten, &socket, [this] {
            if (m_bWatched && room() > 0) {
                tell(m_events.writable);
            }
        });
        QObject::connect(
            &socket, &QSslSocket::sslErrors, &socket, [this](const QList<QSslError> &errors) {
                m_refusal =
                    describeTlsRefusal(errors, m_tls, QString(), QStringLiteral("the standby"));
            });
        QObject::connect(&socket, &QSslSocket::disconnected, &socket, [this] { onClosed(); });
        QObject::connect(&socket, &QSslSocket::errorOccurred, &socket,
                         [this](QAbstractSocket::SocketError error) { onError(error); });
        // The socket owns the descriptor from here on, and closes it.
        if (!socket.setSocketDescriptor(connection.release())) {
            m_bClosed = true;
            return;
        }
        socket.startServerEncryption();
    }
    ~TlsTransport() override { close(); }

    bool isReady() const override { return m_bReady && !m_bClosed; }
    Transfer send(const iovec *slices, int count) override
    {
        if (m_bClosed || !m_socket) {
            return Transfer{-1, EPIPE};
        }
        std::size_t fits = room();
        std::size_t taken = 0;
        for (int i = 0; i < count && fits > 0; ++i) {
            const std::size_t part = std::min(fits, slices[i].iov_len);
            m_socket->write(static_cast<const char *>(slices[i].iov_base),
                            static_cast<qint64>(part));
            taken += part;
            fits -= part;
        }
        if (taken == 0) {
            return Transfer{-1, EAGAIN};
        }
        return Transfer{static_cast<ssize_t>(taken), 0};
    }
    Transfer receive(char *bytes, std::size_t size) override
    {
        if (!m_socket) {
            return Transfer{0, 0};
        }
        const qint64 got = m_socket->read(bytes, static_cast<qint64>(size));
        if (got > 0) {
            return Transfer{static_cast<ssize_t>(got), 0};
        }
        return m_bClosed ? Transfer{0, 0} : Transfer{-1, EAGAIN};
    }
    void watchWritable(bool watched) override { m_bWatched = watched; }
    void refuseWith(const std::string &last) override
    {
        if (m_socket && !last.empty() && m_bReady && !m_bClosed) {
            m_socket->write(last.data(), static_cast<qint64>(last.size()));
            m_socket->flush(); // one try, never waited for
        }
        close();
    }
    void close() override
    {
        if (!m_socket) {
            return;
        }
        QSslSocket *socket = m_socket;
        m_socket = nullptr;
        m_bClosed = true;
        socket->disconnect(); // no signal of it reaches this transport again
        socket->abort();
        // Later: this may run inside one of its signals.
        socket->deleteLater();
    }

private:
    // What a send may take now.
    std::size_t room() const
    {
        const qint64 pending = m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite();
        return pending >= static_cast<qint64>(kTlsPendingBytes)
                   ? 0
                   : kTlsPendingBytes - static_cast<std::size_t>(pending);
    }
    void onClosed()
    {
        m_bClosed = true;
        tell(m_events.readable);
    }
    void onError(QAbstractSocket::SocketError error)
    {
        if (error == QAbstractSocket::RemoteHostClosedError && m_bReady) {
            onClosed();
            return;
        }
        m_bClosed = true;
        // Closed during the handshake: gone before it greeted, as a plain one may be (a standby
        // that takes the address stops following at once; one that does not trust this
        // relay's certificate says so in its own log).
        const QString why = !m_refusal.isEmpty() ? m_refusal
                            : error == QAbstractSocket::RemoteHostClosedError
                                ? QString()
                                : QStringLiteral("TLS: %1").arg(m_socket->errorString());
        tell(m_events.failed, why);
    }

    RedisTls m_tls;                // whom the standby's certificate must be signed by
    QPointer<QSslSocket> m_socket; // the session, a child of the parent; null once closed
    QString m_refusal;             // why the standby's certificate was refused; empty: it was not
    bool m_bReady = false;         // the handshake is done
    bool m_bClosed = false;        // the standby closed, or the session failed
    bool m_bWatched = false;       // writable is to come
};

} // namespace

std::unique_ptr<FollowerTransport> FollowerTransport::plain(UniqueFd connection, QObject *parent)
{
    return std::make_unique<PlainTransport>(std::move(connection), parent);
}

std::unique_ptr<FollowerTransport> FollowerTransport::tls(UniqueFd connection, const RedisTls &tls,
                                                          QObject *parent)
{
    return std::make_unique<TlsTransport>(std::move(connection), tls, parent);
}
