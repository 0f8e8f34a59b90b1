#pragma once

#include <RavelithML/operations/AdvancedParameter.h>

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Properties.h>
#include <Ravelith/Image/PaddingMode.h>

#include <Eigen/Core>

#include <map>
#include <string>
#include <vector>

namespace Ravelith::ML {

/// The "Sampling" block of a model configuration: how large images are cut into patches and recombined, and
/// how images are padded to multiples of a divisor. Older files hand it to the platform's image-splitting
/// algorithm under that algorithm's key names (toSplitImagesAlgorithmProperties).
class SamplingConfiguration : public Configurable
{
public:
    /// The version of the configuration file decides the default of SkipUnpadding (true above 4) and whether
    /// the old mirror-padding keys are refused (above 4).
    explicit SamplingConfiguration(int version = -1);
    SamplingConfiguration(const SamplingConfiguration&) = delete;
    SamplingConfiguration& operator=(const SamplingConfiguration&) = delete;
    /// Takes over the other's parameters, name and version; the parameters stay registered with this object.
    SamplingConfiguration& operator=(SamplingConfiguration&& other);
    ~SamplingConfiguration() override = default;

    /// Reads the block (null changes nothing). Sub-blocks are flattened into the block first: one holding
    /// parameters is merged, one holding only sub-blocks becomes a text of their names. Throws ParamException
    /// for refused or unreadable content; nothing read before the failure is rolled back.
    bool configure(const Properties* properties) override;
    using Configurable::configuration;
    using Configurable::configure;

    /// The keys of the block, flattened as configure reads it, that the configuration reads by its own code beside
    /// its parameters: "PaddingMode" (or "paddingMode"), and up to version 4 the old mirror-padding keys, which are
    /// accepted and ignored there. configure() refuses a value of another shape under one of them.
    KeyShapes keysReadByCode() const;
    /// The block with its sub-blocks read as if their contents stood in the block itself, as configure reads it: one
    /// holding parameters is merged, one holding only sub-blocks becomes a text of their names. The sub-blocks
    /// themselves are gone. A key that the block gives itself, or an earlier sub-block (by name) gives, keeps that
    /// value: each key of a sub-block whose value is so not read is added to `notRead` (and a value that a sub-block
    /// holding only blocks replaces with their names), and so is each block within a sub-block that holds keys, and each
    /// block that holds anything within a sub-block holding only blocks.
    struct NotRead
    {
        std::string key;
        /// "Parameter 'PixelsOverlap' of the Sampling block's 'B'"
        std::string subject;
        /// "its block 'A' gives it too, and the value given there is read instead"
        std::string why;
        /// It is a block within a sub-block (`key` is the block's name), not a key.
        bool block = false;
    };
    static Properties flattened(const Properties& properties, std::vector<NotRead>* notRead = nullptr);
    /// The block `within` of the sub-block `sub`, which is not read, as `notRead` names it.
    static NotRead blockWithin(const std::string& sub, const std::string& within);
    /// The keys of the block, flattened as configure reads it, that neither a parameter nor its own code reads.
    std::vector<std::string> unusedKeys(const Properties& properties) const;

    /// The block for the platform's image-splitting algorithm: the nine values under that algorithm's keys.
    Properties toSplitImagesAlgorithmProperties() const;

    const std::string& name() const { return m_name; }
    int version() const { return m_version; }

    /// Current keys and the image-splitting algorithm's names for them.
    static const std::map<std::string, std::string> m_samplingTranslationMap;

    template <typename T>
    using Param = AdvancedParameter<T, SamplingConfiguration>;

    Param<Eigen::Vector3i> p_maxSizeSubdivision;
    Param<int> p_pixelsOverlap;
    Param<Eigen::Vector3i> p_dimensionDivisor;
    Param<bool> p_recombineWeighted;
    Param<std::string> p_recombineDevice;
    Param<PaddingMode> p_paddingMode;
    Param<bool> p_extendImage;
    Param<bool> p_skipUnpadding;
    Param<bool> p_ensureInputImageMultipleOfDivisor;

private:
    std::string m_name = "SamplingConfiguration";
    int m_version;
};

} // namespace Ravelith::ML
