#include "app/CTresqualApp.h"

#include "app/ProfileStore.h"
#include "relay/CTresqualDlg.h"

CTresqualApp::CTresqualApp(const QString &applicationName)
    : m_applicationName(applicationName)
{}

bool CTresqualApp::InitInstance()
{
    const ProfileStore profile(m_applicationName);
    RelaySettings settings = profile.load();

    CTresqualDlg dialog(settings.m_nServerPort, settings.m_strClientAddress.data(),
                        settings.m_nClientPort.data());
    dialog.DoModal();

    settings.m_nServerPort = dialog.m_nServerPort;
    for (int i = 0; i < kClientCount; ++i) {
        const auto slot = static_cast<std::size_t>(i);
        settings.m_strClientAddress[slot] = dialog.m_strClientAddress[i];
        settings.m_nClientPort[slot] = dialog.m_nClientPort[i];
    }
    profile.save(settings);
    return false;
}
