// The installer window on Qt: the controls of dialog 102 in both languages, and the workflow
// driven through the real widgets (combo box, address control, steps, about box, tool tip).
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QGuiApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "qt_world.h"
#include "ui/qt/ip_address_edit.h"
#include "ui/alpha_bitmap.h"
#include "ui/qt/qt_about_dialog.h"
#include "ui/qt/qt_art.h"
#include "ui/qt/qt_dialog_support.h"

namespace {

const std::string kReplyOld = "MDL:QX-70;VER:1.50;STATUS:80000000;";
const std::string kReplyNew = "MDL:QX-70;VER:2.00;STATUS:80000000;";

QString Text(QWidget* widget)
{
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    return {};
}

std::uint32_t Network(std::uint32_t host)
{
    return (host >> 24) | (host >> 8 & 0xFF00) | (host << 8 & 0xFF0000) | (host << 24);
}

// A port that notes the thread each identification ran on.
class CThreadNotingPort : public CFakePort {
public:
    bool GetDeviceId(std::string& deviceId) override
    {
        m_threads.push_back(std::this_thread::get_id());
        return CFakePort::GetDeviceId(deviceId);
    }
    std::vector<std::thread::id> m_threads;
};

TEST(InstallerTemplate, ControlsTextsAndPlacesInBothLanguages)
{
    const struct {
        ELanguage language;
        const char* ok;
        const char* cancel;
        const char* back;
        int height, buttonY, comboY, addressY, addressHeight;
    } layouts[] = {
        {ELanguage::English, "OK", "Cancel", "&Back", 129, 107, 67, 84, 12},
        {ELanguage::Japanese, "インストール", "キャンセル", "戻る(&B)", 141, 120, 72, 93, 15},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.ok);
        CQtInstallerDialog window(layout.language);
        const CDialogUnits du(DialogQFont());
        EXPECT_EQ(window.windowTitle(), "Vantor Firmware Installer");
        EXPECT_EQ(window.size(), QSize(du.X(179), du.Y(layout.height)));
        EXPECT_EQ(Text(window.Control(IDC_OK)), QString::fromUtf8(layout.ok));
        EXPECT_EQ(Text(window.Control(IDC_CANCEL)), QString::fromUtf8(layout.cancel));
        EXPECT_EQ(Text(window.Control(IDC_BACK)), QString::fromUtf8(layout.back));
        EXPECT_TRUE(qobject_cast<QPushButton*>(window.Control(IDC_OK))->isDefault());
        ASSERT_EQ(window.Captions().size(), 3u);
        EXPECT_EQ(window.Captions()[0]->text(), "Model:");
        EXPECT_EQ(window.Captions()[1]->text(), "Version:");
        EXPECT_EQ(window.Captions()[2]->text(), "Port:");
        for (int id : {IDC_MODEL, IDC_VERSION, IDC_PORT})
            EXPECT_EQ(Text(window.Control(id)), "") << id;
        EXPECT_TRUE(qobject_cast<QComboBox*>(window.Control(IDC_COMBO)));
        EXPECT_TRUE(qobject_cast<CIpAddressEdit*>(window.Control(IDC_IPADDRESS)));
        EXPECT_TRUE(qobject_cast<QLabel*>(window.Control(IDC_HEADER)));
        EXPECT_FALSE(window.HasControl(1004));

        EXPECT_EQ(window.Control(IDC_OK)->geometry(), du.Rect(124, layout.buttonY, 46, 16));
        EXPECT_EQ(window.Control(IDC_CANCEL)->geometry(), du.Rect(24, layout.buttonY, 46, 16));
        EXPECT_EQ(window.Control(IDC_BACK)->geometry(), du.Rect(74, layout.buttonY, 46, 16));
        EXPECT_EQ(window.Control(IDC_COMBO)->y(), du.Y(layout.comboY));
        EXPECT_EQ(window.Control(IDC_COMBO)->width(), du.X(156));
        EXPECT_EQ(window.Control(IDC_IPADDRESS)->geometry(), du.Rect(12, layout.addressY, 96, layout.addressHeight));
        EXPECT_EQ(window.Control(IDC_MODEL)->geometry(), du.Rect(45, 30, 120, 10));
        EXPECT_EQ(window.Control(IDC_HEADER)->pos(), QPoint(du.X(6), du.Y(6)));
        EXPECT_EQ(window.Control(IDC_HEADER)->size(), QSize(144, 29));  // bitmap 137
    }
}

TEST(InstallerTemplate, TabOrderFollowsTheTemplate)
{
    CQtInstallerDialog window(ELanguage::English);
    auto* address = qobject_cast<CIpAddressEdit*>(window.Control(IDC_IPADDRESS));
    const std::vector<QWidget*> expected = {window.Control(IDC_OK), window.Control(IDC_COMBO), address->Field(0),
                                            window.Control(IDC_CANCEL), window.Control(IDC_BACK)};
    std::vector<QWidget*> chain;
    QWidget* widget = window.Control(IDC_OK);
    for (int i = 0; i < 20 && chain.size() < expected.size(); ++i, widget = widget->nextInFocusChain())
        if (widget->focusPolicy() & Qt::TabFocus)
            chain.push_back(widget);
    EXPECT_EQ(chain, expected);
}

// Types each character into whichever field has the focus then, as a user's typing goes.
void TypeInto(QWidget& edit, const char* text)
{
    for (const char* p = text; *p != '\0'; ++p) {
        QWidget* focus = edit.window()->focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, *p);
    }
}

TEST(InstallerTemplate, AddressControlReadsFourOctetsAndBlankAsZero)
{
    CIpAddressEdit edit;
    EXPECT_TRUE(edit.IsBlank());
    EXPECT_EQ(edit.Address(), 0u);
    edit.SetAddress(Host(192, 168, 0, 254));
    EXPECT_EQ(edit.Field(0)->text(), "192");
    EXPECT_EQ(edit.Field(3)->text(), "254");
    EXPECT_EQ(edit.Address(), Host(192, 168, 0, 254));
    edit.Field(2)->clear();  // a blank field counts as 0
    EXPECT_EQ(edit.Address(), Host(192, 168, 0, 254));
    edit.Clear();
    edit.show();
    edit.Field(0)->setFocus();
    TypeInto(edit, "10.0.999");  // "." moves on, 999 becomes 255
    EXPECT_EQ(edit.Field(0)->text(), "10");
    EXPECT_EQ(edit.Field(1)->text(), "0");
    EXPECT_EQ(edit.Field(2)->text(), "255");
    TypeInto(edit, "7x");  // letters are refused
    EXPECT_EQ(edit.Field(3)->text(), "7");
    EXPECT_EQ(edit.Address(), Host(10, 0, 255, 7));
}

class InstallerWindow : public CQtWorld {};

TEST_F(InstallerWindow, NetworkBuildListsSortedRipPrintersThenUserInput)
{
    UseBuild("Ethernet1");
    const std::string longNick(90, 'n');
    m_rip = {
        {"Vantor QX-70", Host(10, 0, 0, 8), "room 9"},
        {"Vantor QX-99", Host(10, 0, 0, 9), "not listed"},
        {"Vantor QX-70", Host(10, 0, 0, 7), "Room 2"},
        {"Vantor QX-70", Host(10, 0, 0, 6), longNick},
    };
    Open();
    auto* combo = Control<QComboBox>(IDC_COMBO);
    ASSERT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->itemText(0), QString::fromStdString(longNick + " [ Vantor QX-70 ] "));
    EXPECT_EQ(combo->itemText(1), "Room 2 [ Vantor QX-70 ] ");
    EXPECT_EQ(combo->itemText(2), "room 9 [ Vantor QX-70 ] ");
    EXPECT_EQ(combo->itemText(3), "User Input (Fill in IP address below)");
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_TRUE(combo->isEnabled());

    // The drop-down list is as wide as the widest entry.
    EXPECT_GE(combo->view()->minimumWidth(), QFontMetrics(combo->font()).horizontalAdvance(combo->itemText(0)));
    EXPECT_GE(combo->view()->minimumWidth(), combo->width());

    // The first entry's address, not editable.
    auto* address = Control<CIpAddressEdit>(IDC_IPADDRESS);
    EXPECT_EQ(address->Address(), Host(10, 0, 0, 6));
    EXPECT_FALSE(address->isEnabled());

    // The tool tip shows the selected entry, cut at 76 characters.
    ASSERT_TRUE(m_pWindow->ComboToolTip());
    EXPECT_EQ(*m_pWindow->ComboToolTip(), QString(76, 'n') + "...");
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), combo->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(combo, &help);
    EXPECT_TRUE(QToolTip::text().contains(QString(76, 'n') + "...")) << QToolTip::text().toStdString();
    EXPECT_FALSE(QToolTip::text().contains(QString(77, 'n')));

    // The user picks "User Input": the address control opens for typing, with the focus.
    combo->setCurrentIndex(3);
    emit combo->activated(3);
    EXPECT_TRUE(address->isEnabled());
    EXPECT_TRUE(address->Field(0)->hasFocus() || QApplication::focusWidget() == nullptr);
    EXPECT_EQ(*m_pWindow->ComboToolTip(), "User Input (Fill in IP address below)");
    // And back to a printer of the list: its address, closed again.
    combo->setCurrentIndex(1);
    emit combo->activated(1);
    EXPECT_EQ(address->Address(), Host(10, 0, 0, 7));
    EXPECT_FALSE(address->isEnabled());
}

TEST_F(InstallerWindow, NextIdentifiesOnAWorkerThreadAndShowsTheInstallStep)
{
    UseBuild("Ethernet1");
    m_rip = {{"Vantor QX-70", Host(10, 0, 0, 7), "Room 2"}};
    m_ports.push_back(std::make_unique<CThreadNotingPort>());
    auto* port = static_cast<CThreadNotingPort*>(m_ports.back().get());
    port->Reply(kReplyOld);
    auto log = port->Log();
    Open();
    EXPECT_EQ(Text(m_pWindow->Control(IDC_MODEL)), "Nimbleset Series");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_VERSION)), "From -.--  To 2.00");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_PORT)), "Ethernet");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_OK)), "&Next");
    EXPECT_FALSE(m_pWindow->Control(IDC_BACK)->isEnabled());
    SaveScreenshot(*m_pWindow, "dialog102_connection_step");

    QTest::mouseClick(m_pWindow->Control(IDC_OK), Qt::LeftButton);
    ASSERT_EQ(m_netAddresses, std::vector<std::uint32_t>{Network(Host(10, 0, 0, 7))});
    ASSERT_EQ(port->m_threads.size(), 1u);
    EXPECT_NE(port->m_threads[0], std::this_thread::get_id());
    EXPECT_TRUE(m_box.m_shown.empty());
    EXPECT_EQ(Text(m_pWindow->Control(IDC_MODEL)), "QX-70");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_VERSION)), "From 1.50  To 2.00");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_OK)), "Install");
    EXPECT_TRUE(m_pWindow->Control(IDC_BACK)->isEnabled());
    EXPECT_FALSE(m_pWindow->Control(IDC_COMBO)->isEnabled());
    EXPECT_FALSE(m_pWindow->Control(IDC_IPADDRESS)->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the busy cursor is gone again
    SaveScreenshot(*m_pWindow, "dialog102_install_step");

    QTest::mouseClick(m_pWindow->Control(IDC_BACK), Qt::LeftButton);
    EXPECT_EQ(log->Count("Close"), 1) << log->Dump();
    EXPECT_EQ(Text(m_pWindow->Control(IDC_MODEL)), "Nimbleset Series");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_VERSION)), "From -.--  To 2.00");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_OK)), "&Next");
    EXPECT_FALSE(m_pDlg->Result());
}

TEST_F(InstallerWindow, JapaneseTextsComeFromTheJapaneseTable)
{
    UseBuild("Ethernet1");
    Open(ELanguage::Japanese);
    EXPECT_EQ(Text(m_pWindow->Control(IDC_OK)), "次へ(&N)");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_CANCEL)), "キャンセル");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_BACK)), "戻る(&B)");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_MODEL)), "Nimbleset Series");
    EXPECT_EQ(Control<QComboBox>(IDC_COMBO)->itemText(0), "ユーザー入力");
    EXPECT_EQ(m_pWindow->Captions()[0]->text(), "Model:");
    ASSERT_NE(m_pWindow->AboutAction(), nullptr);
    EXPECT_EQ(m_pWindow->AboutAction()->text(), "バージョン情報(&A)...");
    SaveScreenshot(*m_pWindow, "dialog102_japanese");
}

TEST_F(InstallerWindow, UsbBuildOffersAutomaticDetectionWithoutAddress)
{
    UseBuild("DLL_USB");
    Open();
    auto* combo = Control<QComboBox>(IDC_COMBO);
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "Automatic Detection");
    EXPECT_FALSE(combo->isEnabled());
    EXPECT_FALSE(m_pWindow->Control(IDC_IPADDRESS)->isVisible());
    EXPECT_EQ(Text(m_pWindow->Control(IDC_PORT)), "USB");
}

TEST_F(InstallerWindow, HeaderIsBlendedOverTheButtonFace)
{
    Open();
    const QImage header = Control<QLabel>(IDC_HEADER)->pixmap().toImage();
    ASSERT_EQ(header.size(), QSize(144, 29));
    const QColor face = m_pWindow->palette().color(QPalette::Button);
    EXPECT_EQ(header.pixelColor(0, 0), face);                // transparent corner
    EXPECT_EQ(header.pixelColor(143, 28), face);             // faded end of the ribbon
    EXPECT_EQ(header.pixelColor(10, 5), QColor(Qt::white));  // the opaque sheet, top left: rows not flipped
}

// Pictures for the screen's scale: at 2x the header is composed from sources drawn with twice
// the pixels and the animation frames come from 96-pixel pictures, so nothing is stretched. The
// suite runs this once more at QT_SCALE_FACTOR=2 (ui_qt.scale2).
TEST_F(InstallerWindow, PicturesAtTheScreensScale)
{
    Open();
    const int scale = ArtScaleFor(qApp->devicePixelRatio());
    const QPixmap header = Control<QLabel>(IDC_HEADER)->pixmap();
    EXPECT_EQ(header.devicePixelRatio(), scale);
    EXPECT_EQ(header.size(), QSize(144 * scale, 29 * scale));
    EXPECT_EQ(Control<QLabel>(IDC_HEADER)->size(), QSize(144, 29));
    SaveScreenshot(*m_pWindow, scale == 2 ? "dialog102_at_2x" : "dialog102_at_1x");

    // The 2x sources are a drawing of their own, not the 1x pixels doubled: some 2 by 2 block
    // (on the ribbon's rounded end and its fade) holds more than one colour.
    CAlphaBitmap fine(ArtResources(2));
    ASSERT_TRUE(fine.LoadSources());
    ASSERT_TRUE(fine.Compose(SRgb{239, 239, 239}));
    const QImage image = ImageFromSection(*fine.Picture());
    ASSERT_EQ(image.size(), QSize(288, 58));
    int mixedBlocks = 0;
    for (int y = 0; y < 58; y += 2)
        for (int x = 0; x < 288; x += 2)
            if (image.pixel(x, y) != image.pixel(x + 1, y + 1) || image.pixel(x, y) != image.pixel(x + 1, y))
                ++mixedBlocks;
    EXPECT_GT(mixedBlocks, 20);

    const QPixmap frame = AnimationFrame(1, 2.0);
    EXPECT_EQ(frame.devicePixelRatio(), 2.0);
    EXPECT_EQ(frame.size(), QSize(96, 96));
    EXPECT_EQ(AnimationFrame(1, 1.0).size(), QSize(48, 48));
}

TEST_F(InstallerWindow, DialogFontIsSetOnTheWindowAndItsDirectChildrenOnly)
{
    Open();
    const QFont font = DialogQFont();
    EXPECT_TRUE(m_pWindow->testAttribute(Qt::WA_SetFont));
    for (QObject* child : m_pWindow->children()) {
        if (auto* widget = qobject_cast<QWidget*>(child); widget != nullptr && !widget->isWindow()) {
            EXPECT_TRUE(widget->testAttribute(Qt::WA_SetFont)) << widget->objectName().toStdString();
            EXPECT_EQ(widget->font().family(), font.family());
        }
    }
    // The address control's octet fields take the font from their parent, not of their own.
    EXPECT_FALSE(Control<CIpAddressEdit>(IDC_IPADDRESS)->Field(0)->testAttribute(Qt::WA_SetFont));
}

TEST_F(InstallerWindow, AboutBoxFromF1ShowsSeriesAndVersion)
{
    Open();
    ASSERT_NE(m_pWindow->AboutAction(), nullptr);
    EXPECT_EQ(m_pWindow->AboutAction()->text(), "&About Firmware Installer...");
    EXPECT_EQ(m_pWindow->AboutAction()->shortcut(), QKeySequence(Qt::Key_F1));
    QString title;
    QString text;
    QStringList statics;
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<CQtAboutDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(about, nullptr);
        title = about->windowTitle();
        text = about->TextControl()->text();
        for (QLabel* label : about->findChildren<QLabel*>())
            statics << label->text();
        QTest::keyClick(about, Qt::Key_Escape);
    });
    m_pWindow->AboutAction()->trigger();
    EXPECT_EQ(title, "About Firmware Installer");
    EXPECT_EQ(text, "Nimbleset Series  Version 2.00");
    EXPECT_TRUE(statics.contains("Vantor Firmware Installer Version 1.21"));
    EXPECT_FALSE(m_pDlg->Result());
}

// The about item is found from the header picture as from a window menu: its tool tip names it,
// and a click on it (or a right-click anywhere) opens the menu that holds it.
TEST_F(InstallerWindow, HeaderPictureLeadsToTheAboutItem)
{
    Open();
    QWidget* header = m_pWindow->Control(IDC_HEADER);
    EXPECT_TRUE(header->toolTip().contains("About Firmware Installer")) << header->toolTip().toStdString();
    EXPECT_TRUE(header->toolTip().contains("F1"));
    QStringList items;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            items << action->text();
        menu->close();
    });
    QTest::mouseClick(header, Qt::LeftButton);
    EXPECT_EQ(items, QStringList{"&About Firmware Installer..."});
    EXPECT_FALSE(m_pDlg->Result());
}

// Next without a worker thread to ask the printer on: the printer did not answer, and the window
// stays usable.
TEST_F(InstallerWindow, NextWithoutAWorkerThreadReportsNoPrinterAndStaysUsable)
{
    UseBuild("Ethernet1");
    m_rip = {{"Vantor QX-70", Host(10, 0, 0, 7), "Room 2"}};
    NextPort().Reply(kReplyOld);
    Open();
    m_pWindow->Runner().m_startThread = [](const std::function<void()>&) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    QTest::mouseClick(m_pWindow->Control(IDC_OK), Qt::LeftButton);
    ASSERT_EQ(m_box.m_shown.size(), 1u);
    EXPECT_EQ(m_box.m_shown[0].id, IDS_NO_PRINTER_NETWORK);
    EXPECT_FALSE(m_pDlg->Result());
    EXPECT_FALSE(m_pWindow->Runner().Blocking());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Escape still reaches Cancel.
    QTest::keyClick(m_pWindow.get(), Qt::Key_Escape);
    EXPECT_EQ(m_pDlg->Result(), std::optional<int>(1));
}

// Escape, the close box and Cancel end the connection step with 1 at once.
class InstallerCancel : public CQtWorld, public testing::WithParamInterface<int> {};

TEST_P(InstallerCancel, EndsWithCanceledOnTheConnectionStep)
{
    UseBuild("Ethernet1");
    Open();
    switch (GetParam()) {
    case 0:
        QTest::keyClick(m_pWindow.get(), Qt::Key_Escape);
        break;
    case 1:
        m_pWindow->close();
        break;
    default:
        QTest::mouseClick(m_pWindow->Control(IDC_CANCEL), Qt::LeftButton);
        break;
    }
    EXPECT_EQ(m_pDlg->Result(), std::optional<int>(1));
    EXPECT_EQ(m_pWindow->Result(), std::optional<int>(1));
    EXPECT_TRUE(m_box.m_shown.empty());
}

INSTANTIATE_TEST_SUITE_P(Gestures, InstallerCancel, testing::Values(0, 1, 2));

// The whole road in the Qt windows: Next, Install, the status dialog sends and watches, and the
// first poll sees the new version. Takes the five seconds up to the first poll.
TEST_F(InstallerWindow, InstallRunsTheStatusDialogToSuccess)
{
    UseBuild("Ethernet1");
    m_rip = {{"Vantor QX-70", Host(10, 0, 0, 7), ""}};
    CFakePort& port = NextPort();
    port.Reply(kReplyOld).Reply(kReplyOld).ReplyAlways(kReplyNew);
    auto log = port.Log();
    Open();
    QTest::mouseClick(m_pWindow->Control(IDC_OK), Qt::LeftButton);
    ASSERT_TRUE(m_pDlg->HoldsPort());

    struct SSeen {
        QString title, text;
        QString progressLine;
        bool closeButton;
    };
    std::vector<SSeen> seen;
    bool screenshot = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal->objectName() != "dialog136")
            return;
        auto* text = modal->findChild<QLabel*>("control1007");
        auto* line = modal->findChild<QLabel*>("progressLine");
        ASSERT_TRUE(text != nullptr && line != nullptr && modal->findChild<QProgressBar*>() != nullptr);
        seen.push_back({modal->windowTitle(), text->text(), line->text(),
                        (modal->windowFlags() & Qt::WindowCloseButtonHint) != 0});
        if (!screenshot && text->text().startsWith("Installing")) {
            screenshot = true;
            SaveScreenshot(*modal, "dialog136_installing");
        }
    });
    watch.start(50);
    QTest::mouseClick(m_pWindow->Control(IDC_OK), Qt::LeftButton);  // returns when the status dialog ends
    watch.stop();

    EXPECT_EQ(m_pDlg->Result(), std::optional<int>(0));
    ASSERT_FALSE(m_box.m_shown.empty());
    EXPECT_EQ(m_box.m_shown.back().id, 180u);
    EXPECT_EQ(log->Count("SendBootCommand"), 1) << log->Dump();
    ASSERT_EQ(log->SentData().size(), 1u);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().title, "Vantor Firmware Installer");
    EXPECT_FALSE(seen.front().closeButton);
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const SSeen& s) {
        return s.text.startsWith("Installing and checking firmware...\nDon't");
    }));
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const SSeen& s) { return !s.progressLine.isEmpty(); }));
}

// A port whose first identification runs `m_whileIdentifying` (on the worker thread) before it
// answers: the user's input during a slow printer exchange.
class CSlowPort : public CFakePort {
public:
    bool GetDeviceId(std::string& deviceId) override
    {
        if (m_whileIdentifying) {
            auto run = std::move(m_whileIdentifying);
            m_whileIdentifying = nullptr;
            run();
        }
        return CFakePort::GetDeviceId(deviceId);
    }
    std::function<void()> m_whileIdentifying;
};

// Clicks the left button `count` times at a point of the screen through the X server's test
// extension, so that the clicks come the way a user's do; false when that cannot be done.
bool ClickOnScreen(const QPoint& global, int count)
{
    const std::string command = "xdotool mousemove --sync " + std::to_string(global.x()) + " " +
                                std::to_string(global.y()) + " click --repeat " + std::to_string(count) +
                                " --delay 60 1 >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

class X11InstallerWindow : public CQtWorld {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "needs an X server; the suite runs this under Xvfb";
        if (std::system("command -v xdotool >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "needs xdotool to click as a user";
    }
};

// A double-click on Next while the printer is identified: the second click must not reach the
// button once it reads Install, or the printer is switched without the install step being seen.
TEST_F(X11InstallerWindow, ClicksDuringASlowIdentificationAreDropped)
{
    UseBuild("Ethernet1");
    m_rip = {{"Vantor QX-70", Host(10, 0, 0, 7), "Room 2"}};
    m_ports.push_back(std::make_unique<CSlowPort>());
    auto* port = static_cast<CSlowPort*>(m_ports.back().get());
    port->Reply(kReplyOld).ReplyAlways(kReplyOld);
    port->m_bBootResult = false;  // were the printer switched, the run would end at once with 167
    auto log = port->Log();
    Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_pWindow.get()));
    QTest::qWait(200);  // the window manager has placed the window
    QWidget* ok = m_pWindow->Control(IDC_OK);
    const QPoint okCentre = ok->mapToGlobal(ok->rect().center());
    bool clicked = false;
    port->m_whileIdentifying = [&] {
        clicked = ClickOnScreen(okCentre, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server has sent them
    };
    QTest::mouseClick(ok, Qt::LeftButton);  // Next
    ASSERT_TRUE(clicked);
    QTest::qWait(500);  // whatever was held back arrives now

    EXPECT_EQ(Text(ok), "Install");
    EXPECT_EQ(Text(m_pWindow->Control(IDC_MODEL)), "QX-70");
    EXPECT_EQ(log->Count("SendBootCommand"), 0) << log->Dump();
    EXPECT_EQ(log->Count("GetDeviceId"), 1) << log->Dump();  // no status check for Install either
    EXPECT_TRUE(m_box.m_shown.empty());
    EXPECT_FALSE(m_pDlg->Result());
}

}  // namespace
