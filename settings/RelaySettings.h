#pragma once

#include "settings/SettingsSchema.h"

#include <QString>

#include <array>

// The operator's settings: the port the source connects to, each scoreboard's address and
// port, who may be the source, how much the journal keeps and when a source may be replaced.
// Nothing here checks a value.
struct RelaySettings
{
    static constexpr int kDefaultPort = int(settingKey(SettingId::Port4ZOLT).defaultNumber());
    static constexpr int kDefaultJournalLimitMiB =
        int(settingKey(SettingId::JournalLimitMiB).defaultNumber());
    static constexpr int kDefaultSourceTakeoverSeconds =
        int(settingKey(SettingId::SourceTakeoverSeconds).defaultNumber());

    int m_nServerPort = kDefaultPort; // TCP port of the listener
    // Scoreboard i's address as the file holds it: a dotted quad for a row the window shows,
    // kept as written for one it cannot (a serial line, UDP, a host name, IPv6).
    std::array<QString, 5> m_strClientAddress;
    std::array<int, 5> m_nClientPort{kDefaultPort, kDefaultPort, kDefaultPort, kDefaultPort,
                                     kDefaultPort}; // scoreboard i's TCP port
    QString m_strSourceAllow; // addresses and prefixes that may be the source; empty: anyone
    int m_nJournalLimitMiB = kDefaultJournalLimitMiB; // what the journal keeps; 0: no limit
    // How long a streaming source must be silent before a newcomer from another address may
    // replace it, in seconds; 0: at once. Read, never written: the window does not change it.
    int m_nSourceTakeoverSeconds = kDefaultSourceTakeoverSeconds;
    // The window's: the source's close stops the server and says so in a box (true), or the
    // server goes on listening for the scoring system's next connection (false), as the
    // service always does. Read, never written.
    bool m_bStopWhenSourceCloses = true;
    // Where the status page is served ("address:port"); empty: nowhere. Read, never written.
    QString m_strStatusListen;
    // The Redis stream that the journal is appended to (a redis:// URL); empty: none. Read,
    // never written.
    QString m_strPublishTo;
    // The service's: a stream as the source. Read, never written, so that the window can say
    // that it does not take it.
    QString m_strSourceFrom;
    // TLS to Redis for a rediss:// PublishTo: the authorities' file (empty: the system's trust
    // store), the client's certificate and key files (empty: none), and the name the server's
    // certificate must carry (empty: the URL's host). Read, never written.
    QString m_strRedisCaFile;
    QString m_strRedisCertFile;
    QString m_strRedisKeyFile;
    QString m_strRedisServerName;
    // The folder that every run is recorded to; empty: none. With how many days its files are
    // kept (0: for ever) and how many MiB they may take (0: no limit). Read, never written.
    QString m_strRecordTo;
    int m_nRecordKeepDays = 0;
    int m_nRecordLimitMiB = 0;
};
