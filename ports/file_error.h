#pragma once
// The file error that the controller-library port raises when it cannot delete its library
// file, and the text that its message box shows.
#include <stdexcept>
#include <string>

#include "config/messages.h"
#include "platform/private_files.h"

class CFileError : public std::runtime_error {
public:
    explicit CFileError(SFileError error);
    const SFileError& Detail() const { return m_error; }

private:
    SFileError m_error;
};

// The message box text of a file error, e.g. "Cannot delete the file
// /run/user/1000/QX70Firm200/QX70CTR110.DLL: Permission denied."
std::string FileErrorText(const SFileError& error, ELanguage language);
