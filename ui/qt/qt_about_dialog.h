#pragma once
// The about box, template 100: the application icon, the program's name and version, the
// maker's notice, and a line of text given by the installer dialog (control 1009).
#include <QDialog>

class QLabel;

class CQtAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CQtAboutDialog(const QString& text, QWidget* parent = nullptr);

    // Control 1009, the line given to the constructor.
    QLabel* TextControl() const { return m_pText; }

private:
    QLabel* m_pText = nullptr;
};
