#pragma once

#include "boards/SerialLineSettings.h"
#include "bridge/RedisTls.h"
#include "bridge/RedisUrl.h"
#include "engine/RelayConfig.h"
#include "net/SocketAddress.h"
#include "recorder/RecordingSettings.h"
#include "settings/ProfileStore.h"
#include "settings/SettingsSchema.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

// One mistake in a settings file, or one warning: the key, its value as written, and why it
// cannot be used. An empty key stands for the file as a whole, or for what the reason names.
// The value may hold a password: only line() shows it, masked.
struct SettingsProblem
{
    QString key;
    QString value;
    QString reason;
    int lineNumber = 0; // the file's line that it stands on, from 1; 0: none

    // Where it is said among the others: at its line, or after every line when it has none.
    int order() const { return lineNumber > 0 ? lineNumber : std::numeric_limits<int>::max(); }

    // "key=value: reason", or the reason alone for the whole file; the value masked wherever it
    // may hold a password, and the key and the value cut short when long.
    QString line() const;
    // line() after where it stands, as compilers and "nginx -t" name a place: "path:12: ...",
    // or "path: ..." without a line; with a label ("warning"), "path:12: warning: ...".
    QString at(const QString &path, const QString &label = {}) const;
};

// The service's settings, read from its file once and checked whole. Every mistake in the
// file is named, so that the operator can mend them all at once; with any, config must not be
// used. Warnings name what is likely a slip but leaves the settings usable. Scoreboard rows
// are numbered 01 to slotCount. A row is linked when its address is a host name (looked up at
// each link attempt), or an IPv4 or IPv6 address other than the unspecified one (0.0.0.0, ::)
// and a broadcast or multicast address. The server listens on ListenAddress, every address of
// both families (::) unless it names one.
//
// The password of PublishTo's and SourceFrom's Redis is named in one place only: in the URL
// itself, or in the file that RedisPasswordFile names (for each URL that writes none), or in
// the systemd credential kPasswordCredential ($CREDENTIALS_DIRECTORY/redis-password, from the
// unit's LoadCredential=), which is taken when it exists and the settings name no password.
// A password named in two of them is a mistake.
//
// RedisCaFile, RedisCertFile, RedisKeyFile and RedisServerName serve the rediss:// URLs of both,
// and the follower link when all three files are named; read() reads their files, and names one
// that cannot be used as a mistake.
struct ServiceSettings
{
    static constexpr const char *kDefaultStatusListen =
        settingKey(SettingId::StatusListen).defaultValue;
    // Where the server listens unless ListenAddress says otherwise: every address, IPv4 and IPv6.
    static constexpr const char *kDefaultListenAddress =
        settingKey(SettingId::ListenAddress).defaultValue;
    // SourceAllow's value that lets any address be the source, said in so many words.
    static constexpr const char *kAnySource = "*";
    // The systemd credential that holds the Redis password, when the settings name none.
    static constexpr const char *kPasswordCredential = "redis-password";

    RelayConfig config;  // what the relay is to do
    QString sourceAllow; // the allowed sources as written; empty or kAnySource: anyone
    QString boardAllow;  // BoardAllow as written; empty: nobody, kAnySource: anyone
    // The WebSocket door (WebSocketListen, "ADDR:PORT"; empty: none), the Origins it lets ask
    // for the stream (empty: any), and its TLS certificate and key (both, or neither).
    QString webSocketListen;
    QStringList webSocketOrigins;
    QString webSocketCertFile;
    QString webSocketKeyFile;
    QString statusListen = kDefaultStatusListen; // where the status page is served; empty: not
    std::optional<RedisUrl> publishTo;           // the Redis stream that the journal is appended to
    std::optional<RedisUrl> sourceFrom; // the Redis stream that is the source; then no listener
    // SourceFrom=serial:DEVICE: the serial line that is the source, then no listener; empty: none.
    QString sourceDevice;
    SerialLineSettings sourceSerial; // SourceSerial: how that line is driven
    // SourceQuietSeconds: a silence on that line longer than this begins a new run; 0: never.
    std::chrono::seconds sourceQuiet{0};
    // FollowerListen: where standbys follow this relay ("ADDR:PORT"); empty: nowhere.
    QString followerListen;
    // FollowerAllow: the standbys that may follow; empty lets none. As written, and as read.
    QString followerAllowWritten;
    AddressAllowList followerAllow = AddressAllowList::nobody();
    // FollowFrom: the active relay's follower port that this standby follows ("HOST:PORT", as
    // written); empty: none. Then no listener, and no scoreboard linked.
    QString followFrom;
    QString followHost; // read from followFrom
    int followPort = 0;
    // ActiveWhileHolding: the venue's address, as written; empty: none. While this machine holds
    // it the relay is the active one and listens for the source on it; otherwise it follows
    // FollowFrom.
    QString activeWhileHolding;
    SocketAddress venueAddress;  // read from activeWhileHolding
    RecordingSettings recording; // RecordTo, RecordKeepDays, RecordLimitMiB
    QString passwordFile;        // RedisPasswordFile: the Redis password's file
    RedisTls redisTls; // RedisCaFile, RedisCertFile, RedisKeyFile, RedisServerName; read by read()
    // The follower link (FollowerListen, FollowFrom) is TLS with redisTls's files: all three
    // are named. Set by read().
    bool followerTls = false;
    QString passwordFrom; // where the password of a URL that writes none was read; empty: none
    std::vector<SettingsProblem> problems; // every mistake, by key
    std::vector<SettingsProblem> warnings; // what may be a slip but leaves the settings usable
    QStringList skippedRows; // each row in the file that is not linked, and why, one line each

    // Reads and checks the group "Settings" of file, and the Redis password's file or the
    // credential in credentialsDirectory ($CREDENTIALS_DIRECTORY; empty: none); each problem
    // and warning with its line.
    static ServiceSettings read(const ProfileStore &file, int slotCount,
                                const QString &credentialsDirectory);
    // read() with the credentials that systemd gave the process, if any.
    static ServiceSettings read(const ProfileStore &file, int slotCount);
    // Checks group, the group "Settings" as a file holds it: nothing but group is read.
    static ServiceSettings fromGroup(const ProfileStore::Group &group, int slotCount);
    // Gives each problem the line its key stands on in content, the file's text, and warns of
    // each key written more than once.
    void locate(const QByteArray &content);

    // What the relay would do, one line each: the port, each linked scoreboard, the guards.
    QStringList describe() const;
    // What differs from before, one short phrase each; empty when nothing does.
    QStringList changesSince(const ServiceSettings &before) const;
};
