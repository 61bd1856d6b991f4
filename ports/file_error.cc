/*
 * Turns a failed file operation into one sentence naming the operation, the path and the reason.
 * The exception's own text is in English, while the error it keeps lets a handler build the
 * sentence again in another language.
 */
#include "ports/file_error.h"

#include <cerrno>
#include <system_error>
#include <utility>

namespace {

// The generic category reads the number as an errno value on every platform.
std::string SystemErrorText(int number)
{
    return std::generic_category().message(number);
}

}  // namespace

// The base class is initialised before m_error, so the text is built before `error` is moved from.
CFileError::CFileError(SFileError error)
    : std::runtime_error(FileErrorText(error, ELanguage::English)), m_error(std::move(error))
{
}

std::string FileErrorText(const SFileError& error, ELanguage language)
{
    // O_NOFOLLOW reports a link as ELOOP, whose system text ("Too many levels of symbolic links")
    // would mislead.
    const bool link = error.nErrno == ELOOP;
    const std::string reason = link ? (language == ELanguage::Japanese ? "シンボリックリンクはたどりません"
                                                                       : "it is a symbolic link, which is not followed")
                                    : SystemErrorText(error.nErrno);
    if (language == ELanguage::Japanese)
        return error.strPath + " にアクセスできません (" + error.strOperation + "): " + reason + "。";
    return "Cannot " + error.strOperation + " " + error.strPath + ": " + reason + ".";
}
