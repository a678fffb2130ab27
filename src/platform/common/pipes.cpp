/*
 * Moves a descriptor between owners, leaving the source at -1.
 */
#include "platform/pipes.h"

TDescriptor& TDescriptor::operator=(TDescriptor&& other) noexcept {
    if (this != &other) {
        Close();
        FFd = other.FFd;
        other.FFd = -1;
    }
    return *this;
}
