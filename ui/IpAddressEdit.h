#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class QLineEdit;

// An IPv4 address input of four fields of 0 to 255, leftmost field first.
class IpAddressEdit : public QWidget
{
    Q_OBJECT

public:
    explicit IpAddressEdit(QWidget *parent = nullptr);

    // Shows value with bits 24..31 in the leftmost field; every field shows a number, 0 too.
    void setAddress(std::uint32_t value);
    // The four field values, leftmost first; a blank field reads as 0.
    std::array<std::uint8_t, 4> address() const;

private:
    std::array<QLineEdit *, 4> m_fields{}; // owned by this widget through Qt's parent tree
};
