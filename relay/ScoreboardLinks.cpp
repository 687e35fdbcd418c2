// The scoreboard links: connecting one, replaying the journal to it, and only then letting
// it join the live set, so that it gets every byte exactly once and in order.

#include "relay/CTresqualDlg.h"
#include "relay/SocketOps.h"
#include "ui/IpAddressEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// A chunk of the replay is tried again after "no buffer space", at most this often.
constexpr int kMaxNoBufferRetries = 10;
constexpr auto kNoBufferPause = std::chrono::milliseconds(100);
// A replay send that makes no progress for this long fails with ETIMEDOUT.
constexpr int kReplayStallTimeoutMs = 10000;
// The source is read once before each chunk whose 1-based number is a multiple of this.
constexpr std::int64_t kReceiveEveryChunks = 100;

// Shows the wait cursor for as long as it lives.
class WaitCursor
{
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};

// Sends the rest of a block on a link from offset on, advancing offset; fails with ETIMEDOUT
// when the peer takes nothing for kReplayStallTimeoutMs. 0 or errno.
int sendRest(int fd, const JournalChunk &chunk, std::size_t &offset)
{
    const auto length = static_cast<std::size_t>(chunk.size);
    while (offset < length) {
        const SocketOps::Transfer transfer =
            SocketOps::sendSome(fd, chunk.data + offset, length - offset, false);
        if (transfer.count >= 0) {
            offset += static_cast<std::size_t>(transfer.count);
            continue;
        }
        if (transfer.error != EAGAIN) {
            return transfer.error;
        }
        int error = 0;
        if (!SocketOps::waitWritable(fd, kReplayStallTimeoutMs, error)) {
            return error;
        }
    }
    return 0;
}

} // namespace

void CTresqualDlg::OnBnClickedConnect1()
{
    OnBnClickedConnect(0);
}
void CTresqualDlg::OnBnClickedConnect2()
{
    OnBnClickedConnect(1);
}
void CTresqualDlg::OnBnClickedConnect3()
{
    OnBnClickedConnect(2);
}
void CTresqualDlg::OnBnClickedConnect4()
{
    OnBnClickedConnect(3);
}
void CTresqualDlg::OnBnClickedConnect5()
{
    OnBnClickedConnect(4);
}

void CTresqualDlg::OnBnClickedConnect(int i)
{
    const bool linked = ConnectClient(i);
    m_ipClient[i]->setEnabled(!linked);
    m_editClientPort[i]->setEnabled(!linked);
}

bool CTresqualDlg::ConnectClient(int i)
{
    const bool ticked = m_chkConnect[i]->isChecked();
    if (!m_bRunning) {
        return ticked;
    }
    CloseClientLink(i);
    if (!ticked) {
        return false;
    }
    m_editClientStatus[i]->setText(QStringLiteral("Init"));
    m_editClientStatus[i]->repaint();

    QString error;
    QString caption;
    UniqueFd socket;
    if (!ConnectSocket(m_strClientAddress[i], m_nClientPort[i], socket, error)) {
        caption = QStringLiteral("Init client #%1").arg(i + 1);
    } else if (ReplayJournal(socket.get(), error)) {
        JoinClientLink(i, std::move(socket));
        return true;
    } else {
        socket.reset();
        caption = QStringLiteral("Send data to client #%1").arg(i + 1);
    }
    MessageBox(error, caption, QMessageBox::Warning);
    m_chkConnect[i]->setChecked(false);
    return false;
}

bool CTresqualDlg::ConnectSocket(QString address, int port, UniqueFd &socket, QString &error)
{
    UniqueFd candidate;
    if (const int code = SocketOps::createTcpSocket(candidate)) {
        error = QStringLiteral("Can't create socket!\r\nError = %1.").arg(code);
        return false;
    }
    in_addr parsed{};
    if (const int code = SocketOps::parseAddress(address.toStdString(), parsed)) {
        error = QStringLiteral("Wrang IP address!\r\nError = %1.").arg(code);
        return false;
    }
    if (const int code = SocketOps::connectTo(candidate.get(), parsed, port)) {
        error = QStringLiteral("Can't connect to specified IP & port!\r\nError = %1.").arg(code);
        return false;
    }
    socket = std::move(candidate);
    return true;
}

bool CTresqualDlg::ReplayJournal(int socket, QString &error)
{
    const WaitCursor waitCursor;
    std::int64_t sent = 0;
    std::int64_t bytes = 0;
    int retries = 0;
    std::int64_t k = 1;
    std::size_t offset = 0; // bytes of the current chunk already sent, kept across retries
    // Each chunk's next is read only after the chunk was sent, so that chunks that the
    // receives below append are reached by this walk too.
    const JournalChunk *chunk = m_pJournalHead;
    while (chunk) {
        if (k % kReceiveEveryChunks == 0) {
            ReceiveAndForward();
        }
        const int code = sendRest(socket, *chunk, offset);
        if (code == 0) {
            ++sent;
            bytes += chunk->size;
            ++k;
            retries = 0;
            offset = 0;
            chunk = chunk->next;
            continue;
        }
        if (code == ENOBUFS && retries < kMaxNoBufferRetries) {
            ++retries;
            std::this_thread::sleep_for(kNoBufferPause);
            continue;
        }
        error = QStringLiteral("Can't send data!\r\nError = %1.\r\n\r\nAlready sent %2 packets / "
                               "%3 bytes.\r\nRest %4 packets / %5 bytes.")
                    .arg(code)
                    .arg(sent)
                    .arg(bytes)
                    .arg(m_nJournalCount - sent)
                    .arg(m_nJournalBytes - bytes);
        return false;
    }
    return true;
}
