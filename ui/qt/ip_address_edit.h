#pragma once
// The IPv4 address control: four octet fields separated by dots, drawn as one edit box with the
// style's edit-box frame.
#include <QFrame>
#include <QLineEdit>

#include <array>
#include <cstdint>

class CIpAddressEdit : public QFrame {
    Q_OBJECT
public:
    explicit CIpAddressEdit(QWidget* parent = nullptr);

    // The address in host byte order (first octet most significant); a blank field counts as 0.
    std::uint32_t Address() const;
    // Fills all four fields.
    void SetAddress(std::uint32_t hostAddress);
    // True when every field is blank.
    bool IsBlank() const;
    // Clears all four fields.
    void Clear();
    // The octet field 0 to 3, for focus and tests.
    QLineEdit* Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int IndexOf(QObject* field) const;
    // The widget that Shift+Tab reaches from the control; null when there is none.
    QWidget* TabStopBefore() const;
    void OnTextEdited(int index);
    int FrameWidth() const;
    void UpdateMargins();

    std::array<QLineEdit*, 4> m_fields{};
};
