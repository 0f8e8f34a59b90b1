/*
 * Writes GLSL that computes noise from a counter instead of a stored random state: a voxel's
 * position and the strides give a base, the channel is added, and hashing that with the seed gives
 * the value. Names must be assigned first, because the definitions, the expression and the
 * uniforms build their identifiers from them. The uniforms set by setArgumentsImpl are those
 * declared in getUniformDefinitionListImpl.
 */
#include <Ravelith/Image/NoiseImpl.h>

#include <Ravelith/GL/Program.h>

#include <typeindex>
#include <utility>

namespace Ravelith::ImageMath::internal {

namespace {

struct NoiseLeafNames
{
};

std::string uintLiteral(std::uint32_t c)
{
    return std::to_string(c) + "u";
}

/// GLSL of the value of one channel, the counter being "<name>Base + c".
std::string channelValue(const std::string& name, const std::string& a, const std::string& b, int c, NoiseType type)
{
    const std::string g = "(" + name + "Base + " + uintLiteral(static_cast<std::uint32_t>(c)) + ")";
    switch (type)
    {
        case NoiseType::Uniform: return "(" + a + " + (" + b + " - " + a + ") * " + name + "Unit(" + g + "))";
        // Here a is the mean and b the standard deviation.
        case NoiseType::Gaussian: return "(" + name + "Normal(" + g + ") * " + b + " + " + a + ")";
        // The spread grows with the root of the signal: a = 100, b = 1 and a normal value of 2
        // give 120. Negative input passes through unchanged, since sqrt is undefined there.
        case NoiseType::Shot:
            return "(" + a + " < 0.0 ? " + a + " : max(0.0, " + a + " + " + name + "Normal(" + g + ") * (" + b +
                   " * sqrt(" + a + "))))";
    }
    return "0.0";
}

} // namespace

NoiseImpl::NoiseImpl(std::vector<ImageDescriptor> descriptors, NoiseType type, std::int32_t seed)
    : m_descriptors(std::move(descriptors))
    , m_type(type)
    , m_seed(seed)
    , m_seedHash(pcgHash(static_cast<std::uint32_t>(seed)))
    , m_strides{0, 0, 0, 1}
{
    if (!m_descriptors.empty())
    {
        const ImageDescriptor& d = m_descriptors.front();
        // Counted in 32 bits without a sign, where the counters wrap too: the strides of a slice of 2^31 elements
        // or more wrap with them.
        const std::uint32_t c = static_cast<std::uint32_t>(d.channels()) + static_cast<std::uint32_t>(d.channels() % 2);
        // c is the channel count rounded up to even, so each pixel starts at an even counter and a
        // pair of normal values never spans two pixels. 3 channels, width 10 and height 5 give
        // strides 4, 40 and 200.
        const std::uint32_t row = static_cast<std::uint32_t>(d.width()) * c;
        m_strides = {static_cast<std::int32_t>(c), static_cast<std::int32_t>(row),
                     static_cast<std::int32_t>(static_cast<std::uint32_t>(d.height()) * row), 1};
    }
}

// The constructor takes its strides from the first descriptor alone, so an image gets its own
// object, with the seed moved on by its index: seed 7 gives image 2 the seed 9. An index past the
// end throws.
NoiseImpl NoiseImpl::forImage(std::size_t i) const
{
    // Seeds wrap: 2147483647 + 1 is -2147483648.
    const auto seed = static_cast<std::int32_t>(static_cast<std::uint32_t>(m_seed) + static_cast<std::uint32_t>(i));
    return NoiseImpl({m_descriptors.at(i)}, m_type, seed);
}

void NoiseGlBase::tagAndAssignNamesImpl(TaggingMap& map, TaggingCounters& counters, const std::string& prefix,
                                        const void* key) const
{
    m_prefix = prefix;
    m_defined = assignLeafName(map, counters, TaggingIndex{key, std::type_index(typeid(NoiseGlBase))},
                               std::type_index(typeid(NoiseLeafNames)), prefix + "noise", m_name);
}

void NoiseGlBase::getUniformDefinitionListImpl(std::string& out, const std::vector<int>&, const std::string&) const
{
    // m_defined was settled when names were assigned; when false the definitions are left out,
    // while evalStringImpl still uses the name.
    if (!m_defined)
        return;
    const std::string& n = m_name;
    out += "uniform int " + n + "SeedHash;\n";
    out += "uniform vec3 " + n + "Strides;\n";
    out += "uniform vec3 " + n + "Size;\n";
    // Hash, Unit and Normal are written in this order because GLSL needs a function declared
    // before its use.
    out += "uint " + n + "Hash(uint g)\n{\n";
    out += "    uint state = uint(" + n + "SeedHash) + 2891336453u + g * 747796405u;\n";
    out += "    uint word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;\n";
    out += "    return (word >> 22u) ^ word;\n}\n";
    out += "float " + n + "Unit(uint g)\n{\n    return float(" + n + "Hash(g)) * 2.3283064365386963e-10;\n}\n";
    out += "float " + n + "Normal(uint g)\n{\n";
    // Box-Muller: counters 6 and 7 both draw from 6 and 7, the even one taking the cosine and the
    // odd one the sine.
    out += "    uint e = g & ~1u;\n";
    // The small addend keeps log away from zero when the hash is 0.
    out += "    float r = sqrt(-2.0 * log(" + n + "Unit(e) + 1e-12));\n";
    out += "    float theta = 6.2831855 * " + n + "Unit(e + 1u);\n";
    out += "    return (g & 1u) == 0u ? r * cos(theta) : r * sin(theta);\n}\n";
}

void NoiseGlBase::getVariableDefinitionListImpl(std::string& out, const std::vector<int>&, const std::string&,
                                                NoiseType) const
{
    if (!m_defined)
        return;
    const std::string& n = m_name;
    // A coordinate of 1.0 would land one past the last voxel: with size 4 it gives 4, clamped to
    // 3.
    out += "    uvec3 " + n + "Voxel = uvec3(clamp(texCoord * " + n + "Size, vec3(0.0), " + n + "Size - 1.0));\n";
    // Voxel (2, 1, 0) with strides 4, 40 and 200 starts at counter 48.
    out += "    uint " + n + "Base = " + n + "Voxel.x * uint(" + n + "Strides.x) + " + n + "Voxel.y * uint(" + n +
           "Strides.y) + " + n + "Voxel.z * uint(" + n + "Strides.z);\n";
}

std::string NoiseGlBase::evalStringImpl(bool assignNames, const std::string& param1, const std::string& param2,
                                        int channels, NoiseType type) const
{
    nameIfAsked(assignNames);
    // GLSL vectors have at most 4 components.
    const int n = channels < 1 ? 1 : (channels > 4 ? 4 : channels);
    if (n == 1)
        return channelValue(m_name, param1, param2, 0, type);
    std::string s = glslType(n) + "(";
    for (int c = 0; c < n; ++c)
        s += (c ? ", " : "") + channelValue(m_name, param1, param2, c, type);
    return s + ")";
}

std::int32_t NoiseGlBase::setArgumentsImpl(GL::Program& program, const std::string& prefix, const Eigen::Vector3f& size,
                                           const Eigen::Vector3i& strides, std::uint32_t seedHash) const
{
    const std::string name = bindingName(m_name, m_prefix, prefix);
    // The hash's bits, read back as uint in the shader.
    program.setArgument((name + "SeedHash").c_str(), static_cast<int>(seedHash));
    program.setArgument((name + "Strides").c_str(), Eigen::Vector3d(strides.cast<double>()));
    program.setArgument((name + "Size").c_str(), Eigen::Vector3d(size.cast<double>()));
    return 3;
}

} // namespace Ravelith::ImageMath::internal
