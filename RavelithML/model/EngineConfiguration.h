#pragma once

#include <RavelithML/operations/AdvancedParameter.h>

#include <Ravelith/Core/Configurable.h>
#include <Ravelith/Core/Properties.h>

#include <string>
#include <vector>

namespace Ravelith::ML {

/// The "Engine" block of a model configuration: which inference engine runs the model, its model file, the
/// fields that go into the engine and come out of it, and a few flags. Keys that are none of its own parameters
/// are kept for the engine itself and written back unchanged.
class EngineConfiguration : public Configurable
{
public:
    /// The default field names of engines: "Input" and "Prediction".
    static const std::string p_defaultInputName;
    static const std::string p_defaultOutputName;

    EngineConfiguration();
    EngineConfiguration(const EngineConfiguration&) = delete;
    EngineConfiguration& operator=(const EngineConfiguration&) = delete;
    /// Member by member: every parameter takes the other's value (signalling changes), the extra entries and
    /// the model file as given are moved. The parameters stay registered with this object.
    EngineConfiguration& operator=(EngineConfiguration&& other);
    ~EngineConfiguration() override = default;

    /// Reads the block. Throws ParamException for a null block ("Invalid Engine properties"), a missing
    /// "ModelFile", an unreadable value, an empty list of input or output fields or a list of output fields that names
    /// one field twice. A relative model file is resolved against "YamlConfigPath".
    bool configure(const Properties* properties) override;
    using Configurable::configure;
    /// Writes the parameters, the model file as it was read (not resolved) and the extra entries.
    void configuration(Properties* properties) const override;
    using Configurable::configuration;
    /// A new block written by configuration().
    Properties toProperties() const;

    const std::string& name() const { return m_logName; }
    /// The entries of the last block read that are no parameter's primary key.
    const Properties& extraProperties() const { return m_extraProperties; }
    /// The "ModelFile" text as read, before resolution.
    const std::string& modelFileAsGiven() const { return m_modelFileAsGiven; }

    template <typename T>
    using Param = AdvancedParameter<T, EngineConfiguration>;

    Param<std::string> p_name;
    Param<std::string> p_modelFile;
    Param<bool> p_forceCPU;
    Param<std::vector<std::string>> p_inputFields;
    Param<std::vector<std::string>> p_outputFields;
    Param<std::vector<std::string>> p_outputFieldsToIgnore;
    Param<std::string> p_version;
    Param<bool> p_verbose;

private:
    Properties m_extraProperties;

public:
    Param<std::string> p_yamlConfigPath;

private:
    std::string m_modelFileAsGiven;
    std::string m_logName = "EngineConfiguration";
};

} // namespace Ravelith::ML
