// An IPv4 address entry of four number fields. A field takes up to three
// digits within its range (0 to 255 unless narrowed); '.' or a full field
// moves on to the next one, Backspace in an empty field goes back.
#pragma once

#include <QWidget>

#include <array>

class QLineEdit;

class CIpAddressCtrl : public QWidget {
    Q_OBJECT
public:
    explicit CIpAddressCtrl(QWidget* parent = nullptr);

    // True while every field is empty.
    bool IsBlank() const;
    // The four numbers; an empty field counts as 0.
    std::array<int, 4> GetAddress() const;
    // "%d.%d.%d.%d" of GetAddress().
    QString AddressText() const;
    void ClearAddress();
    // Narrows the numbers one field accepts.
    void SetFieldRange(int field, int low, int high);

    QLineEdit* Field(int index) const { return m_fields[static_cast<size_t>(index)]; }

signals:
    void AddressChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int IndexOf(QObject* field) const;
    void OnFieldEdited(int index);

    std::array<QLineEdit*, 4> m_fields{};
};
