#include "ui/qt/qt_message_box_look.h"

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>

int CaptionWidth(const QString& caption, const QFont& font)
{
    QFont title(font);
    title.setBold(true);
    const QFontMetrics metrics(title);
    // A title bar is about twice the text's height; the icon and each button take a square of it.
    const int bar = 2 * metrics.height();
    return metrics.horizontalAdvance(caption) + 4 * bar + 2 * metrics.averageCharWidth();
}

namespace {

QStyle::StandardPixmap StandardPixmapOf(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Critical: return QStyle::SP_MessageBoxCritical;
    case QMessageBox::Warning: return QStyle::SP_MessageBoxWarning;
    case QMessageBox::Information: return QStyle::SP_MessageBoxInformation;
    case QMessageBox::Question: return QStyle::SP_MessageBoxQuestion;
    case QMessageBox::NoIcon: break;
    }
    return QStyle::SP_CustomBase;
}

}  // namespace

void FitMessageBox(QMessageBox& box)
{
    // QMessageBox sizes itself from its layout: a spacer across the last row sets the least width.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle(), box.font()), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());

    // The icon label keeps icon() as set; only its picture is drawn anew at the screen's scale.
    const QStyle::StandardPixmap standard = StandardPixmapOf(box.icon());
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    if (standard == QStyle::SP_CustomBase || label == nullptr)
        return;
    QScreen* screen = box.screen() != nullptr ? box.screen() : QApplication::primaryScreen();
    const qreal ratio = screen != nullptr ? screen->devicePixelRatio() : box.devicePixelRatioF();
    const int size = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
    const QIcon icon = box.style()->standardIcon(standard, nullptr, &box);
    if (!icon.isNull())
        label->setPixmap(icon.pixmap(QSize(size, size), ratio));
}
