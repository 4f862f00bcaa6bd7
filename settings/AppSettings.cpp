/*
 * Keeps the user's application settings in one settings file shared by the whole process. A
 * mutex-guarded singleton opens that file once, at a location taken from the framework's file
 * options. Each getter reads a key's stored text, parses it strictly and falls back to the key's
 * default when the text is missing or malformed. Each setter converts its value to text and saves
 * at once. Display ranges, zoom and offset-target ends are clamped both when written and when
 * read, so a hand-edited file still yields values within range. Offset targets and custom presets
 * are stored as XML lists, written with the framework's XmlElement and read back with pugixml; a
 * preset save or delete first takes over the values on disk and then rewrites the whole list.
 */
#include "settings/AppSettings.h"
#include "settings/NumberText.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace
{
    // Guards instancePtr in get() and in the destructor; get() creates the instance with new and
    // never deletes it.
    std::mutex instanceMutex;
    AppSettings* instancePtr = nullptr;

    // Names a user preset may not take, compared without regard to case when a preset is saved.
    constexpr const char* kFactoryPresetNames[] = { "Standard K", "Flat" };

    //==========================================================================
    // The per-user configuration folder. On Linux and the BSDs this follows
    // the XDG convention ($XDG_CONFIG_HOME, else ~/.config); a relative
    // $XDG_CONFIG_HOME is invalid by that convention and is ignored. Only the
    // file's location is taken from the framework's options; the store reads
    // and writes the file itself (SettingsFile).
    juce::PropertiesFile::Options makeFileOptions()
    {
        juce::PropertiesFile::Options o;
        o.applicationName = "Quorvane";
        o.filenameSuffix = "settings";
        o.folderName = "Quorvane";
        o.osxLibrarySubFolder = "Application Support";
        o.commonToAllUsers = false;
        o.ignoreCaseOfKeyNames = false;
        o.doNotSave = false;
        o.millisecondsBeforeSaving = 3000;
        o.storageFormat = juce::PropertiesFile::storeAsXML;
        o.processLock = nullptr;

       #if JUCE_LINUX || JUCE_BSD
        auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
        // Example: with XDG_CONFIG_HOME unset or set to the relative "cfg", the folder is
        // ~/.config/Quorvane; with "/x", it is /x/Quorvane.
        const auto base = configHome.startsWithChar ('/') ? juce::File (configHome)
                                                          : juce::File ("~").getChildFile (".config");
        // The framework resolves a per-user folder name against the home
        // folder; an absolute name is taken as it stands.
        o.folderName = base.getChildFile ("Quorvane").getFullPathName();
       #endif

        return o;
    }

    //==========================================================================
    // Strict number parsing: text that is not a number (after trimming) is
    // reported as such so the reader can fall back to the key's default,
    // instead of silently reading 0.
    bool parseNumber (const juce::String& text, double& result)
    {
        const auto trimmed = text.trim();

        if (trimmed.isEmpty())
            return false;

        auto p = trimmed.getCharPointer();
        const auto start = p;
        // readDoubleValue moves p past what it read. If p has not moved, nothing was read; if
        // anything but whitespace follows, as in "12abc", the whole text is refused.
        const auto value = juce::CharacterFunctions::readDoubleValue (p);

        if (p == start || ! p.findEndOfWhitespace().isEmpty())
            return false;

        // A finite result counts only if the text holds a digit. A non-finite result is let
        // through here, and the callers test for it (attributeInt, readFlag, lastUpdateCheckUnix).
        if (std::isfinite (value) && ! trimmed.containsAnyOf ("0123456789"))
            return false;

        result = value;
        return true;
    }

    juce::String attributeText (const pugi::xml_node& e, const char* name)
    {
        // pugixml gives an empty string for a missing attribute, so strlen always has a string to
        // read.
        const auto* v = e.attribute (name).value();
        return qvn::textFromUtf8 (v, std::strlen (v));
    }

    double attributeNumber (const pugi::xml_node& e, const char* name, double defaultValue)
    {
        double v = 0.0;

        if (e.attribute (name) && parseNumber (attributeText (e, name), v))
            return v;

        return defaultValue;
    }

    // An integer attribute; a missing, non-numeric, fractional or out-of-range
    // value reads as the default.
    int attributeInt (const pugi::xml_node& e, const char* name, int defaultValue)
    {
        // NaN as the default tells a missing or bad value apart from a real one. Example: "2.5"
        // fails the floor test and "3e9" is above the int maximum, so both give defaultValue.
        const auto v = attributeNumber (e, name, std::numeric_limits<double>::quiet_NaN());

        if (! std::isfinite (v) || v != std::floor (v)
            || v < (double) std::numeric_limits<int>::min()
            || v > (double) std::numeric_limits<int>::max())
            return defaultValue;

        return (int) v;
    }

    juce::String singleLineXml (const juce::XmlElement& e)
    {
        return e.toString (juce::XmlElement::TextFormat().singleLine());
    }

    // Parses one of the store's XML lists with the same reader as the file
    // (no recursion, no entities); false when it is not XML with that root.
    bool parseList (const juce::String& text, const char* rootName, pugi::xml_document& doc)
    {
        const auto* utf8 = text.toRawUTF8();
        // Without whitespace conversion in attributes and without end-of-line normalisation,
        // attribute text containing tabs or line breaks reads back unchanged.
        constexpr auto options = pugi::parse_default & ~(pugi::parse_wconv_attribute | pugi::parse_eol);

        // The root name must match exactly, so a list stored under another root is rejected as a
        // whole.
        return doc.load_buffer (utf8, std::strlen (utf8), options, pugi::encoding_utf8)
            && std::strcmp (doc.document_element().name(), rootName) == 0;
    }

    //==========================================================================
    void sanitiseOffsetTargetEnds (float& lo, float& hi)
    {
        // Non-finite ends take -2 and 2. The ends are then ordered, low is held to [-12, 11.5] and
        // high to [low + 0.5, 12]. Example: (5, 5) becomes (5, 5.5), and (-20, -19) becomes (-12,
        // -11.5).
        if (! std::isfinite (lo)) lo = -2.0f;
        if (! std::isfinite (hi)) hi = 2.0f;

        auto low = std::min (lo, hi);
        low = low < -12.0f ? -12.0f : std::min (low, 11.5f);

        auto high = std::max (lo, hi);
        high = high < low + 0.5f ? low + 0.5f : std::min (high, 12.0f);

        lo = low;
        hi = high;
    }

    std::vector<qvn::OffsetTarget> defaultOffsetTargets()
    {
        // Used only when the key is absent; a stored list that fails to parse gives an empty list
        // instead.
        return { { "Main", -2.0f, 2.0f }, { "Harmony", -10.0f, -5.0f } };
    }

    //==========================================================================
    CustomWeightedRmsSettings presetBaseSettings()
    {
        // Every slot starts disabled, so a slot missing from a stored preset stays off.
        CustomWeightedRmsSettings s;
        s.schemaVersion = 1;

        for (auto& slot : s.slots)
            slot.enabled = false;

        return s;
    }

    juce::String presetName (const juce::String& name)
    {
        // On read, an overlong name is cut to the maximum length; on save, it is refused.
        return name.trim().substring (0, qvn::kMaxCustomPresetNameLength);
    }

    juce::String encodeCustomPresets (const std::vector<NamedCustomWeightedRmsPreset>& presets)
    {
        juce::XmlElement root ("customWeightedRmsPresets");

        for (const auto& preset : presets)
        {
            // A normalised copy is written, and every slot is written with its index, disabled
            // ones included.
            auto settings = preset.settings;
            settings.normalize();

            auto* p = root.createNewChildElement ("preset");
            p->setAttribute ("name", presetName (preset.name));

            for (int i = 0; i < CustomWeightedRmsSettings::numSlots; ++i)
            {
                const auto& slot = settings.slots[(size_t) i];
                auto* s = p->createNewChildElement ("slot");
                s->setAttribute ("index", i);
                s->setAttribute ("enabled", slot.enabled ? 1 : 0);
                s->setAttribute ("type", (int) slot.type);
                s->setAttribute ("frequencyHz", qvn::storedDoubleText (slot.frequencyHz));
                s->setAttribute ("gainDb", qvn::storedDoubleText (slot.gainDb));
                s->setAttribute ("q", qvn::storedDoubleText (slot.q));
                s->setAttribute ("slopeDbPerOct", qvn::storedDoubleText (slot.slopeDbPerOct));
            }
        }

        return singleLineXml (root);
    }
} // namespace

//==============================================================================
namespace qvn
{

DisplayRange sanitiseDisplayRange (float low, float high, float defaultLow, float defaultHigh)
{
    // Example: (-1, -2) orders to lo -2, which is raised to -3; hi -1 is below lo + 3 = 0, so it
    // becomes 0, giving (-3, 0). The range always spans at least 3 and lies within [-100, 0].
    if (! std::isfinite (low))  low = defaultLow;
    if (! std::isfinite (high)) high = defaultHigh;

    auto lo = std::min (low, high);
    auto hi = std::max (low, high);

    lo = lo < -100.0f ? -100.0f : std::min (lo, -3.0f);
    hi = hi < lo + 3.0f ? lo + 3.0f : std::min (hi, 0.0f);

    return { lo, hi };
}

double sanitiseEditorZoom (double zoom)
{
    // Only NaN falls back to the default; infinities clamp to 0.5 or 2.0 like any other
    // out-of-range zoom.
    if (std::isnan (zoom))
        return kDefaultEditorZoom;

    zoom = std::min (zoom, 2.0);
    return zoom < 0.5 ? 0.5 : zoom;
}

} // namespace qvn

//==============================================================================
AppSettings& AppSettings::get()
{
    // Creation happens under the lock, so two threads calling first never make two instances.
    std::lock_guard<std::mutex> lock (instanceMutex);

    if (instancePtr == nullptr)
        instancePtr = new AppSettings();

    return *instancePtr;
}

AppSettings::AppSettings()
{
    // Opened now, under the creation lock, so that a host thread, the
    // message thread and the update check never open it at the same moment.
    properties.file = std::make_unique<SettingsFile> (settingsFileLocation(),
                                                      juce::StringArray { qvn::settingsKeys::offsetTargets,
                                                                          qvn::settingsKeys::customWeightedRmsPresets });
}

AppSettings::~AppSettings()
{
    {
        std::lock_guard<std::mutex> lock (instanceMutex);

        // The pointer is cleared only if it names this object, so get() makes a fresh instance
        // afterwards.
        if (instancePtr == this)
            instancePtr = nullptr;
    }

    properties.file.reset();
}

juce::File AppSettings::settingsFileLocation()
{
    return makeFileOptions().getDefaultFile();
}

SettingsFile& AppSettings::userSettings()
{
    return *properties.getUserSettings();
}

//==============================================================================
namespace
{
    // A stored value, or nothing when the key is absent.
    std::optional<juce::String> readText (juce::PropertySet& s, const char* key)
    {
        // The lock spans both the presence test and the read, so a concurrent removal cannot fall
        // between them.
        const juce::ScopedLock sl (s.getLock());

        if (! s.containsKey (key))
            return std::nullopt;

        return s.getValue (key);
    }

    double readNumber (juce::PropertySet& s, const char* key, double defaultValue)
    {
        double v = 0.0;

        if (auto text = readText (s, key); text.has_value() && parseNumber (*text, v))
            return v;

        return defaultValue;
    }

    bool readFlag (juce::PropertySet& s, const char* key, bool defaultValue)
    {
        auto text = readText (s, key);

        if (! text.has_value())
            return defaultValue;

        double v = 0.0;

        // Numeric text means true when nonzero; NaN text gives the default. Example: "0" is false,
        // "2" is true, " TRUE " is true and "yes" gives the default.
        if (parseNumber (*text, v))
            return std::isnan (v) ? defaultValue : v != 0.0;

        const auto t = text->trim();

        if (t.equalsIgnoreCase ("true"))  return true;
        if (t.equalsIgnoreCase ("false")) return false;

        return defaultValue;
    }

    qvn::DisplayRange readRange (juce::PropertySet& s, const char* minKey, const char* maxKey,
                                 float defaultLow, float defaultHigh)
    {
        // Stored values pass through the same clamp on every read, so an edited file cannot widen
        // a range beyond its limits.
        return qvn::sanitiseDisplayRange ((float) readNumber (s, minKey, defaultLow),
                                          (float) readNumber (s, maxKey, defaultHigh),
                                          defaultLow, defaultHigh);
    }

    // Sets two keys that belong together and writes the file once.
    void writePair (SettingsFile& s, const char* keyA, const juce::var& a, const char* keyB, const juce::var& b)
    {
        s.setValue (keyA, qvn::storedText (a));
        s.setValue (keyB, qvn::storedText (b));
        s.saveIfNeeded();
    }

    void writeRange (SettingsFile& s, const char* minKey, const char* maxKey, float low, float high,
                     float defaultLow, float defaultHigh)
    {
        const auto r = qvn::sanitiseDisplayRange (low, high, defaultLow, defaultHigh);
        writePair (s, minKey, (double) r.low, maxKey, (double) r.high);
    }
}

bool AppSettings::updateChecksEnabled()        { return readFlag (userSettings(), qvn::settingsKeys::updateChecksEnabled, true); }
bool AppSettings::sidebarVisible()             { return readFlag (userSettings(), qvn::settingsKeys::sidebarVisible, true); }
bool AppSettings::zoomLinked()                 { return readFlag (userSettings(), qvn::settingsKeys::zoomLinked, true); }
bool AppSettings::linkMeasurementToTransport() { return readFlag (userSettings(), qvn::settingsKeys::linkMeasurementToTransport, false); }

double AppSettings::editorZoom()
{
    return qvn::sanitiseEditorZoom (readNumber (userSettings(), qvn::settingsKeys::editorZoom, qvn::kDefaultEditorZoom));
}

qvn::DisplayRange AppSettings::meterRange()
{
    return readRange (userSettings(), qvn::settingsKeys::meterRangeMin, qvn::settingsKeys::meterRangeMax,
                      qvn::kDefaultMeterRangeMin, qvn::kDefaultMeterRangeMax);
}

qvn::DisplayRange AppSettings::learnRange()
{
    return readRange (userSettings(), qvn::settingsKeys::learnRangeMin, qvn::settingsKeys::learnRangeMax,
                      qvn::kDefaultLearnRangeMin, qvn::kDefaultLearnRangeMax);
}

juce::int64 AppSettings::lastUpdateCheckUnix()
{
    const auto v = readNumber (userSettings(), qvn::settingsKeys::lastUpdateCheckUnix, 0.0);

    // A non-finite stored value reads as 0. The limit of 9e18 lies below the largest int64 value,
    // so the cast after trunc stays in range.
    if (! std::isfinite (v))
        return 0;

    // Kept inside the 64-bit range so the truncation is defined.
    constexpr double limit = 9.0e18;
    return (juce::int64) std::trunc (juce::jlimit (-limit, limit, v));
}

juce::String AppSettings::latestSeenVersion()
{
    // Read as raw text without parsing; an empty string when the key is absent.
    return userSettings().getValue (qvn::settingsKeys::latestSeenVersion, {});
}

juce::String AppSettings::latestSeenUrl()
{
    return userSettings().getValue (qvn::settingsKeys::latestSeenUrl, {});
}

std::vector<qvn::OffsetTarget> AppSettings::offsetTargets()
{
    const auto text = readText (userSettings(), qvn::settingsKeys::offsetTargets);

    // Only an absent key restores the defaults. An empty stored list parses to no targets, so the
    // defaults do not come back once the user has saved an empty list.
    if (! text.has_value())
        return defaultOffsetTargets();

    std::vector<qvn::OffsetTarget> targets;
    pugi::xml_document doc;

    if (! parseList (*text, "offsetTargets", doc))
        return targets;

    // The names taken so far, in the case-blind form the name rule compares
    // (a set, so that a long stored list reads in linear time).
    std::unordered_set<juce::String> taken;

    for (const auto& child : doc.document_element().children ("target"))
    {
        qvn::OffsetTarget t;
        t.name = qvn::normaliseOffsetTargetName (attributeText (child, "name"));

        // Names are normalised and checked as elsewhere. A repeat of an earlier name, ignoring
        // case, is dropped, and the first one is kept.
        if (! qvn::isValidOffsetTargetName (t.name, {}, -1) || ! taken.insert (t.name.toUpperCase()).second)
            continue;

        // Missing ends read as 0 and 0, which the clamp turns into (0, 0.5).
        t.lo = (float) attributeNumber (child, "lo", 0.0);
        t.hi = (float) attributeNumber (child, "hi", 0.0);
        sanitiseOffsetTargetEnds (t.lo, t.hi);
        targets.push_back (t);
    }

    return targets;
}

//==============================================================================
void AppSettings::writeValue (const juce::String& key, const juce::var& value)
{
    auto& s = userSettings();
    // Each setter saves straight away rather than waiting for the file's own save delay.
    s.setValue (key, qvn::storedText (value));
    s.saveIfNeeded();
}

void AppSettings::setUpdateChecksEnabled (bool enabled)        { writeValue (qvn::settingsKeys::updateChecksEnabled, enabled); }
void AppSettings::setSidebarVisible (bool visible)             { writeValue (qvn::settingsKeys::sidebarVisible, visible); }
void AppSettings::setZoomLinked (bool linked)                  { writeValue (qvn::settingsKeys::zoomLinked, linked); }
void AppSettings::setLinkMeasurementToTransport (bool linked)  { writeValue (qvn::settingsKeys::linkMeasurementToTransport, linked); }
// Zoom is clamped both here and on read.
void AppSettings::setEditorZoom (double zoom)                  { writeValue (qvn::settingsKeys::editorZoom, qvn::sanitiseEditorZoom (zoom)); }
void AppSettings::setLastFetchStatus (const juce::String& status) { writeValue (qvn::settingsKeys::lastFetchStatus, status); }

void AppSettings::setLastUpdateCheckUnix (juce::int64 secondsSince1970)
{
    // Stored as a double and truncated back to whole seconds by lastUpdateCheckUnix.
    writeValue (qvn::settingsKeys::lastUpdateCheckUnix, (double) secondsSince1970);
}

void AppSettings::setLatestSeen (const juce::String& version, const juce::String& url)
{
    writePair (userSettings(), qvn::settingsKeys::latestSeenVersion, version, qvn::settingsKeys::latestSeenUrl, url);
}

void AppSettings::setMeterRange (float low, float high)
{
    writeRange (userSettings(), qvn::settingsKeys::meterRangeMin, qvn::settingsKeys::meterRangeMax, low, high,
                qvn::kDefaultMeterRangeMin, qvn::kDefaultMeterRangeMax);
}

void AppSettings::setLearnRange (float low, float high)
{
    writeRange (userSettings(), qvn::settingsKeys::learnRangeMin, qvn::settingsKeys::learnRangeMax, low, high,
                qvn::kDefaultLearnRangeMin, qvn::kDefaultLearnRangeMax);
}

void AppSettings::setOffsetTargets (const std::vector<qvn::OffsetTarget>& targets)
{
    juce::XmlElement root ("offsetTargets");

    for (const auto& target : targets)
    {
        const auto name = qvn::normaliseOffsetTargetName (target.name);

        // Only empty names are skipped on write; invalid or repeated names are written and then
        // dropped when the list is read.
        if (name.isEmpty())
            continue;

        auto lo = target.lo, hi = target.hi;
        sanitiseOffsetTargetEnds (lo, hi);

        auto* e = root.createNewChildElement ("target");
        e->setAttribute ("name", name);
        e->setAttribute ("lo", qvn::storedDoubleText ((double) lo));
        e->setAttribute ("hi", qvn::storedDoubleText ((double) hi));
    }

    writeValue (qvn::settingsKeys::offsetTargets, singleLineXml (root));
}

//==============================================================================
std::vector<NamedCustomWeightedRmsPreset> AppSettings::customWeightedRmsPresets()
{
    std::vector<NamedCustomWeightedRmsPreset> presets;
    const auto text = userSettings().getValue (qvn::settingsKeys::customWeightedRmsPresets, {});

    // An absent key and an empty value both give no presets.
    if (text.isEmpty())
        return presets;

    pugi::xml_document doc;

    if (! parseList (text, "customWeightedRmsPresets", doc))
        return presets;

    for (const auto& child : doc.document_element().children ("preset"))
    {
        NamedCustomWeightedRmsPreset preset;
        preset.settings = presetBaseSettings();
        preset.name = presetName (attributeText (child, "name"));

        for (const auto& slotElement : child.children ("slot"))
        {
            // A missing or out-of-range index skips the slot; a repeated index overwrites the
            // earlier one, in document order.
            const auto index = attributeInt (slotElement, "index", -1);

            if (index < 0 || index >= CustomWeightedRmsSettings::numSlots)
                continue;

            auto& slot = preset.settings.slots[(size_t) index];
            slot.enabled       = attributeInt (slotElement, "enabled", 0) != 0;
            slot.type          = (int32_t) attributeInt (slotElement, "type", 2);
            slot.frequencyHz   = attributeNumber (slotElement, "frequencyHz", 1000.0);
            slot.gainDb        = attributeNumber (slotElement, "gainDb", 0.0);
            slot.q             = attributeNumber (slotElement, "q", 0.70710678);
            slot.slopeDbPerOct = attributeNumber (slotElement, "slopeDbPerOct", 12.0);
        }

        // Normalisation runs after every slot is read, so the stored values are brought in line in
        // one pass.
        preset.settings.normalize();

        // A preset whose name is empty after trimming is dropped.
        if (preset.name.isNotEmpty())
            presets.push_back (std::move (preset));
    }

    return presets;
}

bool AppSettings::saveCustomWeightedRmsPreset (const juce::String& name, CustomWeightedRmsSettings settings)
{
    const auto trimmed = name.trim();

    // The length is checked on the trimmed name; an overlong name is refused here, not cut.
    if (trimmed.isEmpty() || trimmed.length() > qvn::kMaxCustomPresetNameLength)
        return false;

    for (auto* factoryName : kFactoryPresetNames)
        if (trimmed.equalsIgnoreCase (factoryName))
            return false;

    settings.normalize();

    // Another host process may have saved a preset since this one last read
    // the list; the list written back must hold it too.
    userSettings().takeOverValuesOnDisk();
    auto presets = customWeightedRmsPresets();
    auto existing = std::find_if (presets.begin(), presets.end(),
                                  [&] (const auto& p) { return p.name.equalsIgnoreCase (trimmed); });

    // A case-blind match replaces the existing entry and takes the new spelling, so "vocal" saved
    // over "Vocal" leaves one preset named "vocal".
    if (existing != presets.end())
    {
        existing->name = trimmed;
        existing->settings = settings;
    }
    else
    {
        presets.push_back ({ trimmed, settings });
    }

    // The sort ignores case; being stable, it keeps the stored order of any names that compare
    // equal.
    std::stable_sort (presets.begin(), presets.end(),
                      [] (const auto& a, const auto& b) { return a.name.compareIgnoreCase (b.name) < 0; });

    auto& s = userSettings();
    const auto key = juce::String (qvn::settingsKeys::customWeightedRmsPresets);
    // The key's presence and old value are captured before the write so they can be put back if
    // saving fails.
    const bool hadList = s.containsKey (key);
    const auto previous = s.getValue (key);

    s.setValue (key, encodeCustomPresets (presets));
    if (s.saveIfNeeded())
        return true;

    // Reported as not saved, so it must not be saved later either (by the
    // next write of any other setting): the store gets its old list back.
    if (hadList)
        s.setValue (key, previous);
    else
        s.removeValue (key);
    return false;
}

void AppSettings::deleteCustomWeightedRmsPreset (const juce::String& name)
{
    const auto trimmed = name.trim();
    // Matching is case-blind on the trimmed name; when nothing matches, the file is not rewritten.
    userSettings().takeOverValuesOnDisk();
    auto presets = customWeightedRmsPresets();
    const auto before = presets.size();

    presets.erase (std::remove_if (presets.begin(), presets.end(),
                                   [&] (const auto& p) { return p.name.equalsIgnoreCase (trimmed); }),
                   presets.end());

    if (presets.size() != before)
        writeValue (qvn::settingsKeys::customWeightedRmsPresets, encodeCustomPresets (presets));
}
