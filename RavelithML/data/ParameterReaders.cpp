/*
 * Puts the refusals and warnings about settings into words and finds the settings they concern,
 * returning texts and lists so that the caller decides whether to throw or log. refusalMessage
 * tests the possible causes of a rejected value in a fixed order and hands over to the message
 * function for the first that fits. settingsWithoutEffect and stepPhasesWithoutEffect collect
 * settings that were given in vain, which withoutEffectMessage turns into sentences. At the end,
 * two readers accept either three numbers or a single one for a vector.
 */
#include <RavelithML/data/ParameterReaders.h>

#include <RavelithML/data/Enumerations.h>

#include <Ravelith/Core/Parameter.h>
#include <Ravelith/Core/Properties.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <unordered_set>

namespace Ravelith::ML {

// The values are read as doubles whatever type the setting has, so the count can be judged even
// where the conversion failed. With size 3, the value "1, 2" gets the count part, but three
// numbers that fail for another reason do not, since their count is right. A size of 0 switches
// the part off.
std::string unparsableMessage(const Properties& properties, const std::string& key, int size, bool takesOne)
{
    std::string message = "Parameter '" + key + "' could not be parsed, please check the syntax";
    std::vector<double> numbers;
    if (size > 0 && properties.param(key, numbers) && numbers.size() != static_cast<size_t>(size) &&
        !(takesOne && numbers.size() == 1))
        message += fmt::format(": it takes {} values{}, {} {} given", size, takesOne ? " (or one)" : "", numbers.size(),
                               numbers.size() == 1 ? "was" : "were");
    return message;
}

std::string nonFiniteMessage(const Properties& properties, const std::string& key)
{
    // A value without a text still gives a complete message, with empty quotes.
    return fmt::format("Parameter '{}' takes only finite numbers, not '{}'", key,
                       properties.paramText(key).value_or(std::string()));
}

std::string notANumberMessage(const Properties& properties, const std::string& key)
{
    return fmt::format("Parameter '{}' takes numbers and infinities, not '{}'", key,
                       properties.paramText(key).value_or(std::string()));
}

std::string outOfRangeMessage(const Properties& properties, const std::string& key, const std::string& numbersTaken)
{
    return fmt::format("Parameter '{}' is out of range, it takes {} ({}={})", key, numbersTaken, key,
                       properties.paramText(key).value_or(std::string()));
}

std::string outOfTypeRangeMessage(const Properties& properties, const std::string& key, const std::string& numbersTaken)
{
    // unparsableMessage is called without a size here, so no count of values comes between its
    // text and the cause.
    return fmt::format("{}: it is out of range, it takes {} ({}={})", unparsableMessage(properties, key), numbersTaken,
                       key, properties.paramText(key).value_or(std::string()));
}

std::string noEntryMessage(const std::string& key, const std::string& entry)
{
    return fmt::format("Parameter '{}' takes at least one {}, not an empty list", key, entry);
}

std::string repeatedEntryMessage(const std::string& key, const std::string& entry, const std::string& repeated)
{
    return fmt::format("Parameter '{}' takes each {} once, not '{}' twice", key, entry, repeated);
}

std::string wordOutsideChoiceMessage(const std::string& key, const std::vector<std::string>& words,
                                     const std::string& given)
{
    return fmt::format("Parameter '{}' takes one of {}, not '{}'", key, fmt::join(words, ", "), given);
}

// The order of the tests decides which cause is named when several apply: shape, non-finite
// number, NaN, range, and last the plain syntax message. Each later test relies on the earlier
// ones having passed.
std::string refusalMessage(const Properties& properties, const std::string& key, const ParameterBase& parameter,
                           bool takesOne)
{
    if (std::string shape = parameter.wrongShape(properties, key); !shape.empty())
        return shape;
    std::vector<double> numbers;
    // True when the value reads as doubles, which does not mean that it reads as the parameter's
    // own type: 1e308 is numeric here though a float cannot hold it.
    const bool numeric = properties.param(key, numbers);
    if (numeric && parameter.finiteOnly() && !ParameterDetail::allFinite(numbers))
        return nonFiniteMessage(properties, key);
    // Matters for parameters that take infinities; where only finite numbers are taken, NaN was
    // already answered above.
    if (numeric && parameter.refusesNaN() && !ParameterDetail::noNaN(numbers))
        return notANumberMessage(properties, key);
    // For a float that must be above 0, -3 fails allAbove and gets outOfRangeMessage, while 1e308
    // is finite and above the bound, so what is left is the limit of its type.
    if (const std::string range = parameter.outOfRange(properties, key); !range.empty())
    {
        // A value that reads has a number at or below the bound; one that does not, a number beyond its type.
        if (numeric && parameter.onlyAbove() && !ParameterDetail::allAbove(numbers, *parameter.onlyAbove()))
            return outOfRangeMessage(properties, key, range);
        return outOfTypeRangeMessage(properties, key, range);
    }
    // Nothing more specific was found. The parameter's fixed size lets the message add a wrong
    // count of values.
    return unparsableMessage(properties, key, parameter.fixedSize(), takesOne);
}

std::string wrongShapeOfAny(const Properties& properties, const KeyShapes& keys)
{
    // The second shape is tried only after the first one was refused, and the key is accepted if
    // either fits. If both refuse, the message reported is that for the first shape.
    for (const KeyShape& key : keys)
        if (std::string message = ParameterDetail::wrongShapeMessage(properties, key.key, key.shape, key.what);
            !message.empty() &&
            !(key.orShape && ParameterDetail::wrongShapeMessage(properties, key.key, *key.orShape, key.what).empty()))
            return message;
    return {};
}

std::vector<std::string> keyNames(const KeyShapes& keys)
{
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (const KeyShape& key : keys)
        names.push_back(key.key);
    return names;
}

// The configuration comes by value and is filled up, so the caller's object stays as it was. What
// it already holds under a key wins over the block, be it a value or a sub-block.
Properties withKeysGiven(Properties configuration, const Properties& block, const std::vector<std::string>& readByCode)
{
    for (const std::string& key : readByCode)
    {
        // A block of keys, as it was given.
        if (const Properties* given = block.subProperties(key);
            given && !configuration.subProperties(key) && !configuration.contains(key))
            configuration.addSubProperties(*given);
        if (configuration.contains(key) || !block.contains(key))
            continue;
        // The value as the block holds it: its text (a list of numbers is the text of its numbers), its kind, the
        // items of a list of texts and the form that the text wrote it in, which the writer writes it back in.
        if (std::vector<std::string> items; block.paramType(key) == PropertiesDetail::TextList && block.param(key, items))
            configuration.setParam(key, items);
        else
        {
            // The kind is set after the text, so that the value ends with the kind it had in the
            // block rather than one that follows from being set as a string.
            configuration.setParam(key, block.paramText(key).value_or(std::string()));
            configuration.setParamType(key, block.paramType(key));
        }
        // Set last in both cases, once the value it belongs to is there.
        configuration.setParamForm(key, block.paramForm(key));
    }
    return configuration;
}

std::vector<std::string> unusedKeys(const Properties& properties, const std::vector<ParameterBase*>& parameters,
                                    const std::vector<std::string>& otherKeys)
{
    // Collects all names that something reads: the given other keys, then each parameter's current
    // and deprecated names.
    std::unordered_set<std::string> known(otherKeys.begin(), otherKeys.end());
    for (const ParameterBase* parameter : parameters)
    {
        known.insert(parameter->name());
        known.insert(parameter->deprecatedNames().begin(), parameter->deprecatedNames().end());
    }
    std::vector<std::string> unused = properties.paramNames();
    // erase_if keeps the order of what remains, so the values are listed as the block holds them.
    std::erase_if(unused, [&](const std::string& key) { return known.count(key) > 0; });
    // A block of keys that nothing reads is given as much as a value; one under a known key is that key's value,
    // which its reader takes or refuses by its shape.
    std::unordered_set<std::string> blocks;
    // insert reports whether the name is new, so blocks that share a name are listed once.
    // Nameless blocks have no key to report. With only "a" known, values a and b and blocks c, c
    // and a give b, c.
    for (const Properties* block : properties.subProperties())
        if (!block->name().empty() && !known.count(block->name()) && blocks.insert(block->name()).second)
            unused.push_back(block->name());
    return unused;
}

// Every entry with that name gets the effect, which is why it is copied and not moved. A name that
// matches no entry changes nothing.
KeyShapes withEffect(KeyShapes keys, const std::string& key, SettingEffect effect)
{
    for (KeyShape& shape : keys)
        if (shape.key == key)
            shape.effect = effect;
    return keys;
}

namespace {

/// Why a key of the parameter given beside `read`, the one whose value it reads, takes no effect.
std::string keyBesideTheOneRead(const ParameterBase& parameter, const std::string& key, const std::string& read)
{
    // For a parameter "b" with the older names "a" and "c": if b is read, a given "a" is told of
    // its newer name; if a is read, a given "b" is told of its older name, and a given "c" of its
    // other older name.
    const char* const which = read == parameter.name() ? "newer name"
                              : key == parameter.name() ? "older name"
                                                        : "other older name";
    return fmt::format("its {} '{}' is given too, and the value given under it is read instead", which, read);
}

} // namespace

// Works through the parameters first and then the keys read by code. Both go through the same
// local test, which asks a declared effect for its reason and records the setting if there is one.
std::vector<SettingWithoutEffect> settingsWithoutEffect(const Properties* block,
                                                        const std::vector<ParameterBase*>& parameters,
                                                        const KeyShapes& keys, const std::string& of)
{
    std::vector<SettingWithoutEffect> found;
    // Stands in for a null block, so that the effect tests can take a reference in either case.
    const Properties none;
    const auto test = [&](const SettingEffect& effect, const Properties& given, const std::string& key,
                          const std::string& name) {
        // An effect may carry only its descriptive text; without a function there is nothing to
        // judge.
        if (!effect.withoutEffect)
            return;
        // An empty reason means that the setting does take effect.
        if (std::string why = effect.withoutEffect(given, key); !why.empty())
            found.push_back({fmt::format("Parameter '{}'{}", name, of), std::move(why), false, effect.ownText});
    };
    for (const ParameterBase* parameter : parameters)
    {
        // No key means that the parameter was not given, so there is nothing to warn about. With a
        // null block a key can still come back, for an optional value that the parameter holds.
        const std::optional<std::string> key = parameter->keyRead(block);
        if (!key)
            continue;
        // Where the key read holds a shape that the parameter refuses, the refusal says all.
        if (block && parameter->wrongShape(*block, *key).empty())
            for (const std::string& other : parameter->keysInReadOrder())
                if (other != *key && (block->contains(other) || block->subProperties(other)))
                    found.push_back({fmt::format("Parameter '{}'{}", other, of), keyBesideTheOneRead(*parameter, other,
                                                                                                     *key)});
        // All effects are tested, so one setting can be listed several times with different
        // reasons.
        for (const SettingEffect& effect : parameter->effects())
            test(effect, block ? *block : none, *key, *key);
    }
    // Keys read by code hold no value of their own, so without a block none of them can have been
    // given. A key counts as given both as a value and as a sub-block.
    if (block)
        for (const KeyShape& key : keys)
            if (key.effect && (block->contains(key.key) || block->subProperties(key.key)))
                test(*key.effect, *block, key.key, key.key);
    return found;
}

std::string withoutEffectMessage(const SettingWithoutEffect& setting, const std::string& owner)
{
    // The reason is already the whole warning, so subject, several and owner are left out.
    if (setting.ownText)
        return setting.why;
    return fmt::format("{} {} specified but not used during the configuration of the {} ({}).", setting.subject,
                       setting.several ? "were" : "was", owner, setting.why);
}

SettingEffect usedOnlyWith(const std::string& setting, std::function<bool()> applies)
{
    // The test runs when the settings are checked, not when the effect is declared, so it sees the
    // state of that moment. Whatever `applies` refers to must therefore live as long as the
    // returned effect; `setting` is copied into the function for the same reason.
    return {"used only with " + setting,
            [setting, applies = std::move(applies)](const Properties&, const std::string&) {
                return applies() ? std::string() : fmt::format("it is used only with '{}'", setting);
            }};
}

std::vector<SettingWithoutEffect> stepPhasesWithoutEffect(const std::vector<const Properties*>& steps,
                                                          const std::string& why, const std::string& list, Phase runsIn)
{
    std::vector<SettingWithoutEffect> found;
    for (size_t k = 0; k < steps.size(); ++k)
    {
        std::string text;
        // A step without a phase gave no setting that could be in vain.
        if (!steps[k]->param("phase", text))
            continue;
        Phase phase = Phase::Always;
        try
        {
            phase = stringToPhase(text);
        }
        catch (const std::exception&)
        {
            continue;
        }
        // Naming every phase is true only of an object that itself runs in every phase. If runsIn
        // is narrower, the same word promises more than happens and is reported.
        if (phase == Phase::Always && runsIn == Phase::Always)
            continue;
        // Steps are counted from 1 in the text, so steps[1] named Clip reads "step 2 (Clip)".
        // Steps of a named list are identified by name alone.
        found.push_back({list.empty() ? fmt::format("Parameter 'phase' of step {} ({})", k + 1, steps[k]->name())
                                      : fmt::format("Parameter 'phase' of the {} step '{}'", list, steps[k]->name()),
                         why});
    }
    return found;
}

std::string seedOverriddenMessage(const std::string& by, const std::string& seeded)
{
    return fmt::format("{}: {} was already seeded with a different value - overriding!", by, seeded);
}

std::vector<EffectCondition> effectConditions(const std::vector<ParameterBase*>& parameters, const KeyShapes& keys)
{
    std::vector<EffectCondition> conditions;
    // Joins the conditions of one setting into one entry: "a" and "b" become "a; b". A single
    // effect marked never marks the whole entry, and a setting whose effects carry no condition
    // text gets no entry.
    const auto add = [&conditions](const std::string& key, const std::vector<SettingEffect>& effects) {
        std::vector<std::string> when;
        bool never = false;
        for (const SettingEffect& effect : effects)
        {
            if (!effect.when.empty())
                when.push_back(effect.when);
            never = never || effect.never;
        }
        if (!when.empty())
            conditions.push_back({key, fmt::format("{}", fmt::join(when, "; ")), never});
    };
    // Listed under the parameter's current name, whatever older names it also accepts.
    for (const ParameterBase* parameter : parameters)
        add(parameter->name(), parameter->effects());
    for (const KeyShape& key : keys)
        if (key.effect)
            add(key.key, {*key.effect});
    return conditions;
}

} // namespace Ravelith::ML

namespace Ravelith::ML::detail {

namespace {

// Shared by both exported readers so that integers and doubles follow the same rule. The
// three-number form is tried first; only if it does not read is a single number tried, and 2 then
// gives (2, 2, 2).
template <typename Scalar>
bool readThreeOrOne(const Properties& properties, const std::string& name, Eigen::Matrix<Scalar, 3, 1>& out)
{
    if (properties.param(name, out))
        return true;
    // Read into a local, so that out is filled only once the single number has been read.
    Scalar one = 0;
    if (properties.param(name, one))
    {
        out = Eigen::Matrix<Scalar, 3, 1>::Constant(one);
        return true;
    }
    return false;
}

} // namespace

// The template is visible only within this source file, so callers elsewhere use this function,
// which fixes the number type to int.
bool readVec3iOrScalar(const Properties& properties, const std::string& name, Eigen::Vector3i& out)
{
    return readThreeOrOne(properties, name, out);
}

// The same for double.
bool readVec3OrScalar(const Properties& properties, const std::string& name, Eigen::Vector3d& out)
{
    return readThreeOrOne(properties, name, out);
}

} // namespace Ravelith::ML::detail
