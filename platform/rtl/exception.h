#pragma once
// Exception: the one exception class of the platform layer. Every failure that
// the user is meant to see is an Exception whose Message says what went wrong.
#include <exception>

#include "platform/rtl/ansi_string.h"

class Exception : public std::exception {
public:
    explicit Exception(AnsiString message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    AnsiString Message;
};
