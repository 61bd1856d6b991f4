/*
 * Builds the whole about box in its constructor, at a fixed size and with every child placed by
 * hand; the caller then only has to run it modally.
 */
#include "ui/qt/qt_about_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "ui/qt/qt_art.h"
#include "ui/qt/qt_dialog_support.h"

CQtAboutDialog::CQtAboutDialog(const QString& text, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    // Measured from the same font that is applied at the end, so the boxes computed here fit the
    // text finally drawn in them.
    const CDialogUnits du(DialogQFont());
    setObjectName(QStringLiteral("dialog100"));
    setWindowTitle(QStringLiteral("About Firmware Installer"));
    setFixedSize(du.X(239), du.Y(63));

    auto* icon = new QLabel(this);
    icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    // The position scales with the font, but the size stays at 32 pixels to match the pixmap.
    icon->setGeometry(QRect(QPoint(du.X(11), du.Y(17)), QSize(32, 32)));

    MakeStaticText(this, QStringLiteral("Vantor Firmware Installer Version 1.21"))
        ->setGeometry(du.Rect(38, 10, 154, 10));
    MakeStaticText(this, QStringLiteral("Copyright \u00A9 Vantor. All rights reserved."))
        ->setGeometry(du.Rect(38, 24, 172, 13));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setDefault(true);
    ok->setGeometry(du.Rect(192, 6, 42, 16));
    ok->setObjectName(QStringLiteral("control1"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    // The dialog font first, then the text of 1009 (the order of the about box's initialisation).
    m_pText = MakeStaticText(this, QString());
    m_pText->setGeometry(du.Rect(38, 42, 180, 10));
    m_pText->setObjectName(QStringLiteral("control1009"));
    ApplyDialogFontTo(*this);
    m_pText->setText(text);
}
