#include "ui/qt/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QString QtTranslationsPath()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

QTranslator* InstallQtTranslations(ELanguage language)
{
    if (QCoreApplication::instance() == nullptr)
        return nullptr;
    // The installer's own language decides, so buttons and texts always agree; its English needs
    // no translation.
    if (language != ELanguage::Japanese)
        return nullptr;
    const QLocale locale(QLocale::Japanese, QLocale::Japan);
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), QtTranslationsPath())) {
        delete translator;
        return nullptr;
    }
    QCoreApplication::installTranslator(translator);
    return translator;
}
