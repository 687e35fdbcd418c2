// The main window's template: every control with its text, identifier and place, in tab
// order. Places are in dialog units, so the window keeps its proportions at any font size.
// The frame can be resized, but nothing moves with it.

#include "ui/CTresqualDlg.h"
#include "ui/DialogUnits.h"
#include "ui/FieldGuard.h"
#include "ui/IpAddressEdit.h"
#include "ui/ResourceIds.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

// The icon is a Qt resource compiled into the static core library, where nothing refers to it:
// it is registered here, in a file that is always linked with the dialog, before main() runs
// and so before the dialog's constructor loads the icon. (Outside any namespace, as the macro
// requires.)
static int registerResources()
{
    Q_INIT_RESOURCE(tresqual);
    return 0;
}
[[maybe_unused]] static const int s_resourcesRegistered = registerResources();

namespace {

constexpr int kTemplateWidth = 277;
constexpr int kTemplateHeight = 164;
constexpr int kFirstRowY = 66;
constexpr int kRowPitch = 18;

void place(QWidget *control, const DialogUnits &units, int x, int y, int width, int height)
{
    control->setGeometry(units.toPixels(x, y, width, height));
}

void identify(QWidget *control, int id, const QString &objectName, const QString &accessibleName)
{
    control->setProperty(kControlIdProperty, id);
    control->setObjectName(objectName);
    control->setAccessibleName(accessibleName);
}

QLabel *addLabel(QWidget *parent, const QString &text, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// A field that holds digits only, as the number fields of the template do, whatever route
// its text comes by.
QLineEdit *addNumberField(QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), field));
    guardFieldText(field);
    return field;
}

} // namespace

void CTresqualDlg::CreateControls()
{
    setObjectName(QStringLiteral("mainDialog"));
    setWindowTitle(QStringLiteral("Tresqual"));
    // The program's main window: a taskbar entry, a minimise button but no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    const DialogUnits units(font());

    auto *serverGroup = new QGroupBox(QStringLiteral("Server (ZOLT)"), this);
    place(serverGroup, units, 7, 6, 263, 34);
    auto *portLabel = addLabel(this, QStringLiteral("Port:"), Qt::AlignRight);
    place(portLabel, units, 14, 22, 17, 8);

    auto *serverPort = addNumberField(this);
    identify(serverPort, IDC_SERVER_PORT, QStringLiteral("serverPort"),
             QStringLiteral("Server (ZOLT) Port"));
    portLabel->setBuddy(serverPort);
    place(serverPort, units, 33, 20, 40, 14);

    auto *startStop = new QPushButton(QStringLiteral("Start"), this);
    identify(startStop, IDC_START, QStringLiteral("startStop"), QString());
    place(startStop, units, 78, 14, 52, 21);

    // Two lines of plain text, "\r\n" between them, which the label shows as one line break.
    // Its accessible name is its text.
    auto *serverStatus = new QLabel(QStringLiteral("Stopped..."), this);
    serverStatus->setTextFormat(Qt::PlainText);
    serverStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Opaque, so that the new counts of every tick repaint the label alone and not the group
    // box behind it as well; the data that arrives meanwhile waits for that paint.
    serverStatus->setAutoFillBackground(true);
    identify(serverStatus, IDC_SERVER_STATUS, QStringLiteral("serverStatus"), QString());
    place(serverStatus, units, 132, 16, 136, 17);

    auto *clientGroup = new QGroupBox(QStringLiteral("Clients (Tablo)"), this);
    place(clientGroup, units, 7, 43, 263, 114);
    place(addLabel(this, QStringLiteral("IP Address"), Qt::AlignHCenter), units, 28, 55, 100, 8);
    place(addLabel(this, QStringLiteral("Port"), Qt::AlignHCenter), units, 130, 55, 40, 8);
    place(addLabel(this, QStringLiteral("Status"), Qt::AlignHCenter), units, 222, 55, 40, 8);

    for (int i = 0; i < kClientCount; ++i) {
        const int y = kFirstRowY + kRowPitch * i;
        const QString number = QString::number(i + 1);
        // Screen readers name each control after its row and its column's heading.
        const QString row = QStringLiteral("#%1 ").arg(number);
        auto *rowLabel = addLabel(this, QStringLiteral("#%1:").arg(number), Qt::AlignRight);
        place(rowLabel, units, 11, y + 2, 15, 8);

        auto *address = new IpAddressEdit(this);
        const QString addressName = row + QStringLiteral("IP Address");
        identify(address, IDC_IPADDRESS1 + i, QStringLiteral("clientAddress") + number,
                 addressName);
        address->setAccessibleNames(addressName);
        rowLabel->setBuddy(address);
        place(address, units, 28, y, 100, 15);

        auto *port = addNumberField(this);
        identify(port, IDC_CLIENT_PORT1 + i, QStringLiteral("clientPort") + number,
                 row + QStringLiteral("Port"));
        place(port, units, 130, y, 40, 14);

        auto *connect = new QCheckBox(QStringLiteral("Connect"), this);
        identify(connect, IDC_CONNECT1 + i, QStringLiteral("connect") + number,
                 row + QStringLiteral("Connect"));
        place(connect, units, 172, y + 2, 42, 10);

        auto *status = new QLineEdit(this);
        status->setReadOnly(true);
        identify(status, IDC_CLIENT_STATUS1 + i, QStringLiteral("clientStatus") + number,
                 row + QStringLiteral("Status"));
        place(status, units, 214, y, 49, 14);
    }

    resize(units.toPixels(kTemplateWidth, kTemplateHeight));
}
