/*
 * Hands an open file from one TReadFile to another, closing the target's own first, and closes a
 * TAppendFile on destruction.
 */
#include "platform/files.h"

TReadFile& TReadFile::operator=(TReadFile&& other) noexcept {
    if (this != &other) {
        Close();
        FFd = other.FFd;
        FOwner = other.FOwner;
        FSize = other.FSize;
        FRemaining = other.FRemaining;
        other.FFd = -1;
    }
    return *this;
}

TAppendFile::~TAppendFile() { Close(); }
