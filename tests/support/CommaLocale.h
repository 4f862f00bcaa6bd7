#pragma once

#include <locale>
#include <string>

namespace qvn::test
{
/** While it lives, the whole process formats numbers the way a German locale
    does, as any plug-in sharing the host's process may set it: a comma as
    decimal separator and a point between groups of three digits. Built from
    a facet, so it needs no locale installed on the system. */
struct CommaLocale
{
    struct Punct : std::numpunct<char>
    {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };

    CommaLocale() : previous (std::locale::global (std::locale (std::locale::classic(), new Punct))) {}
    ~CommaLocale() { std::locale::global (previous); }

    CommaLocale (const CommaLocale&) = delete;
    CommaLocale& operator= (const CommaLocale&) = delete;

    std::locale previous;
};
} // namespace qvn::test
