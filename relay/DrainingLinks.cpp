#include "relay/DrainingLinks.h"

#include "relay/SocketOps.h"

namespace {

// What a scoreboard may have sent (nothing of it is used) is dropped before its link closes,
// so that the close ends the connection in order and the bytes still on their way arrive.
constexpr std::size_t kMaxDiscardBytes = 4u * 1024 * 1024;

void closeInOrder(ScoreboardLink &link)
{
    SocketOps::discardReceived(link.fd(), kMaxDiscardBytes);
    link.close();
}

} // namespace

DrainingLinks::~DrainingLinks()
{
    clear();
}

void DrainingLinks::adopt(ScoreboardLink link)
{
    if (!link.hasBacklog()) {
        closeInOrder(link);
        return;
    }
    m_entries.push_back(Entry{std::move(link), SocketWatch()});
    const auto entry = std::prev(m_entries.end());
    entry->writable = SocketWatch(entry->link.fd(), QSocketNotifier::Write, this,
                                  [this, entry] { flush(entry); });
}

void DrainingLinks::clear()
{
    while (!m_entries.empty()) {
        drop(m_entries.begin());
    }
}

void DrainingLinks::flush(std::list<Entry>::iterator entry)
{
    if (entry->link.flush() == ScoreboardLink::State::Dead) {
        drop(entry);
    } else if (!entry->link.hasBacklog()) {
        entry->writable.release(); // lets go of the descriptor before it is closed
        closeInOrder(entry->link);
        drop(entry);
    }
}

void DrainingLinks::drop(std::list<Entry>::iterator entry)
{
    entry->writable.release();
    m_entries.erase(entry);
}
