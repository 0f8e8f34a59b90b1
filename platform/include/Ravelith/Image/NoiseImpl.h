#pragma once

#include <Ravelith/Image/GlExprInterface.h>
#include <Ravelith/Image/ImageDescriptor.h>

#include <Eigen/Core>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace Ravelith::ImageMath {

/// Distribution of a noise leaf; a and b are its two parameters.
enum class NoiseType : std::int32_t
{
    Gaussian = 0, ///< a + b·n, n standard normal
    Uniform = 1,  ///< a + (b − a)·u, u in [0, 1]
    Shot = 2,     ///< a when a < 0, else max(0, a + b·√a·n)
};

namespace internal {

/// The 32-bit PCG hash: one step of the PCG congruential generator, then its RXS-M-XS output permutation.
constexpr std::uint32_t pcgHash(std::uint32_t s)
{
    const std::uint32_t state = s * 747796405u + 2891336453u;
    const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

/// What a noise leaf computes: per image a descriptor (width, height, slices and channels are used), the
/// distribution and the seed. A value is a pure function of the seed hash and the element's counter
/// g = x·m0 + y·m1 + z·m2 + c, with strides (C′, W·C′, H·W·C′, 1) of the first descriptor and C′ the channel
/// count rounded up to even, so that channels 2k and 2k + 1 of a voxel share one pair of uniforms.
class NoiseImpl
{
public:
    NoiseImpl(std::vector<ImageDescriptor> descriptors, NoiseType type, std::int32_t seed);

    const std::vector<ImageDescriptor>& descriptors() const { return m_descriptors; }
    NoiseType noiseType() const { return m_type; }
    std::int32_t seed() const { return m_seed; }
    std::uint32_t seedHash() const { return m_seedHash; }
    const std::array<std::int32_t, 4>& strides() const { return m_strides; }

    /// Image i alone (i must be below the number of descriptors), with seed + i wrapping at 32 bits.
    NoiseImpl forImage(std::size_t i) const;

    /// The hash of counter g under this seed.
    static std::uint32_t hashAt(std::uint32_t seedHash, std::uint32_t g)
    {
        const std::uint32_t state = seedHash + 2891336453u + g * 747796405u;
        const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
        return (word >> 22u) ^ word;
    }
    /// A hash as a float in [0, 1].
    static float unit(std::uint32_t h) { return static_cast<float>(h) * 0x1p-32f; }
    /// Standard normal value of counter g: the cosine (even g) or the sine (odd g) of the Box-Muller pair of
    /// counters g & ~1 and (g & ~1) + 1.
    static float normal(std::uint32_t seedHash, std::uint32_t g)
    {
        const std::uint32_t e = g & ~1u;
        const float u1 = unit(hashAt(seedHash, e)) + 1e-12f;
        const float u2 = unit(hashAt(seedHash, e + 1u));
        const float r = std::sqrt(-2.0f * std::log(u1));
        const float theta = 6.2831855f * u2;
        return (g & 1u) == 0u ? r * std::cos(theta) : r * std::sin(theta);
    }
    /// The value of the distribution with parameters a and b at counter g (0 for an unknown type).
    static float value(NoiseType type, float a, float b, std::uint32_t seedHash, std::uint32_t g)
    {
        switch (type)
        {
            case NoiseType::Uniform: return a + (b - a) * unit(hashAt(seedHash, g));
            case NoiseType::Gaussian: return normal(seedHash, g) * b + a;
            case NoiseType::Shot:
            {
                if (a < 0.0f)
                    return a;
                const float sigma = b * std::sqrt(a);
                const float v = a + normal(seedHash, g) * sigma;
                return v > 0.0f ? v : 0.0f;
            }
        }
        return 0.0f;
    }
    /// The counter of element (x, y, z, c).
    std::uint32_t counter(int x, int y, int z, int c) const
    {
        return static_cast<std::uint32_t>(x) * static_cast<std::uint32_t>(m_strides[0]) +
               static_cast<std::uint32_t>(y) * static_cast<std::uint32_t>(m_strides[1]) +
               static_cast<std::uint32_t>(z) * static_cast<std::uint32_t>(m_strides[2]) +
               static_cast<std::uint32_t>(c) * static_cast<std::uint32_t>(m_strides[3]);
    }

private:
    std::vector<ImageDescriptor> m_descriptors;
    NoiseType m_type;
    std::int32_t m_seed;
    std::uint32_t m_seedHash;
    std::array<std::int32_t, 4> m_strides;
};

/// GPU face of noise leaves. The leaf hands over its parameters' GLSL names, its channel count and type; this
/// writes the GLSL: per leaf, uniforms for the seed hash, the strides and the image size and helper functions
/// computing the hash, the unit value and the normal value; per pixel a local holding the counter of channel 0;
/// and the value of each channel (at most four).
class NoiseGlBase : public GlExprInterface
{
public:
    NoiseGlBase() = default;
    /// Copies keep the name and the flag.
    NoiseGlBase(const NoiseGlBase&) = default;
    NoiseGlBase& operator=(const NoiseGlBase&) = default;

    const std::string& glslName() const { return m_name; }
    /// True once this leaf owns its name: it then declares and binds its uniforms.
    bool defined() const { return m_defined; }

protected:
    void tagAndAssignNamesImpl(TaggingMap& map, TaggingCounters& counters, const std::string& prefix,
                               const void* key) const;
    void getUniformDefinitionListImpl(std::string& out, const std::vector<int>& list, const std::string& prefix) const;
    void getVariableDefinitionListImpl(std::string& out, const std::vector<int>& list, const std::string& prefix,
                                       NoiseType type) const;
    std::string evalStringImpl(bool assignNames, const std::string& param1, const std::string& param2, int channels,
                               NoiseType type) const;
    std::int32_t setArgumentsImpl(GL::Program& program, const std::string& prefix, const Eigen::Vector3f& size,
                                  const Eigen::Vector3i& strides, std::uint32_t seedHash) const;

    mutable std::string m_name = "uninitialized";
    mutable std::string m_prefix;
    mutable bool m_defined = false;
};

} // namespace internal
} // namespace Ravelith::ImageMath
