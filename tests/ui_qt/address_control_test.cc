// The IPv4 address control as a user meets it: typing over a prefilled address, entering it by
// Tab, and its frame at the scales of a desktop (1x, 1.5x, 2x).
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QTest>

#include <cstdlib>

#include "qt_world.h"
#include "ui/qt/ip_address_edit.h"

namespace {

std::uint32_t Network(std::uint32_t host)
{
    return (host >> 24) | (host >> 8 & 0xFF00) | (host << 8 & 0xFF0000) | (host << 24);
}

// Types each character into whichever widget has the focus then, as a user's typing goes.
void TypeIntoFocus(QWidget& window, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        QWidget* focus = window.focusWidget();
        ASSERT_NE(focus, nullptr) << "nothing has the focus at '" << *p << "'";
        QTest::keyClick(focus, *p);
    }
}

class AddressTyping : public CQtWorld {
protected:
    // A RIP printer at `rip` is listed first and fills the control; the user picks "User Input".
    CIpAddressEdit* OpenOnUserInput(std::uint32_t rip)
    {
        UseBuild("Ethernet1");
        m_rip = {{"Vantor QX-70", rip, "Room 2"}};
        Open();
        m_pWindow->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_pWindow.get()));
        auto* address = Control<CIpAddressEdit>(IDC_IPADDRESS);
        EXPECT_EQ(address->Address(), rip);
        auto* combo = Control<QComboBox>(IDC_COMBO);
        combo->setCurrentIndex(1);
        emit combo->activated(1);
        EXPECT_TRUE(address->isEnabled());
        return address;
    }
};

struct STyping {
    std::uint32_t prefilled;
    const char* typed;
    std::uint32_t expected;
};

class AddressTypingOver : public AddressTyping, public testing::WithParamInterface<STyping> {};

TEST_P(AddressTypingOver, TypingReplacesThePrefilledAddress)
{
    const STyping& c = GetParam();
    CIpAddressEdit* address = OpenOnUserInput(c.prefilled);
    ASSERT_TRUE(address->Field(0)->hasFocus());
    EXPECT_EQ(address->Field(0)->selectedText(), address->Field(0)->text());
    TypeIntoFocus(*m_pWindow, c.typed);
    EXPECT_EQ(address->Address(), c.expected);
    // Next asks the typed host, no other.
    NextPort();
    QTest::mouseClick(m_pWindow->Control(IDC_OK), Qt::LeftButton);
    EXPECT_EQ(m_netAddresses, std::vector<std::uint32_t>{Network(c.expected)});
}

INSTANTIATE_TEST_SUITE_P(
    Typed, AddressTypingOver,
    testing::Values(STyping{Host(127, 0, 0, 200), "192.168.1.5", Host(192, 168, 1, 5)},  // was 127.168.1.5
                    STyping{Host(10, 0, 0, 200), "127.0.0.96", Host(127, 0, 0, 96)},     // was 101.27.0.96
                    STyping{Host(10, 0, 0, 200), "10.1.2.3", Host(10, 1, 2, 3)}));

TEST_F(AddressTyping, EnteringByTabSelectsTheFirstField)
{
    CIpAddressEdit* address = OpenOnUserInput(Host(127, 0, 0, 200));
    // Forth from the combo box, and back from Cancel.
    for (QWidget* from : {m_pWindow->Control(IDC_COMBO), m_pWindow->Control(IDC_CANCEL)}) {
        SCOPED_TRACE(from->objectName().toStdString());
        from->setFocus(Qt::OtherFocusReason);
        address->SetAddress(Host(127, 0, 0, 200));
        QTest::keyClick(from, from == m_pWindow->Control(IDC_COMBO) ? Qt::Key_Tab : Qt::Key_Backtab,
                        from == m_pWindow->Control(IDC_COMBO) ? Qt::NoModifier : Qt::ShiftModifier);
        ASSERT_TRUE(address->Field(0)->hasFocus());
        TypeIntoFocus(*m_pWindow, "192.168.1.5");
        EXPECT_EQ(address->Address(), Host(192, 168, 1, 5));
    }
}

// The control is one stop in the tab order both ways, from whichever field has the focus.
TEST_F(AddressTyping, TabAndShiftTabLeaveTheControlFromEveryField)
{
    CIpAddressEdit* address = OpenOnUserInput(Host(127, 0, 0, 200));
    QWidget* combo = m_pWindow->Control(IDC_COMBO);
    QWidget* cancel = m_pWindow->Control(IDC_CANCEL);
    ASSERT_TRUE(combo->isEnabled());
    for (int field = 0; field < 4; ++field) {
        for (bool backward : {false, true}) {
            SCOPED_TRACE(testing::Message() << "field " << field << (backward ? " Shift+Tab" : " Tab"));
            address->Field(field)->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(address->Field(field)->hasFocus());
            QTest::keyClick(address->Field(field), backward ? Qt::Key_Backtab : Qt::Key_Tab,
                            backward ? Qt::ShiftModifier : Qt::NoModifier);
            EXPECT_EQ(QApplication::focusWidget(), backward ? combo : cancel);
        }
    }
}

TEST_F(AddressTyping, AClickPlacesTheCaretAndKeepsTheText)
{
    CIpAddressEdit* address = OpenOnUserInput(Host(127, 0, 0, 200));
    QLineEdit* last = address->Field(3);
    QTest::mouseClick(last, Qt::LeftButton, Qt::NoModifier, QPoint(last->width() - 2, last->height() / 2));
    ASSERT_TRUE(last->hasFocus());
    EXPECT_FALSE(last->hasSelectedText());  // a click edits where it lands, as in any edit box
}

// Draws the control at a device pixel ratio, with its fields or without them.
QImage Render(QWidget& widget, qreal ratio, bool children)
{
    QPixmap pixmap(widget.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::magenta);
    QWidget::RenderFlags flags = QWidget::DrawWindowBackground;
    if (children)
        flags |= QWidget::DrawChildren;
    widget.render(&pixmap, QPoint(), QRegion(), flags);
    return pixmap.toImage();
}

// The frame is intact when the band along the four edges is as the style drew it without the
// fields on top: no field paints over it, at the top, the bottom, under the dots or at the right.
TEST(AddressFrame, StaysIntactAtEveryScale)
{
    for (const bool enabled : {true, false}) {
        CIpAddressEdit edit;
        edit.SetAddress(Host(192, 168, 100, 254));
        edit.setEnabled(enabled);
        // The size dialog 102 gives it: 96 by 12 dialog units of the dialog font.
        edit.resize(160, 20);
        edit.show();
        QApplication::processEvents();
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(testing::Message() << "ratio " << ratio << (enabled ? "" : ", disabled"));
            const QImage bare = Render(edit, ratio, false);
            const QImage full = Render(edit, ratio, true);
            ASSERT_EQ(bare.size(), full.size());
            const int band = static_cast<int>(2 * ratio);  // the frame's width, rounded up
            int differing = 0;
            int firstX = -1;
            int firstY = -1;
            for (int y = 0; y < full.height(); ++y) {
                for (int x = 0; x < full.width(); ++x) {
                    const bool inBand = x < band || y < band || x >= full.width() - band || y >= full.height() - band;
                    if (inBand && full.pixel(x, y) != bare.pixel(x, y) && differing++ == 0) {
                        firstX = x;
                        firstY = y;
                    }
                }
            }
            EXPECT_EQ(differing, 0) << "first at " << firstX << "," << firstY;
            // The style drew a frame at all: the band is not just the interior's colour.
            EXPECT_NE(bare.pixel(0, bare.height() / 2), bare.pixel(bare.width() / 2, bare.height() / 2));
            if (const char* dir = std::getenv("QX70_SCREENSHOT_DIR"); dir != nullptr && *dir != '\0' && enabled)
                full.save(
                    QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("address_control_%1x.png").arg(ratio)));
        }
    }
}

}  // namespace
