#include <RavelithML/model/EngineConfiguration.h>

#include <RavelithML/data/ModelPaths.h>
#include <RavelithML/data/ParamException.h>

#include <Ravelith/Core/Filesystem.h>
#include <Ravelith/Core/Resource.h>

namespace Ravelith::ML {

namespace {

/// The model file of a configuration: as modelPathToAbsoluteIfNotResource finds it beside the configuration file or
/// in the default folder for ML models; a relative path found in neither place is the one beside the configuration
/// file, where the engine opens it and names what lies there (nothing, a circle of links, a folder). Opened as
/// written, it would be read from the process's working folder, where a file of that name is another model.
std::string modelFileOfConfiguration(const std::string& modelFile, const std::string& configPath)
{
    const std::string resolved = modelPathToAbsoluteIfNotResource(modelFile, configPath);
    if (configPath.empty() || resolved.empty())
        return resolved;
    const std::string written = modelPathAsWritten(modelFile);
    if (resolved != written || Filesystem::Path(written).isAbsolute() || Resource::locate("", written))
        return resolved;
    return (Filesystem::Path(configPath).parentPath().makeAbsolute() / Filesystem::Path(written)).string();
}

} // namespace

const std::string EngineConfiguration::p_defaultInputName = "Input";
const std::string EngineConfiguration::p_defaultOutputName = "Prediction";

EngineConfiguration::EngineConfiguration()
    : p_name("Name", "", this)
    , p_modelFile("ModelFile", "", this, ParamRequired::Yes)
    , p_forceCPU("ForceCPU", false, this)
    , p_inputFields("InputFields", {p_defaultInputName}, this, ParamRequired::No, "EngineInputFields")
    , p_outputFields("OutputFields", {p_defaultOutputName}, this, ParamRequired::No, "EngineOutputFields")
    , p_outputFieldsToIgnore("OutputFieldsToIgnore", {}, this, ParamRequired::No, "EngineOutputFieldsToIgnore")
    , p_version("Version", "", this, ParamRequired::No, "EngineVersion")
    , p_verbose("Verbose", false, this)
    , p_yamlConfigPath("YamlConfigPath", "", this)
{
    // An engine takes its input from these fields and gives its prediction in those: with none, a model's
    // prediction could only fail.
    p_inputFields.setNeedsOne("field name");
    p_outputFields.setNeedsOne("field name");
    // Each output goes to the field at its place: a field named twice would hold only the later output, and the
    // earlier one would be lost. One image may go to several inputs, so an input field may be named twice.
    p_outputFields.setEachOnce("field name");
}

EngineConfiguration& EngineConfiguration::operator=(EngineConfiguration&& other)
{
    if (this == &other)
        return *this;
    Configurable::operator=(other);
    p_name.assignFrom(other.p_name);
    p_modelFile.assignFrom(other.p_modelFile);
    p_forceCPU.assignFrom(other.p_forceCPU);
    p_inputFields.assignFrom(other.p_inputFields);
    p_outputFields.assignFrom(other.p_outputFields);
    p_outputFieldsToIgnore.assignFrom(other.p_outputFieldsToIgnore);
    p_version.assignFrom(other.p_version);
    p_verbose.assignFrom(other.p_verbose);
    m_extraProperties = std::move(other.m_extraProperties);
    p_yamlConfigPath.assignFrom(other.p_yamlConfigPath);
    m_modelFileAsGiven = std::move(other.m_modelFileAsGiven);
    m_logName = std::move(other.m_logName);
    return *this;
}

bool EngineConfiguration::configure(const Properties* properties)
{
    if (!properties)
        throw ParamException("Invalid Engine properties");
    Configurable::configure(properties);

    m_extraProperties = *properties;
    for (const ParameterBase* parameter : parameters())
        m_extraProperties.removeParam(parameter->name());

    m_modelFileAsGiven = p_modelFile.value();
    p_modelFile.setValue(modelFileOfConfiguration(m_modelFileAsGiven, p_yamlConfigPath.value()));
    return true;
}

void EngineConfiguration::configuration(Properties* properties) const
{
    if (!properties)
        return;
    Configurable::configuration(properties);
    properties->setParam("ModelFile", m_modelFileAsGiven);
    properties->copyFrom(m_extraProperties);
}

Properties EngineConfiguration::toProperties() const
{
    Properties properties;
    configuration(&properties);
    return properties;
}

} // namespace Ravelith::ML
