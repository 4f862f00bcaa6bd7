// Numbers as text: the same characters as the framework writes under the
// classic locale, whatever locale the process has.

#include "settings/NumberText.h"

#include "../support/CommaLocale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using qvn::test::CommaLocale;

namespace
{
/** Values a session or a settings file holds, and the edges of the formats. */
std::vector<double> sampleValues()
{
    const double inf = std::numeric_limits<double>::infinity();
    // The list mixes whole numbers, values widened from float (the f literals), points where
    // exponent notation may start, denormals, the largest and smallest normal doubles, both
    // infinities and both signs of NaN.
    std::vector<double> v = {
        0.0, -0.0, 1.0, -1.0, 0.1, -0.1, 2.5, -2.5, 1.3, -23.7, -18.4, -41.5, -3.5, 3.0, 10.0, 0.5,
        -2.0f, 1.3f, -23.7f, -18.4f, 0.8f, 1.4f, 2000.0, 3.5, 1.0e-5, 1.0e-5 * 1.0000001, 9.99e-6, 1.0e-4,
        1.0e-3, 0.0123, 999999.9, 1.0e6, 1.0e6 - 0.25, 1234567.0, 1765432123.0, 4.0e9, 1.0e15, 1.0e16,
        1.0e100, -1.0e-100, 5.0e-324, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        std::numeric_limits<double>::min(), 2147483647.0, -2147483648.0, 2147483648.5, 0.30000000000000004,
        123.456, 99999.99999, 100000.5, -0.05, 0.05, 0.95, 1.25, 12.345, -119.4, 1234.56, inf, -inf,
        -119.5, 24.000001, 24.000001f, 1.0e-7, -1.0e-7, 1.0e-7f, -4.9e-324, 1.0e-310, -2.2250738585072e-308,
        1.17549435e-38f, 1.0e-45f, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    };

    // A fixed seed gives the same values on every run, so a failure can be repeated.
    std::mt19937_64 rng (2026);
    std::uniform_real_distribution<double> level (-120.0, 24.0);
    std::uniform_int_distribution<std::uint64_t> bits;

    for (int i = 0; i < 3000; ++i)
    {
        // Each pass draws levels between -120 and 24 four ways: as a plain double, through a
        // float, rounded to one decimal (e.g. -23.66 becomes -23.7), and rounded to one decimal in
        // float arithmetic.
        v.push_back (level (rng));
        v.push_back ((double) (float) level (rng));
        v.push_back (std::round (level (rng) * 10.0) / 10.0);
        v.push_back ((double) (std::round ((float) level (rng) * 10.0f) / 10.0f));

        // Any finite double at all.
        double d;
        // Reading 64 random bits as a double reaches every exponent, denormals included.
        // Infinities and NaNs drawn this way are dropped, since the fixed list already holds them.
        const auto b = bits (rng);
        std::memcpy (&d, &b, sizeof d);
        if (std::isfinite (d))
            v.push_back (d);
    }

    return v;
}

// The expected texts use the same index as the value vector. stored[i] is the var text of
// values[i], and decimals[i][k] is its text with kDecimals[k] decimals.
struct FrameworkTexts
{
    std::vector<juce::String> stored;
    std::vector<std::vector<juce::String>> decimals; // 0 to 3, then 15
};

// Decimal counts compared for every value, in the order each row of FrameworkTexts is filled.
constexpr int kDecimals[] = { 0, 1, 2, 3, 15 };

/** What the framework writes for each value; meant to be called under the
    classic locale. */
FrameworkTexts frameworkTexts (const std::vector<double>& values)
{
    FrameworkTexts t;
    for (const auto v : values)
    {
        // juce::var's text is the stored form, while juce::String (v, d) gives the text with a
        // fixed number of decimals.
        t.stored.push_back (juce::var (v).toString());
        std::vector<juce::String> row;
        for (const auto d : kDecimals)
            row.push_back (juce::String (v, d));
        t.decimals.push_back (row);
    }
    return t;
}

void expectSameTexts (const std::vector<double>& values, const FrameworkTexts& expected)
{
    int failures = 0;
    // Reporting stops after 20 failures, so a broken formatter does not flood the log across
    // thousands of values.
    for (size_t i = 0; i < values.size() && failures < 20; ++i)
    {
        const auto v = values[i];
        const auto stored = qvn::storedDoubleText (v);
        if (stored != expected.stored[i])
        {
            ++failures;
            ADD_FAILURE() << "stored text of " << juce::String (v, 17, true) << ": " << stored << " instead of "
                          << expected.stored[i];
        }

        // The framework's own reader gives the same float back: every value
        // the system stores is a float.
        if (std::isfinite (v) && std::abs (v) < 3.0e38 && (float) stored.getDoubleValue() != (float) v)
        {
            ++failures;
            ADD_FAILURE() << stored << " reads back as another float";
        }

        for (size_t k = 0; k < std::size (kDecimals); ++k)
        {
            const auto got = qvn::numberText (v, kDecimals[k]);
            if (got != expected.decimals[i][k])
            {
                ++failures;
                ADD_FAILURE() << kDecimals[k] << " decimals of " << expected.stored[i] << ": " << got
                              << " instead of " << expected.decimals[i][k];
            }
        }
    }
}
} // namespace

TEST (NumberText, SameTextAsTheFrameworkUnderTheClassicLocaleInAnyLocale)
{
    const auto values = sampleValues();
    // The expected texts are taken once, before any locale change. The same set is then compared
    // in both runs.
    const auto classic = frameworkTexts (values);

    {
        SCOPED_TRACE ("classic locale");
        expectSameTexts (values, classic);
    }
    {
        SCOPED_TRACE ("comma-decimal global locale");
        // CommaLocale sets a comma-decimal global locale for as long as it lives. The two
        // assertions confirm it took effect, so the comparison after them really runs under it.
        CommaLocale comma;
        // The framework itself now writes a comma and groups the thousands.
        ASSERT_EQ (juce::String (-23.7, 1), "-23,7");
        // Only the first seven characters are compared: 1234.5 begins as 1.234,5, with a point
        // grouping the thousands and a comma before the decimals.
        ASSERT_EQ (juce::var (1234.5).toString().substring (0, 7), "1.234,5");
        expectSameTexts (values, classic);
    }
    // CommaLocale's scope has ended here, so the framework writes a point again.
    EXPECT_EQ (juce::String (-23.7, 1), "-23.7") << "the locale is back";
}

TEST (NumberText, StoredTextOfVarsAndTrees)
{
    struct Case
    {
        // Doubles keep a point or an exponent (3.0, 1.0e6). Ints, int64 values and bool come out
        // as whole numbers, and a string passes through unchanged even when it holds a comma.
        juce::var value;
        const char* text;
    } cases[] = {
        { -2.5, "-2.5" },           { 0.8, "0.8" }, { 3.0, "3.0" },   { 1.0e6, "1.0e6" },
        { 1765432123.0, "1.765432123e9" }, { 1.0e-5, "1.0e-5" }, { 0.0, "0.0" },   { 7, "7" },
        { (juce::int64) 1 << 40, "1099511627776" }, { true, "1" }, { "-23,5", "-23,5" },
    };

    // Runs under the comma locale, so any text that depends on the locale would show a comma.
    CommaLocale comma;

    for (const auto& c : cases)
        EXPECT_EQ (qvn::storedText (c.value), juce::String (c.text)) << c.text;

    juce::ValueTree tree ("root");
    tree.setProperty ("d", -41.5, nullptr);
    tree.setProperty ("i", 12, nullptr);
    tree.setProperty ("s", "x", nullptr);
    juce::ValueTree child ("child");
    juce::ValueTree grandChild ("grandChild");
    grandChild.setProperty ("q", 0.8, nullptr);
    child.appendChild (grandChild, nullptr);
    tree.appendChild (child, nullptr);

    // The walk reaches the grandchild. Doubles become text, while the int stays an int and the
    // string stays as it was, so the XML below carries points.
    qvn::replaceDoublesWithText (tree);
    EXPECT_EQ (tree["d"].toString(), "-41.5");
    EXPECT_TRUE (tree["i"].isInt());
    EXPECT_EQ (tree["s"].toString(), "x");
    EXPECT_EQ (tree.getChild (0).getChild (0)["q"].toString(), "0.8");
    EXPECT_EQ (tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()),
               "<root d=\"-41.5\" i=\"12\" s=\"x\"><child><grandChild q=\"0.8\"/></child></root>");
}
