/*
 * Formats doubles with std::to_chars, which takes no locale, so the decimal separator is always a
 * point and digits are never grouped. numberText writes fixed notation with the requested
 * decimals, or six significant digits in general notation, and cuts the result to the framework's
 * text limit. storedDoubleText picks the form from the value's magnitude, then trims the digits
 * with shortened. storedText and replaceDoublesWithText apply storedDoubleText to a var and to
 * every double property of a ValueTree.
 */
#include "settings/NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace qvn
{
namespace
{
// The framework fills a buffer of this many characters and drops the rest.
constexpr size_t kFrameworkTextLimit = 48;

juce::String fromAscii (const char* first, const char* last)
{
    // to_chars writes only ASCII and no terminator, so the length must be passed explicitly.
    return juce::String::fromUTF8 (first, (int) (last - first));
}

// Trailing zeros of the fraction go, one digit after the point stays; an
// exponent loses its '+' and its leading zeros, and goes altogether when it is
// zero. "2.500000" -> "2.5", "3.000" -> "3.0", "1.250000e+06" -> "1.25e6",
// "1.000e-05" -> "1.0e-5", "0.000e+00" -> "0.0".
std::string shortened (std::string text)
{
    const auto point = text.find ('.');

    // Text without a point passes through unchanged, e.g. "inf" from scientific notation.
    if (point == std::string::npos || point == 0)
        return text;

    // The search starts at the point, so only an exponent mark after the fraction is found.
    auto mark = text.find_first_of ("eE", point);
    std::string exponent;

    if (mark != std::string::npos)
    {
        std::string digits = text.substr (mark + 1);
        std::string sign;

        if (! digits.empty() && digits[0] == '-')
        {
            sign = "-";
            digits.erase (0, 1);
        }
        else if (! digits.empty() && digits[0] == '+')
        {
            digits.erase (0, 1);
        }

        const auto firstNonZero = digits.find_first_not_of ('0');

        // An all-zero exponent such as "+00" finds no digit, so exponent stays empty and is
        // dropped.
        if (firstNonZero != std::string::npos)
            exponent = text.substr (mark, 1) + sign + digits.substr (firstNonZero);

        // The exponent is cut off first so that the zero trimming below works on the mantissa's
        // last digits.
        text.erase (mark);
    }

    auto end = text.size();

    // Stopping at point + 2 keeps one digit after the point: in "3.000" the point is at 1, so
    // trimming stops at length 3.
    while (end > point + 2 && text[end - 1] == '0')
        --end;

    text.erase (end);
    return text + exponent;
}
} // namespace

juce::String numberText (double value, int decimals)
{
    // Wide enough for any double in fixed notation with up to 100 decimals.
    char buffer[512];
    std::to_chars_result r;

    if (decimals > 0)
        r = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::fixed, std::min (decimals, 100));
    else
        r = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::general, 6);

    // A failed conversion yields an empty string.
    if (r.ec != std::errc())
        return {};

    // Fixed output can exceed the limit: 1e300 with 2 decimals is 304 characters, of which the
    // first 48 are kept.
    const auto length = std::min ((size_t) (r.ptr - buffer), kFrameworkTextLimit);
    return fromAscii (buffer, buffer + length);
}

juce::String storedDoubleText (double value)
{
    // NaN fails every magnitude comparison below, so it is handled first.
    if (std::isnan (value))
        return numberText (value, 10);

    const auto magnitude = std::abs (value);

    // Zero and infinity land here too: zero gives "0.000000000000000e+00", which shortens to
    // "0.0".
    if (magnitude >= 1.0e6 || magnitude <= 1.0e-5)
    {
        char buffer[64];
        // 15 digits after the point give 16 significant digits: 1250000 gives
        // "1.250000000000000e+06", which shortens to "1.25e6".
        const auto r = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::scientific, 15);

        if (r.ec != std::errc())
            return {};

        return juce::String (shortened (std::string (buffer, r.ptr)));
    }

    // Magnitudes here are below 1e6, so the int cast holds the whole part: 42.0 becomes "42.0".
    if (const auto whole = (int) value; (double) whole == value)
        return numberText (value, 1);

    // Enough decimals for 17 significant digits.
    const int decimals = magnitude < 1.0e-4 ? 20
                       : magnitude < 1.0e-3 ? 19
                       : magnitude < 1.0e-2 ? 18
                       : magnitude < 1.0e-1 ? 17
                       : magnitude < 1.0e0  ? 16
                       : magnitude < 1.0e1  ? 15
                       : magnitude < 1.0e2  ? 14
                       : magnitude < 1.0e3  ? 13
                       : magnitude < 1.0e4  ? 12
                       : magnitude < 1.0e5  ? 11
                                            : 10;

    // With at most 20 decimals and a whole part below 1e6, the text stays under 48 characters: 0.1
    // gets 16 decimals, "0.1000000000000000", which shortens to "0.1".
    return juce::String (shortened (numberText (value, decimals).toStdString()));
}

juce::String storedText (const juce::var& value)
{
    return value.isDouble() ? storedDoubleText ((double) value) : value.toString();
}

void replaceDoublesWithText (juce::ValueTree& tree)
{
    // Replacing an existing property keeps the property count unchanged, so the index walk is
    // unaffected.
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);

        // A replaced value is a string, so a second pass over the same tree changes nothing.
        if (const auto& v = tree.getProperty (name); v.isDouble())
            tree.setProperty (name, storedDoubleText ((double) v), nullptr);
    }

    // A ValueTree copy refers to the same shared node, so changes made through child reach the
    // tree.
    for (auto child : tree)
        replaceDoublesWithText (child);
}
} // namespace qvn
