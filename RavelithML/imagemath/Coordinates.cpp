/*
 * Generates the shader text for a coordinate leaf and binds its uniforms. tagAndAssignNames() has
 * to run first: it stores the prefix, name and flag that the other methods read, and without the
 * flag they declare and bind nothing.
 */
#include <RavelithML/imagemath/Coordinates.h>

#include <Ravelith/GL/Program.h>

namespace Ravelith::ImageMath::internal {

namespace {
// Empty type whose type_index serves as a key for assignLeafName().
struct CoordinateLeafNames
{
};
} // namespace

std::string CoordinatesGl::evalString(bool assignNames) const
{
    nameIfAsked(assignNames);
    return m_name;
}

void CoordinatesGl::tagAndAssignNames(TaggingMap& map, TaggingCounters& counters, const std::string& prefix) const
{
    m_prefix = prefix;
    m_glFlag = assignLeafName(map, counters, TaggingIndex{this, std::type_index(typeid(CoordinatesGl))},
                              std::type_index(typeid(CoordinateLeafNames)), prefix + "coordinates", m_name);
}

void CoordinatesGl::getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const
{
    if (m_glFlag)
        out += "uniform mat4 " + m_name + "Affine;\nuniform vec3 " + m_name + "Size;\n";
}

void CoordinatesGl::getVariableDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const
{
    // Turns a texture coordinate into a pixel index: at width 4, the first pixel centre 0.125
    // gives 0.125 * 4 - 0.5 = 0. The trailing 1.0 makes the matrix's translation apply.
    if (m_glFlag)
        out += "    vec3 " + m_name + " = (" + m_name + "Affine * vec4(texCoord * " + m_name +
               "Size - 0.5, 1.0)).xyz;\n";
}

std::int32_t CoordinatesGl::setArguments(GL::Program& program, const std::vector<int>&, const std::string& prefix) const
{
    if (!m_glFlag)
        return 0;
    const std::string name = bindingName(m_name, m_prefix, prefix);
    const CoordinatesImpl& impl = coordinatesImpl();
    // Only three rows are overwritten below, so the last stays 0 0 0 1.
    Eigen::Matrix4d affine = Eigen::Matrix4d::Identity();
    affine.topRows<3>() = impl.affine();
    Eigen::Vector3d size = Eigen::Vector3d::Ones();
    if (!impl.descriptors().empty())
        size = impl.descriptors().front().dimensions().cast<double>();
    // The suffixes must match those in getUniformDefinitionList().
    program.setArgument((name + "Affine").c_str(), affine);
    program.setArgument((name + "Size").c_str(), size);
    return 2;
}

} // namespace Ravelith::ImageMath::internal
