// The About box's template: its controls and their places in dialog units.

#include "ui/AboutBox.h"

#include "ui/DialogUnits.h"

#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {

constexpr int kTemplateWidth = 170;
constexpr int kTemplateHeight = 62;
constexpr int kIconSize = 32; // pixels, the icon's only image

} // namespace

AboutBox::AboutBox(QWidget *owner, const QIcon &icon)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("aboutBox"));
    setWindowTitle(QStringLiteral("About Tresqual"));
    // The same font as the main window (a window does not inherit its owner's font).
    if (owner) {
        setFont(owner->font());
    }
    const DialogUnits units(font());

    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("aboutIcon"));
    picture->setPixmap(icon.pixmap(kIconSize));
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setAccessibleName(QStringLiteral("Tresqual"));
    picture->setGeometry(units.toPixels(14, 14, 21, 20));

    auto *text = new QLabel(QStringLiteral("Tresqual, Version 1.0"), this);
    text->setObjectName(QStringLiteral("aboutText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text->setGeometry(units.toPixels(42, 14, 114, 8));

    auto *ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("aboutOk"));
    ok->setDefault(true);
    ok->setGeometry(units.toPixels(113, 41, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(units.toPixels(kTemplateWidth, kTemplateHeight));
}
