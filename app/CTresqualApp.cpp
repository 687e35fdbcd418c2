#include "app/CTresqualApp.h"

#include "app/TerminationSignals.h"
#include "bridge/StreamPublisher.h"
#include "log/EventLog.h"
#include "recorder/RunRecorder.h"
#include "settings/ProfileStore.h"
#include "status/StatusServer.h"
#include "ui/CTresqualDlg.h"

#include <QDir>

namespace {

// A publisher of the journal to the stream that PublishTo names, or null: none named, or a
// URL that cannot be used, which the log is told of.
std::unique_ptr<StreamPublisher> publisherFor(const RelaySettings &settings, RelayEngine &engine)
{
    if (!settings.m_strSourceFrom.isEmpty()) {
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("SourceFrom=%1: only tresqual-relayd takes its source "
                                        "from a stream; the window takes it on its port")
                             .arg(RedisUrl::maskedText(settings.m_strSourceFrom)));
    }
    if (settings.m_strPublishTo.isEmpty()) {
        return nullptr;
    }
    RedisUrl url;
    QString reason;
    if (!RedisUrl::parse(settings.m_strPublishTo, url, reason)) {
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("PublishTo=%1: %2; the journal is not published")
                             .arg(RedisUrl::maskedText(settings.m_strPublishTo), reason));
        return nullptr;
    }
    RedisTls tls;
    tls.caFile = settings.m_strRedisCaFile;
    tls.certFile = settings.m_strRedisCertFile;
    tls.keyFile = settings.m_strRedisKeyFile;
    tls.serverName = settings.m_strRedisServerName;
    if (url.tls) {
        // Never in clear instead: a file that cannot be used publishes nothing.
        if (const std::optional<RedisTls::Failure> failure = tls.load()) {
            EventLog::record(EventLog::Priority::Warning,
                             QStringLiteral("%1: %2; the journal is not published")
                                 .arg(failure->key, failure->reason));
            return nullptr;
        }
    }
    auto publisher = std::make_unique<StreamPublisher>(engine, url);
    QObject::connect(publisher.get(), &StreamPublisher::reported, &EventLog::report);
    publisher->connection().setTls(tls);
    publisher->start();
    return publisher;
}

// The recorder of every run, where the settings name a folder for it; none otherwise.
std::unique_ptr<RunRecorder> recorderFor(const RelaySettings &settings, RelayEngine &engine)
{
    if (settings.m_strRecordTo.isEmpty()) {
        return nullptr;
    }
    if (!QDir::isAbsolutePath(settings.m_strRecordTo)) {
        EventLog::record(EventLog::Priority::Warning,
                         QStringLiteral("RecordTo=%1: not an absolute path; nothing is recorded")
                             .arg(settings.m_strRecordTo));
        return nullptr;
    }
    auto recorder = std::make_unique<RunRecorder>(
        engine, RecordingSettings{settings.m_strRecordTo, settings.m_nRecordKeepDays,
                                  settings.m_nRecordLimitMiB});
    QObject::connect(recorder.get(), &RunRecorder::reported, &EventLog::report);
    recorder->start();
    return recorder;
}

} // namespace

CTresqualApp::CTresqualApp(const QString &applicationName)
    : m_applicationName(applicationName)
{}

bool CTresqualApp::InitInstance()
{
    // From here until the settings are stored, a termination signal closes the window, as its
    // close box does, instead of ending the process with the settings unwritten.
    TerminationSignals terminationSignals;
    const ProfileStore profile(m_applicationName);
    RelaySettings settings = profile.load();
    if (!profile.canRead()) {
        EventLog::settingsUnreadable(profile.filePath());
    }

    // The log observes the engine that the window observes, and outlives both.
    auto engine = std::make_unique<RelayEngine>();
    const EventLog eventLog(*engine);
    // The status page listens only where the settings ask for one.
    StatusServer status(*engine);
    if (!settings.m_strStatusListen.isEmpty()) {
        QHostAddress address;
        quint16 port = 0;
        QString error = QStringLiteral("not an IPv4 address and port such as 127.0.0.1:8470");
        if (!StatusServer::parseAddress(settings.m_strStatusListen, address, port) ||
            !status.start(address, port, error)) {
            EventLog::record(EventLog::Priority::Warning,
                             QStringLiteral("status page cannot listen on %1: %2")
                                 .arg(settings.m_strStatusListen, error));
        }
    }
    RelayEngine &relay = *engine;
    CTresqualDlg dialog(settings.m_nServerPort, settings.m_strClientAddress.data(),
                        settings.m_nClientPort.data(), std::move(engine));
    // The same engine as the service's publishes and records the same way; both go before the
    // window and its engine do.
    const std::unique_ptr<StreamPublisher> publisher = publisherFor(settings, relay);
    if (publisher) {
        status.setBridges(
            [&publisher] { return std::vector<BridgeFigures>{publisher->figures()}; });
    }
    const std::unique_ptr<RunRecorder> recorder = recorderFor(settings, relay);
    if (recorder) {
        status.setRecording([&recorder] { return std::optional(recorder->figures()); });
    }
    dialog.m_strSourceAllow = settings.m_strSourceAllow;
    dialog.m_nJournalLimitMiB = settings.m_nJournalLimitMiB;
    dialog.m_nSourceTakeoverSeconds = settings.m_nSourceTakeoverSeconds;
    dialog.m_bStopWhenSourceCloses = settings.m_bStopWhenSourceCloses;
    const auto saveDialogSettings = [&] {
        settings.m_nServerPort = dialog.m_nServerPort;
        for (int i = 0; i < kClientCount; ++i) {
            const auto slot = static_cast<std::size_t>(i);
            settings.m_strClientAddress[slot] = dialog.ClientAddressToStore(i);
            settings.m_nClientPort[slot] = dialog.m_nClientPort[i];
        }
        settings.m_strSourceAllow = dialog.m_strSourceAllow;
        if (!profile.canWrite()) {
            EventLog::settingsUnwritable(profile.filePath());
        }
        profile.save(settings);
    };
    // Also at each Start and each change of the sources allowed, so that what the operator
    // typed survives a lost display or a killed process in the middle of a match.
    QObject::connect(&dialog, &CTresqualDlg::settingsApplied, saveDialogSettings);
    terminationSignals.closeOnSignal(&dialog);
    dialog.DoModal();
    terminationSignals.closeOnSignal(nullptr);
    saveDialogSettings();
    return false;
}
