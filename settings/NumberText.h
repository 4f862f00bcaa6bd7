#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

// Numbers as text, the same in every process.
//
// The framework formats doubles through a stream that takes the process-wide
// C++ locale, and a plug-in shares its process with the host and every other
// plug-in: any of them may set a locale whose decimal separator is a comma.
// Its readers (getDoubleValue, var::toDouble) only ever take a point. So
// everything this system writes or shows goes through these functions, which
// always write a point and never group digits, and which give, character for
// character, what the framework writes under the classic locale: files and
// states written before keep reading the same, and new ones read the same
// anywhere.
namespace qvn
{
// What juce::String (value, decimals) gives under the classic locale: fixed
// notation with that many decimals when decimals > 0, otherwise six
// significant digits in the shorter of fixed and scientific notation.
juce::String numberText (double value, int decimals);

// What the framework writes for a double attribute or property under the
// classic locale (XmlElement::setAttribute, var::toString): 15 to 17
// significant digits, so a float reads back as the same float.
juce::String storedDoubleText (double value);

// var::toString, with a double written by storedDoubleText.
juce::String storedText (const juce::var& value);

// Replaces every double property of the tree and of all its children by its
// stored text, so that the framework's XML writer formats no number itself.
// Meant for a tree that is about to be written and that nobody else holds.
void replaceDoublesWithText (juce::ValueTree& tree);
} // namespace qvn
