#include "HostConfiguration.h"

#include <RavelithML/apps/MachineLearningModelAlgorithm.h>
#include <RavelithML/data/ParameterReaders.h>
#include <RavelithML/factory/CreationFailure.h>
#include <RavelithML/loaders/DataLoader.h>
#include <RavelithML/loaders/DataLoaderSpecs.h>
#include <RavelithML/metrics/MetricAlgorithm.h>

#include <Ravelith/Algorithm/Algorithm.h>
#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/Parameter.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <set>

namespace Ravelith::Tool {

namespace {

/// The key of the settings that the parameter reads: its name, else the first of its deprecated names that the
/// settings hold; empty when they hold none.
std::string keyReadBy(const Properties& settings, const ParameterBase& parameter)
{
    // A key given a block of keys is given too, in a shape that the parameter refuses.
    const auto given = [&](const std::string& key) { return settings.contains(key) || settings.subProperties(key); };
    if (given(parameter.name()))
        return parameter.name();
    for (const std::string& old : parameter.deprecatedNames())
        if (given(old))
            return old;
    return {};
}

/// Why the parameter did not take the value of the key: a number that it refuses (not finite, NaN, out of its
/// range), or a text that does not convert.
std::string reasonNotTaken(const Properties& settings, const ParameterBase& parameter, const std::string& key)
{
    return withValueGiven(ML::refusalMessage(settings, key, parameter), settings);
}

/// The values of the settings that the parameters do not take, each as its reason, their keys added to `refused`.
/// The parameters read the settings again, which the object they belong to refused: what they take is what they
/// took then.
std::vector<std::string> valuesNotTaken(const Properties& settings, const std::vector<ParameterBase*>& parameters,
                                        std::set<std::string>& refused)
{
    std::vector<std::string> reasons;
    for (ParameterBase* parameter : parameters)
    {
        const std::string key = keyReadBy(settings, *parameter);
        if (key.empty() || refused.count(key))
            continue;
        bool taken = false;
        try
        {
            taken = parameter->configure(&settings);
        }
        catch (const std::exception& e)
        {
            reasons.push_back(withValueGiven(e.what(), settings));
            refused.insert(key);
            continue;
        }
        if (!taken)
        {
            reasons.push_back(reasonNotTaken(settings, *parameter, key));
            refused.insert(key);
        }
    }
    return reasons;
}

std::string trimmed(std::string text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\'' || c == '"'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    return text.substr(start);
}

/// The words of the attribute "values" of the key in the configuration ("Max, Mean, Local Max"), in their order;
/// empty when it lists none.
std::vector<std::string> listedValues(const Properties& configuration, const std::string& key)
{
    std::vector<std::string> words;
    for (const auto& [attribute, value] : configuration.paramAttributes(key))
    {
        if (attribute != "values")
            continue;
        size_t start = 0;
        while (start <= value.size())
        {
            const size_t comma = std::min(value.find(',', start), value.size());
            if (std::string word = trimmed(value.substr(start, comma - start)); !word.empty())
                words.push_back(std::move(word));
            start = comma + 1;
        }
        break;
    }
    return words;
}

/// The values of the settings that are none of those that the configuration lists for an enumeration (the numbers
/// of its words, from 0) or a choice (its words), each as its reason, their keys added to `refused`.
std::vector<std::string> valuesOutsideTheirChoices(const Properties& settings, const Properties& configuration,
                                                   std::set<std::string>& refused)
{
    std::vector<std::string> reasons;
    for (const std::string& key : settings.paramNames())
    {
        if (refused.count(key) || !configuration.contains(key))
            continue;
        const int type = configuration.paramType(key);
        if (type != PropertiesDetail::Enumeration && type != PropertiesDetail::Choice)
            continue;
        const std::vector<std::string> values = listedValues(configuration, key);
        if (values.empty())
            continue;
        const std::string text = trimmed(settings.paramText(key).value_or(std::string()));
        std::vector<std::string> choices;
        if (type == PropertiesDetail::Enumeration)
        {
            long long number = -1;
            if (settings.param(key, number) && number >= 0 && number < static_cast<long long>(values.size()))
                continue;
            for (size_t i = 0; i < values.size(); ++i)
                choices.push_back(fmt::format("{} {}", i, values[i]));
        }
        else
        {
            if (std::find(values.begin(), values.end(), text) != values.end())
                continue;
            choices = values;
        }
        reasons.push_back(ML::wordOutsideChoiceMessage(key, choices, text));
        refused.insert(key);
    }
    return reasons;
}

/// The keys of the settings that the library's warnings and errors name ('key'), which the host does not name
/// again.
std::vector<std::string> keysNamedIn(const Log::CaptureSink& log, const Properties& settings)
{
    std::vector<std::string> named;
    const std::vector<Log::Entry> entries = log.entries();
    std::vector<std::string> keys = settings.paramNames();
    for (const Properties* block : settings.subProperties())
        keys.push_back(block->name());
    for (const std::string& key : keys)
        for (const Log::Entry& entry : entries)
            if (entry.level >= Log::Warning && entry.text.find("'" + key + "'") != std::string::npos)
            {
                named.push_back(key);
                break;
            }
    return named;
}

/// The rule for an object that configured itself from the settings (`read`: whether it took them): the keys
/// that it does not read (neither its parameters, its configuration nor `readByCode`) named under the category (but
/// for those that the library named while it configured, in the log), and bad input "<category>: <reasons>" for the
/// values it does not read.
void applyRule(const std::string& category, const std::string& what, Configurable& object,
               const std::vector<ParameterBase*>& parameters, const Properties& settings, bool read,
               const Log::CaptureSink& log, const ML::CreationFailure& failure,
               const std::vector<std::string>& readByCode)
{
    const Properties configuration = object.configuration();
    std::vector<std::string> otherKeys = keysNamedIn(log, settings);
    otherKeys.insert(otherKeys.end(), readByCode.begin(), readByCode.end());
    warnUnreadKeys(category, what, settings, parameters, configuration, otherKeys);
    std::set<std::string> refused;
    std::vector<std::string> reasons;
    if (!read)
        reasons = valuesNotTaken(settings, parameters, refused);
    for (std::string& reason : valuesOutsideTheirChoices(settings, configuration, refused))
        reasons.push_back(std::move(reason));
    if (!read && reasons.empty())
        reasons.push_back(withValueGiven(failure.reasonOr(fmt::format("the {} refused the keys given", what)),
                                         settings));
    if (!reasons.empty())
        throw HostError(BadInput, fmt::format("{}: {}", category, fmt::join(reasons, "; ")));
}

} // namespace

void configureAlgorithm(const std::string& id, Algorithm& algorithm, const Properties& settings)
{
    Log::CaptureSink log;
    ML::CreationFailure failure;
    const bool read = algorithm.configure(&settings);
    // The metric algorithm hands its metric the keys that it does not read itself.
    std::vector<ParameterBase*> parameters = algorithm.parameters();
    if (const auto* metricAlgorithm = dynamic_cast<const ML::MetricAlgorithm*>(&algorithm))
        if (const ML::Metric* metric = metricAlgorithm->metric())
            parameters.insert(parameters.end(), metric->parameters().begin(), metric->parameters().end());
    // The model algorithm reads its "Data Mapping" also where its configuration leaves it out (run on one input).
    std::vector<std::string> readByCode;
    if (dynamic_cast<const ML::MachineLearningModelAlgorithm*>(&algorithm))
        readByCode = ML::keyNames(ML::MachineLearningModelAlgorithm::keysReadByCode());
    applyRule(id, "algorithm", algorithm, parameters, settings, read, log, failure, readByCode);
    // Once every key is read, each setting given that the algorithm's state (its other keys, the data it was made
    // on) leaves without effect is named, as the settings of the library's objects are.
    for (const ML::SettingWithoutEffect& setting : ML::settingsWithoutEffect(&settings, parameters))
        Log::write(Log::Warning, id, "{}", ML::withoutEffectMessage(setting, "algorithm"));
}

void warnUnreadKeys(const std::string& category, const std::string& what, const Properties& settings,
                    const std::vector<ParameterBase*>& parameters, const Properties& configuration,
                    const std::vector<std::string>& otherKeys)
{
    std::vector<std::string> known = configuration.paramNames();
    // The blocks of keys that the object reports are those that it reads.
    for (const Properties* block : configuration.subProperties())
        known.push_back(block->name());
    known.insert(known.end(), otherKeys.begin(), otherKeys.end());
    for (const std::string& key : ML::unusedKeys(settings, parameters, known))
        Log::write(Log::Warning, category,
                   "Parameter '{}' was specified but not used during the configuration of the {}.", key, what);
}

std::vector<std::string> stepKeysReadByCode(const ML::DataLoader& made)
{
    std::vector<std::string> keys = ML::keyNames(ML::pipelineStepKeys());
    for (std::string& key : ML::keyNames(made.keysReadByCode()))
        keys.push_back(std::move(key));
    return keys;
}

std::string withValueGiven(const std::string& reason, const Properties& settings)
{
    for (const std::string& key : settings.paramNames())
    {
        if (reason.find("'" + key + "'") == std::string::npos)
            continue;
        // The text of a list that holds lists is not what it wrote (the lists inside are flattened), and a reason
        // that gives the value already needs it no more.
        if (settings.paramForm(key) == PropertiesDetail::ValueForm::NestedList ||
            reason.find("(" + key + "=") != std::string::npos)
            return reason;
        const std::string value = settings.paramText(key).value_or(std::string());
        if (!value.empty() && (reason.find("'" + value + "'") != std::string::npos ||
                               reason.find("(" + key + "=" + value + ")") != std::string::npos))
            return reason;
        return fmt::format("{} ({}={})", reason, key, value);
    }
    return reason;
}

} // namespace Ravelith::Tool
