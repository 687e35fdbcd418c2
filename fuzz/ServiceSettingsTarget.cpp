#include "boards/UdpOptions.h"
#include "fuzz/FuzzTargets.h"
#include "net/HostName.h"
#include "net/SocketOps.h"
#include "service/RelayService.h"
#include "service/ServiceSettings.h"
#include "settings/ProfileStore.h"
#include "settings/SettingsSnapshot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Writes bytes as the file at path, each time with a modification time of its own: QSettings
// reads a file again only when its size or that time differ from the copy it holds.
void writeFile(const QString &path, const QByteArray &bytes)
{
    static qint64 writes = 0;
    QFile file(path);
    fuzzCheck(file.open(QIODevice::WriteOnly | QIODevice::Truncate),
              "the settings file is not writable");
    file.write(bytes);
    file.setFileTime(QDateTime::fromMSecsSinceEpoch(++writes * 1000, Qt::UTC),
                     QFileDevice::FileModificationTime);
}

// The file's Redis URLs: each one's password, as its line writes it and as it reads, between
// the ':' and the '@' that bound it; and the masked form of each, which may show such a text in
// its key (a stream "i/::pw@x" beside a password "pw").
struct Secrets
{
    std::vector<QString> passwords;
    std::vector<QString> maskedForms;
};

Secrets secretsOf(const ProfileStore::Group &group)
{
    Secrets secrets;
    for (const ProfileStore::Entry &entry : group.values) {
        for (const QString &value : {entry.text, entry.written}) {
            RedisUrl url;
            QString reason;
            if (!RedisUrl::parse(value, url, reason)) {
                continue;
            }
            secrets.maskedForms.push_back(url.masked());
            if (url.password.isEmpty()) {
                continue;
            }
            const QString rest = value.trimmed().mid(QStringLiteral("redis://").size());
            const QString userInfo = rest.left(rest.left(rest.indexOf(u'/')).lastIndexOf(u'@'));
            secrets.passwords.push_back(u':' + userInfo.mid(userInfo.indexOf(u':') + 1) + u'@');
            secrets.passwords.push_back(u':' + url.password + u'@');
        }
    }
    // The longest first: a shorter one may stand inside a longer one, and taking it out first
    // would leave the rest of the longer one, key and all, to be taken for a password.
    std::sort(secrets.maskedForms.begin(), secrets.maskedForms.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return secrets;
}

void checkShowsNoPassword(const QString &line, const Secrets &secrets)
{
    QString rest = line;
    for (const QString &masked : secrets.maskedForms) {
        rest.remove(masked);
    }
    for (const QString &password : secrets.passwords) {
        fuzzCheck(!rest.contains(password), "a line about the settings shows a password");
    }
}

} // namespace

int fuzzServiceSettings(const std::uint8_t *data, std::size_t size)
{
    const ProfileStore file(QStringLiteral("tresqual-fuzz-service"));
    const QString path = file.filePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    writeFile(path, bytes);
    const SettingsSnapshot snapshot = SettingsSnapshot::read(path);
    fuzzCheck(snapshot.error.isEmpty() && snapshot.content == bytes,
              "the settings file is not read as written");
    const ProfileStore::Group group = ProfileStore::groupOf(path, snapshot);
    ServiceSettings settings = ServiceSettings::fromGroup(group, RelayService::kSlotCount);
    settings.locate(snapshot.content);

    const Secrets secrets = secretsOf(group);
    // At most fifty mistakes are named, and one line says how many more there are.
    fuzzCheck(settings.problems.size() <= 51, "more mistakes named than the most");
    for (const SettingsProblem &problem : settings.problems) {
        checkShowsNoPassword(problem.line(), secrets);
    }
    // A place is a line of the file; warnings are as few and as short as mistakes.
    const int lineCount = static_cast<int>(bytes.count('\n')) + 1;
    fuzzCheck(settings.warnings.size() <= 51, "more warnings than the most");
    for (const std::vector<SettingsProblem> *list : {&settings.problems, &settings.warnings}) {
        for (const SettingsProblem &problem : *list) {
            fuzzCheck(problem.lineNumber >= 0 && problem.lineNumber <= lineCount,
                      "a place beyond the file's lines");
            fuzzCheck(problem.line().size() < 1000, "a line about the settings is not short");
            checkShowsNoPassword(problem.line(), secrets);
        }
    }
    for (const QString &row : settings.skippedRows) {
        checkShowsNoPassword(row, secrets);
    }
    if (!settings.problems.empty()) {
        return 0;
    }

    // Settings without a mistake are settings the relay can use as they stand.
    const RelayConfig &config = settings.config;
    fuzzCheck(config.port >= 1 && config.port <= 65535, "a port out of bounds is taken");
    fuzzCheck(config.scoreboards.size() == static_cast<std::size_t>(RelayService::kSlotCount),
              "not one row for each scoreboard");
    for (const ScoreboardTarget &target : config.scoreboards) {
        const std::string written = target.address.toStdString();
        SocketAddress address;
        const bool literal = SocketAddress::parse(written, address);
        // A serial line: an absolute path, and no port. A UDP destination: an IPv4 address
        // that is a host's or a group's, and a port.
        if (written.starts_with("serial:")) {
            fuzzCheck(!target.link || (written.size() > 7 && written[7] == '/' &&
                                       written.find('\0') == std::string::npos),
                      "a serial scoreboard is linked at a path that is no device's");
            continue;
        }
        if (written.starts_with("udp:")) {
            SocketAddress destination;
            QString reason;
            const std::optional<UdpOptions> options = UdpOptions::parse(target.options, reason);
            fuzzCheck(!target.link ||
                          (target.port >= 1 && target.port <= 65535 &&
                           SocketAddress::parse(written.substr(4), destination) &&
                           destination.family() == AF_INET && !destination.isUnspecified() &&
                           !SocketOps::isBroadcastAddress(destination.ipv4()) && options &&
                           options->ttl >= 0 && options->ttl <= 255),
                      "a UDP scoreboard is linked at an address or port that cannot be one");
            continue;
        }
        fuzzCheck(!target.link || (target.port >= 1 && target.port <= 65535 &&
                                   (literal ? !address.isUnspecified() && !address.isMulticast() &&
                                                  !(address.family() == AF_INET &&
                                                    SocketOps::isBroadcastAddress(address.ipv4()))
                                            : isHostName(written))),
                  "a scoreboard is linked at an address or port that cannot be one");
    }
    SocketAddress listenOn;
    fuzzCheck(SocketAddress::parse(config.listenAddress.toStdString(), listenOn),
              "the server would listen on no address");
    fuzzCheck(!settings.publishTo || !settings.sourceFrom ||
                  !settings.publishTo->sameStream(*settings.sourceFrom),
              "the relay reads the stream that it writes");
    const QStringList described = settings.describe();
    fuzzCheck(!described.isEmpty(), "settings that are used are not described");
    for (const QString &line : described) {
        checkShowsNoPassword(line, secrets);
    }
    fuzzCheck(settings.changesSince(settings).isEmpty(), "settings differ from themselves");
    return 0;
}
