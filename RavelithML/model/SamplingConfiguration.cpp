#include <RavelithML/model/SamplingConfiguration.h>

#include <RavelithML/data/ParamException.h>

#include <Ravelith/Core/Log.h>
#include <Ravelith/Core/String.h>

#include <algorithm>
#include <fmt/format.h>
#include <stdexcept>
#include <vector>

namespace Ravelith::ML {

const std::map<std::string, std::string> SamplingConfiguration::m_samplingTranslationMap = {
    {"DimensionDivisor", "dimensionDivisor"},
    {"MaxSizeSubdivision", "maxSize"},
    {"PixelsOverlap", "overlap"},
    {"PaddingMode", "paddingMode"},
    {"MirrorPadding", "mirrorPadding"},
    {"ExtendImage", "extendImage"},
    {"RecombineWeighted", "weighted"},
    {"RecombineDevice", "device"},
    {"SkipUnpadding", "skipUnpadding"},
    {"EnsureInputImageMultipleOfDivisor", "ensureInputImageMultipleOfDivisor"},
};

namespace {

/// Model files of version 7 and older, which the upgrade turns into patch steps, give the patch size and the divisor of
/// two-dimensional networks as two numbers, the third axis keeping its default (no limit, no divisor): that form
/// stays readable, with a word that the third is filled in. Newer files, and every other vector setting of the
/// library, take the full count.
void completeTwoValueSizes(Properties& flat)
{
    struct Size
    {
        const char* key;
        const char* oldKey;
        int third;
    };
    for (const Size& size :
         {Size{"MaxSizeSubdivision", "maxSize", -1}, Size{"DimensionDivisor", "dimensionDivisor", 1}})
        for (const char* key : {size.key, size.oldKey})
        {
            std::vector<int> numbers;
            if (!flat.param(key, numbers) || numbers.size() != 2)
                continue;
            const Eigen::Vector3i full(numbers[0], numbers[1], size.third);
            flat.setParam(key, full);
            Log::write(Log::Warning, "ML.SamplingConfiguration",
                       "Parameter '{}' gives two values, [{}, {}]: its third is {}, as for a two-dimensional network.",
                       key, numbers[0], numbers[1], size.third);
        }
}

} // namespace

Properties SamplingConfiguration::flattened(const Properties& properties, std::vector<NotRead>* notRead)
{
    Properties flat = properties;
    std::vector<const Properties*> subBlocks = properties.subProperties();
    std::stable_sort(subBlocks.begin(), subBlocks.end(),
                     [](const Properties* a, const Properties* b) { return a->name() < b->name(); });
    // The sub-block that gave each key merged (none: the block itself).
    std::map<std::string, std::string> givenBy;
    const size_t firstNotRead = notRead ? notRead->size() : 0;
    for (const Properties* sub : subBlocks)
    {
        if (sub->numParams() > 0)
        {
            if (notRead)
                for (const std::string& key : sub->paramNames())
                {
                    if (!flat.contains(key))
                    {
                        givenBy[key] = sub->name();
                        continue;
                    }
                    const auto by = givenBy.find(key);
                    notRead->push_back(
                        {key, fmt::format("Parameter '{}' of the Sampling block's '{}'", key, sub->name()),
                         by == givenBy.end()
                             ? "the Sampling block gives it itself, and the value given there is read instead"
                             : fmt::format("its block '{}' gives it too, and the value given there is read instead",
                                           by->second)});
                }
            // The blocks within it are not read.
            if (notRead)
                for (const Properties* within : sub->subProperties())
                    notRead->push_back(blockWithin(sub->name(), within->name()));
            flat.copyFrom(*sub);
        }
        else if (sub->numSubProperties() > 0)
        {
            std::vector<std::string> names;
            for (const Properties* child : sub->subProperties())
            {
                names.push_back(child->name());
                // Only its name is read: what it holds is not.
                if (notRead && !child->isEmpty())
                    notRead->push_back({child->name(),
                                        fmt::format("Section '{}' of the Sampling block's '{}'", child->name(),
                                                    sub->name()),
                                        "the Sampling block reads the names of the blocks within a block that holds "
                                        "only blocks, not what they hold",
                                        true});
            }
            // Its names replace a value that the block, or an earlier block, gives under its name: that value, and
            // those that were not read beside it, give way to the names.
            if (notRead && flat.contains(sub->name()))
            {
                const std::string why = fmt::format(
                    "its block '{0}' gives '{0}' too, and the names of the blocks within it are read instead",
                    sub->name());
                for (size_t i = firstNotRead; i < notRead->size(); ++i)
                    if ((*notRead)[i].key == sub->name() && !(*notRead)[i].block)
                        (*notRead)[i].why = why;
                const auto by = givenBy.find(sub->name());
                notRead->push_back(
                    {sub->name(),
                     by == givenBy.end()
                         ? fmt::format("Parameter '{}' of the Sampling block", sub->name())
                         : fmt::format("Parameter '{}' of the Sampling block's '{}'", sub->name(), by->second),
                     why});
            }
            givenBy[sub->name()] = sub->name();
            flat.setParam(sub->name(), String::join(names, " "));
        }
    }
    flat.clearSubProperties();
    // A block of no keys is a key given empty (`PixelsOverlap: {}`, or `- SkipUnpadding` on a line): it stays, so that
    // its reader refuses it, or names it where nothing reads it.
    for (const Properties* sub : subBlocks)
        if (sub->isEmpty())
            flat.addSubProperties(*sub);
    return flat;
}

SamplingConfiguration::NotRead SamplingConfiguration::blockWithin(const std::string& sub, const std::string& within)
{
    return {within, fmt::format("Section '{}' of the Sampling block's '{}'", within, sub),
            "the Sampling block reads the keys of its blocks, not the blocks within them", true};
}

SamplingConfiguration::SamplingConfiguration(int version)
    : p_maxSizeSubdivision("MaxSizeSubdivision", Eigen::Vector3i(-1, -1, -1), this, ParamRequired::No, "maxSize")
    , p_pixelsOverlap("PixelsOverlap", 0, this, ParamRequired::No, "overlap")
    , p_dimensionDivisor("DimensionDivisor", Eigen::Vector3i(1, 1, 1), this, ParamRequired::No, "dimensionDivisor")
    , p_recombineWeighted("RecombineWeighted", false, this, ParamRequired::No, "weighted")
    , p_recombineDevice("RecombineDevice", "CPU", this, ParamRequired::No, "recombineDevice")
    , p_paddingMode("PaddingMode", PaddingMode::Mirror, this, ParamRequired::No, "paddingMode", paddingModeToString,
                    stringToPaddingMode, {"zero", "mirror", "clamp"})
    , p_extendImage("ExtendImage", false, this, ParamRequired::No, "extendImage")
    , p_skipUnpadding("SkipUnpadding", version > 4, this, ParamRequired::No, "skipUnpadding")
    , p_ensureInputImageMultipleOfDivisor("EnsureInputImageMultipleOfDivisor", false, this, ParamRequired::No,
                                          "ensureInputImageMultipleOfDivisor")
    , m_version(version)
{
    p_recombineDevice.addDeprecatedName("device");
    // configure reads "PaddingMode" before "paddingMode", which is then named.
    p_paddingMode.readNameFirst();
}

SamplingConfiguration& SamplingConfiguration::operator=(SamplingConfiguration&& other)
{
    if (this == &other)
        return *this;
    Configurable::operator=(other);
    p_maxSizeSubdivision.assignFrom(other.p_maxSizeSubdivision);
    p_pixelsOverlap.assignFrom(other.p_pixelsOverlap);
    p_dimensionDivisor.assignFrom(other.p_dimensionDivisor);
    p_recombineWeighted.assignFrom(other.p_recombineWeighted);
    p_recombineDevice.assignFrom(other.p_recombineDevice);
    p_paddingMode.assignFrom(other.p_paddingMode);
    p_extendImage.assignFrom(other.p_extendImage);
    p_skipUnpadding.assignFrom(other.p_skipUnpadding);
    p_ensureInputImageMultipleOfDivisor.assignFrom(other.p_ensureInputImageMultipleOfDivisor);
    m_name = std::move(other.m_name);
    m_version = other.m_version;
    return *this;
}

bool SamplingConfiguration::configure(const Properties* properties)
{
    if (!properties)
        return true;
    // The keys given in blocks of their own are merged in first: a key is refused in every form it may be given in.
    Properties flat = flattened(*properties);
    if (m_version > 4)
        for (const char* key : {"mirrorPadding", "MirrorPadding"})
            if (flat.contains(key))
                throw ParamException(fmt::format(
                    "`{}` is no longer supported from version 5 on. Please use `PaddingMode: [Mirror, Clamp, Zero]` "
                    "instead.",
                    key));

    if (std::string shape = wrongShapeOfAny(flat, keysReadByCode()); !shape.empty())
        throw ParamException(shape);

    for (const char* key : {"PaddingMode", "paddingMode"})
    {
        const auto text = flat.paramText(key);
        if (!text)
            continue;
        PaddingMode mode;
        try
        {
            mode = stringToPaddingMode(*text);
        }
        catch (const std::runtime_error&)
        {
            throw ParamException(fmt::format("Got invalid padding mode `{}`. Please choose from Mirror, Zero, Clamp. ",
                                             *text));
        }
        p_paddingMode.setValue(mode);
        break;
    }
    flat.removeParam("PaddingMode");
    flat.removeParam("paddingMode");
    if (m_version <= 7)
        completeTwoValueSizes(flat);
    Configurable::configure(&flat);

    // A divisor of 0 or below has no multiples to pad to.
    if ((p_dimensionDivisor.value().array() <= 0).any())
        throw ParamException("Dimension divisors must be strictly positive.");
    return true;
}

KeyShapes SamplingConfiguration::keysReadByCode() const
{
    KeyShapes keys = {{"PaddingMode", ValueShape::One, "one word"}, {"paddingMode", ValueShape::One, "one word"}};
    if (m_version <= 4)
        for (const char* key : {"mirrorPadding", "MirrorPadding"})
            keys.push_back({key, ValueShape::One, "true or false"});
    return keys;
}

std::vector<std::string> SamplingConfiguration::unusedKeys(const Properties& properties) const
{
    return ML::unusedKeys(flattened(properties), parameters(), keyNames(keysReadByCode()));
}

Properties SamplingConfiguration::toSplitImagesAlgorithmProperties() const
{
    Properties written;
    Configurable::configuration(&written);
    Properties result;
    for (const auto& [key, parameter] : written.params())
    {
        const auto mapped = m_samplingTranslationMap.find(key);
        if (mapped != m_samplingTranslationMap.end())
            result.setParam(mapped->second, parameter.value);
    }
    return result;
}

} // namespace Ravelith::ML
