#pragma once
// Runs the rest of a scope with another ANSI code page for the process.
#include "platform/rtl/codepage.h"

class ScopedAnsiCodePage {
public:
    explicit ScopedAnsiCodePage(int cp) { rtl::set_ansi_codepage(cp); }
    ~ScopedAnsiCodePage() { rtl::reset_ansi_codepage(); }
    ScopedAnsiCodePage(const ScopedAnsiCodePage&) = delete;
    ScopedAnsiCodePage& operator=(const ScopedAnsiCodePage&) = delete;
};
