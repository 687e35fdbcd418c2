#pragma once

#include "bridge/RedisUrl.h"
#include "engine/RelayConfig.h"
#include "settings/ProfileStore.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One mistake in a settings file: the key, its value as written, and why it cannot be used.
// An empty key stands for the file as a whole. The value may hold a password: only line()
// shows it, masked.
struct SettingsProblem
{
    QString key;
    QString value;
    QString reason;

    // "key=value: reason", or the reason alone for the whole file; the value masked wherever it
    // may hold a password, and the key and the value cut short when long.
    QString line() const;
};

// The service's settings, read from its file once and checked whole. Every mistake in the
// file is named, so that the operator can mend them all at once; with any, config must not be
// used. Scoreboard rows are numbered 01 to slotCount. A row is linked when its address is a
// dotted-quad IPv4 address other than 0.0.0.0 and a broadcast address.
struct ServiceSettings
{
    static constexpr const char *kDefaultStatusListen = "127.0.0.1:8470";
    // SourceAllow's value that lets any address be the source, said in so many words.
    static constexpr const char *kAnySource = "*";

    RelayConfig config;  // what the relay is to do
    QString sourceAllow; // the allowed sources as written; empty or kAnySource: anyone
    QString statusListen = kDefaultStatusListen; // where the status page is served; empty: not
    std::optional<RedisUrl> publishTo;           // the Redis stream that the journal is appended to
    std::optional<RedisUrl> sourceFrom;    // the Redis stream that is the source; then no listener
    std::vector<SettingsProblem> problems; // every mistake, by key
    QStringList skippedRows; // each row in the file that is not linked, and why, one line each

    // Reads and checks the group "Settings" of file.
    static ServiceSettings read(const ProfileStore &file, int slotCount);
    // Checks group, the group "Settings" as a file holds it.
    static ServiceSettings fromGroup(const ProfileStore::Group &group, int slotCount);

    // What the relay would do, one line each: the port, each linked scoreboard, the guards.
    QStringList describe() const;
    // What differs from before, one short phrase each; empty when nothing does.
    QStringList changesSince(const ServiceSettings &before) const;
};
