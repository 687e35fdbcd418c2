#pragma once

#include <QWidget>

#include <array>
#include <cstdint>

class IpAddressField;
class QLineEdit;

// An IPv4 address input as operators know it: four fields of 0 to 255 in one frame, leftmost
// field first. Typing '.' or a field's third digit moves on to the next field (a '.' typed
// right after a third digit has moved on is not taken twice); Backspace at the start of a
// field (an empty one, say) goes back to the end of the one before, and the arrow keys cross
// between fields. The whole control is one Tab stop. Pasting a dotted quad fills all four
// fields; anything else pasted goes into one field as typed text would, and no field ever
// takes a number above 255, whatever route its text comes by. Window thread only, as every
// widget.
class IpAddressEdit : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kFieldCount = 4;

    explicit IpAddressEdit(QWidget *parent = nullptr);

    // Shows value with bits 24..31 in the leftmost field; every field shows a number, 0 too.
    void setAddress(std::uint32_t value);
    // Shows no address: every field blank.
    void clear();
    // The four field values, leftmost first; a blank field reads as 0.
    std::array<std::uint8_t, 4> address() const;

    // Names the control for assistive technology, and each field after it: "<name>, field 2
    // of 4". Without a name the fields are "Field 1 of 4" and so on.
    void setAccessibleNames(const QString &name);

    // Field k, 0 (leftmost) to 3: what assistive technology and tests see of it.
    QLineEdit *field(int k) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class IpAddressField;

    // Where the cursor goes in a field that the keyboard moves to.
    enum class Entry { SelectAll, AtStart, AtEnd };

    void enterField(int k, Entry entry);
    // Fills all four fields if text is a dotted quad of numbers 0 to 255; false otherwise.
    bool pasteAddress(const QString &text);
    void layoutFields();
    // The width of the gap between two fields, where a dot is drawn.
    int dotWidth() const;
    // The gap after field k.
    QRect dotRect(int k) const;

    std::array<IpAddressField *, kFieldCount> m_fields{}; // owned through Qt's parent tree
    // The field just entered because the one before it filled up, until a key is typed in it
    // or it loses the focus; -1 for none. A '.' typed there is the one that the operator would
    // have typed after the full field, and is dropped.
    int m_fieldEnteredWhenFull = -1;
};
