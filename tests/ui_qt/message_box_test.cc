// The message boxes of the Qt front end: the application title as caption, one of three icons,
// plain text, and the one question with No as the default.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "qt_world.h"
#include "ui/qt/qt_front_end.h"
#include "ui/qt/qt_message_box_look.h"
#include "ui/qt/qt_translations.h"

namespace {

class MessageBoxes : public CQtWorld {
protected:
    struct SSeen {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        Qt::TextFormat format = Qt::AutoText;
        QStringList buttons;
        QString defaultButton;
        int width = 0;
        qreal iconRatio = 0;  // the device pixel ratio of the icon's picture; 0 without one
    };

    // Shows one box and answers it with Enter (the default button).
    SSeen ShowAndPressEnter(const std::string& text, EMessageIcon icon, EMessageButtons buttons, EMessageResult& result,
                            ELanguage language = ELanguage::English)
    {
        m_pStrings = std::make_unique<CStringTable>(language, m_config);
        int argc = 0;
        CQtFrontEnd frontEnd(argc, nullptr, *m_pStrings, *m_pContext);
        SSeen seen;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            seen = {box->windowTitle(), box->text(), box->icon(), box->textFormat(), {}, {}};
            for (QAbstractButton* button : box->buttons())
                seen.buttons << button->text().remove('&');
            if (box->defaultButton() != nullptr)
                seen.defaultButton = box->defaultButton()->text().remove('&');
            seen.width = box->width();
            if (auto* iconLabel = box->findChild<QLabel*>("qt_msgboxex_icon_label");
                iconLabel != nullptr && !iconLabel->pixmap().isNull())
                seen.iconRatio = iconLabel->pixmap().devicePixelRatio();
            if (!m_strShot.empty())
                SaveScreenshot(*box, m_strShot.c_str());
            QTest::keyClick(box, Qt::Key_Return);
        });
        result = frontEnd.Show(0, text, icon, buttons);
        return seen;
    }

    std::string m_strShot;  // the name of a screenshot to save of the next box; empty: none
};

// A short text does not make the box narrower than its caption needs ("Vantor Fi…e Installer"),
// and the icon is drawn for the screen's scale (at 2x a 1x picture would be stretched).
TEST_F(MessageBoxes, ShortTextKeepsTheCaptionWholeAndTheIconSharp)
{
    Open();
    EMessageResult result{};
    m_strShot = "message_short_text";
    const SSeen seen = ShowAndPressEnter("Done.", EMessageIcon::Information, EMessageButtons::Ok, result);
    const QFont font = QApplication::font("QMessageBox");
    EXPECT_GE(seen.width, CaptionWidth("Vantor Firmware Installer", font));
    EXPECT_GT(CaptionWidth("Vantor Firmware Installer", font),
              QFontMetrics(font).horizontalAdvance("Vantor Firmware Installer"));
    EXPECT_EQ(seen.iconRatio, qApp->devicePixelRatio());
}

TEST_F(MessageBoxes, CaptionIconAndPlainText)
{
    Open();
    const struct {
        EMessageIcon icon;
        QMessageBox::Icon expected;
    } cases[] = {
        {EMessageIcon::Stop, QMessageBox::Critical},
        {EMessageIcon::Exclamation, QMessageBox::Warning},
        {EMessageIcon::Information, QMessageBox::Information},
    };
    for (const auto& c : cases) {
        EMessageResult result{};
        // A model name that looks like markup is shown as it stands.
        const SSeen seen =
            ShowAndPressEnter("This installer doesn't support <b>QX-99</b>.", c.icon, EMessageButtons::Ok, result);
        EXPECT_EQ(seen.title, "Vantor Firmware Installer");
        EXPECT_EQ(seen.text, "This installer doesn't support <b>QX-99</b>.");
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_EQ(seen.icon, c.expected);
        EXPECT_EQ(seen.buttons, QStringList{"OK"});
        EXPECT_EQ(result, EMessageResult::Ok);
    }
}

TEST_F(MessageBoxes, QuestionHasYesAndNoWithNoAsDefault)
{
    Open();
    EMessageResult result{};
    const SSeen seen = ShowAndPressEnter("Are you sure to exit without installation?", EMessageIcon::None,
                                         EMessageButtons::YesNo, result);
    EXPECT_EQ(seen.icon, QMessageBox::NoIcon);
    EXPECT_TRUE(seen.buttons.contains("Yes"));
    EXPECT_TRUE(seen.buttons.contains("No"));
    EXPECT_EQ(seen.defaultButton, "No");
    EXPECT_EQ(result, EMessageResult::No);
}

// The standard buttons read as the platform shows them in Japanese; the texts stay the table's.
TEST_F(MessageBoxes, JapaneseStandardButtonsComeFromQtsTranslations)
{
    if (!QFileInfo::exists(QtTranslationsPath() + "/qtbase_ja.qm"))
        GTEST_SKIP() << "Qt's Japanese translation is not installed (Debian qt6-translations-l10n)";
    Open(ELanguage::Japanese);
    const std::string question = "インストールが完了していませんが、終了してもよろしいですか？";
    EMessageResult result{};
    const SSeen seen =
        ShowAndPressEnter(question, EMessageIcon::None, EMessageButtons::YesNo, result, ELanguage::Japanese);
    EXPECT_EQ(seen.text, QString::fromStdString(question));
    ASSERT_EQ(seen.buttons.size(), 2);
    EXPECT_TRUE(seen.buttons.filter(QString::fromUtf8("はい")).size() == 1) << seen.buttons.join(',').toStdString();
    EXPECT_TRUE(seen.buttons.filter(QString::fromUtf8("いいえ")).size() == 1) << seen.buttons.join(',').toStdString();
    EXPECT_TRUE(seen.defaultButton.startsWith(QString::fromUtf8("いいえ")));
    EXPECT_EQ(result, EMessageResult::No);
    const SSeen ok = ShowAndPressEnter("インストールが完了しました。", EMessageIcon::Information, EMessageButtons::Ok,
                                       result, ELanguage::Japanese);
    EXPECT_EQ(ok.buttons, QStringList{"OK"});

    // The translation goes with its front end: an English run shows English buttons again.
    const SSeen english = ShowAndPressEnter("Are you sure to exit without installation?", EMessageIcon::None,
                                            EMessageButtons::YesNo, result);
    EXPECT_TRUE(english.buttons.contains("Yes")) << english.buttons.join(',').toStdString();
}

}  // namespace
