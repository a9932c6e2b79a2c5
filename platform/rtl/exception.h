#pragma once
// Exception: the one exception class of the platform layer. Every failure that
// the user is meant to see is an Exception whose Message says what went wrong.
//
// Message is UTF-8, so that it can name any character, also one that the ANSI
// code page cannot hold. A name of the ANSI code page goes into a message
// through rtl::shown; the message itself is shown as it is, never converted
// again.
#include <exception>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};
