#include "ui/IpAddressEdit.h"

#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>

IpAddressEdit::IpAddressEdit(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (std::size_t k = 0; k < m_fields.size(); ++k) {
        if (k > 0) {
            layout->addWidget(new QLabel(QStringLiteral("."), this));
        }
        auto *field = new QLineEdit(this);
        field->setValidator(new QIntValidator(0, 255, field));
        field->setAlignment(Qt::AlignCenter);
        m_fields[k] = field;
        layout->addWidget(field);
    }
}

void IpAddressEdit::setAddress(std::uint32_t value)
{
    for (std::size_t k = 0; k < m_fields.size(); ++k) {
        const auto shift = 24 - 8 * static_cast<int>(k);
        m_fields[k]->setText(QString::number((value >> shift) & 0xFFu));
    }
}

std::array<std::uint8_t, 4> IpAddressEdit::address() const
{
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t k = 0; k < m_fields.size(); ++k) {
        bytes[k] = static_cast<std::uint8_t>(m_fields[k]->text().toUInt() & 0xFFu);
    }
    return bytes;
}
