/*
 * Provides noise as a leaf of image expressions, with values computed from an element's position
 * instead of drawn in sequence. makeNoise collects a set's descriptors into a set-level leaf,
 * toSharedLeaf takes out the leaf of one image, and toMemLeaf and kernelLeaf carry that on to the
 * CPU, where coordinates are reduced to a counter for NoiseImpl::value. For the GPU, NoiseGl
 * passes the same leaf's strides, seed hash and parameters to the shader. Both routes draw on the
 * one NoiseImpl held by the leaf, so a change to its strides or hash reaches both.
 */
#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/ImageAccess.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>
#include <RavelithML/imagemath/Scalar.h>

#include <Ravelith/Image/NoiseImpl.h>
#include <Ravelith/Image/SharedImageSet.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Ravelith::ImageMath {

namespace internal::kernel {

/// Random values by counter: what a noise leaf evaluates to on the CPU.
class NoiseLeaf : public KernelLeaf<NoiseLeaf>
{
public:
    using value_type = float;

    // The strides arrive signed and are kept unsigned, so that the counter in eval can wrap.
    // Conversion is modulo 2^32, which leaves the products and sums the same modulo 2^32.
    NoiseLeaf(NoiseType type, float a, float b, std::uint32_t seedHash, const std::array<std::int32_t, 4>& strides)
        : m_type(type)
        , m_a(a)
        , m_b(b)
        , m_seedHash(seedHash)
        , m_m0(static_cast<std::uint32_t>(strides[0]))
        , m_m1(static_cast<std::uint32_t>(strides[1]))
        , m_m2(static_cast<std::uint32_t>(strides[2]))
        , m_m3(static_cast<std::uint32_t>(strides[3]))
    {
    }

    template <typename P>
    float eval(const P& p) const
    {
        // Folds position and channel into one counter. With strides {1, 10, 200, 1000}, the
        // element x = 3, y = 2, z = 1, c = 0 gets 3 + 20 + 200 = 223. Each factor is cast before
        // multiplying because unsigned overflow wraps by definition, while signed overflow would
        // be undefined.
        const std::uint32_t g = static_cast<std::uint32_t>(p.x) * m_m0 + static_cast<std::uint32_t>(p.y) * m_m1 +
                                static_cast<std::uint32_t>(p.z) * m_m2 + static_cast<std::uint32_t>(p.c) * m_m3;
        // Depends on nothing but the fields and the counter, and eval changes no state, so
        // elements may be evaluated in any order.
        return NoiseImpl::value(m_type, m_a, m_b, m_seedHash, g);
    }
    /// Noise takes the shape of its destination.
    void checkShape(const ShapeRequest&) const {}

private:
    NoiseType m_type;
    float m_a;
    float m_b;
    std::uint32_t m_seedHash;
    std::uint32_t m_m0, m_m1, m_m2, m_m3;
};

} // namespace internal::kernel

namespace internal {

/// The GPU face of a noise leaf: the parameters are its children; the rest is written by NoiseGlBase.
template <typename Leaf>
class NoiseGl : public NoiseGlBase
{
public:
    std::vector<GlExprInterface*> children() override
    {
        // The cast is valid only while Leaf itself derives from NoiseGl<Leaf>, as Noise does.
        // Unlike familyOf in the inner nodes, it is not checked at run time.
        Leaf& leaf = static_cast<Leaf&>(*this);
        return {&leaf.param1(), &leaf.param2()};
    }
    std::vector<const GlExprInterface*> children() const override
    {
        const Leaf& leaf = static_cast<const Leaf&>(*this);
        return {&leaf.param1(), &leaf.param2()};
    }

    void tagAndAssignNames(TaggingMap& map, TaggingCounters& counters, const std::string& prefix) const override
    {
        const Leaf& leaf = static_cast<const Leaf&>(*this);
        leaf.param1().tagAndAssignNames(map, counters, prefix);
        leaf.param2().tagAndAssignNames(map, counters, prefix);
        // The parameters are named before the leaf. The key is an address, that of the first
        // descriptor or, with no descriptors, of the leaf's own NoiseImpl; seed and type take no
        // part in it.
        tagAndAssignNamesImpl(map, counters, prefix, leaf.key());
    }
    void getUniformDefinitionList(std::string& out, const std::vector<int>& list,
                                  const std::string& prefix) const override
    {
        const Leaf& leaf = static_cast<const Leaf&>(*this);
        // Parameters come first here too, followed by the uniforms of the noise itself.
        leaf.param1().getUniformDefinitionList(out, list, prefix);
        leaf.param2().getUniformDefinitionList(out, list, prefix);
        getUniformDefinitionListImpl(out, list, prefix);
    }
    void getVariableDefinitionList(std::string& out, const std::vector<int>& list,
                                   const std::string& prefix) const override
    {
        getVariableDefinitionListImpl(out, list, prefix, static_cast<const Leaf&>(*this).noiseType());
    }
    std::string evalString(bool assignNames) const override
    {
        const Leaf& leaf = static_cast<const Leaf&>(*this);
        // The parameters enter by glslName() and not by their evalString text, so
        // tagAndAssignNames has to run before this text is asked for.
        return evalStringImpl(assignNames, leaf.param1().glslName(), leaf.param2().glslName(),
                              leaf.imgDesc().channels(), leaf.noiseType());
    }
    std::int32_t setArguments(GL::Program& program, const std::vector<int>& list,
                              const std::string& prefix) const override
    {
        // Nothing is set for the parameters either in this case, and the result is 0.
        if (!m_defined)
            return 0;
        const Leaf& leaf = static_cast<const Leaf&>(*this);
        std::vector<int> indices = list;
        // An image-level leaf stands for one image, so an empty list is taken as image 0 for its
        // parameters. A set-level leaf passes the empty list on unchanged.
        if (indices.empty() && !isImageSet<typename Leaf::Source>)
            indices = {0};
        const ImageDescriptor d = leaf.imgDesc();
        const auto& m = leaf.strides();
        // The results of the three calls are added up. C++ does not fix the order in which
        // operands of + are evaluated, so none of these calls may rely on another having run.
        return setArgumentsImpl(program, prefix,
                                Eigen::Vector3f(float(d.width()), float(d.height()), float(d.slices())),
                                Eigen::Vector3i(m[0], m[1], m[2]), leaf.seedHash()) +
               leaf.param1().setArguments(program, indices, prefix) +
               leaf.param2().setArguments(program, indices, prefix);
    }
};

} // namespace internal

/// Random values, one per element of the destination: a hash of the seed, the image's index in its set and
/// the element's position and channel, so that the result never depends on threads or evaluation order.
/// S is SharedImageSet const (as makeNoise makes it), SharedImage const or a const typed image; P1 and P2
/// are the distribution's parameters (see NoiseType).
template <typename S, typename P1 = Scalar<float>, typename P2 = Scalar<float>>
class Noise : public ExprBaseTpl<Noise<S, P1, P2>>,
              public ExprInterface,
              public internal::NoiseGl<Noise<S, P1, P2>>,
              public internal::LeafNode<Noise<S, P1, P2>>
{
public:
    using Source = S;
    using value_type = float;
    // Follows from S alone. Set-level leaves must pass through toSharedLeaf before toMemLeaf or
    // kernelLeaf will compile.
    static constexpr internal::Level level = internal::isImageSet<S> ? internal::Level::Set : internal::Level::Image;

    Noise(const P1& param1, const P2& param2, const internal::NoiseImpl& impl)
        : m_param1(param1)
        , m_param2(param2)
        , m_impl(impl)
    {
    }
    Noise(const Noise&) = default;

    const P1& param1() const { return m_param1; }
    P1& param1() { return m_param1; }
    const P2& param2() const { return m_param2; }
    P2& param2() { return m_param2; }
    const std::vector<ImageDescriptor>& descriptors() const { return m_impl.descriptors(); }
    NoiseType noiseType() const { return m_impl.noiseType(); }
    std::int32_t seed() const { return m_impl.seed(); }
    std::uint32_t seedHash() const { return m_impl.seedHash(); }
    const std::array<std::int32_t, 4>& strides() const { return m_impl.strides(); }
    /// Names this leaf's uniforms apart from other leaves'.
    const void* key() const { return descriptors().empty() ? static_cast<const void*>(&m_impl) : descriptors().data(); }

    /// Descriptor 0.
    ImageDescriptor imgDesc() const override
    {
        // Without descriptors, as after makeNoise on an empty set, a default descriptor is
        // returned, since front() on an empty vector is undefined.
        return descriptors().empty() ? ImageDescriptor() : descriptors().front();
    }
    int numImgs() const override { return static_cast<int>(descriptors().size()); }
    DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GPUIfAvailable; }

    template <typename U>
    auto toMemLeaf() const
    {
        static_assert(!internal::isImageSet<S>, "convert set-level trees per image first");
        // Only the source type changes. Descriptors, type and seed are handed on, so the NoiseImpl
        // is rebuilt from the same inputs.
        return Noise<const TypedImage<U>, P1, P2>(m_param1, m_param2,
                                                  internal::NoiseImpl(descriptors(), noiseType(), seed()));
    }
    template <typename U, internal::LeafForm Form>
    internal::kernel::NoiseLeaf kernelLeaf() const
    {
        static_assert(!internal::isImageSet<S>, "convert set-level trees per image first");
        // The parameters are read here and stored as floats, so a later change to param1() or
        // param2() does not reach a kernel leaf already made. P1 and P2 must therefore offer a
        // value() that converts to float.
        return internal::kernel::NoiseLeaf(noiseType(), static_cast<float>(m_param1.value()),
                                           static_cast<float>(m_param2.value()), seedHash(), strides());
    }
    /// The leaf of image i: its own descriptor and seed + i. Image i must have a descriptor.
    auto toSharedLeaf(std::size_t i) const
    {
        if constexpr (internal::isImageSet<S>)
        {
            // Valid indices run from 0 to numImgs() - 1: with three images, i = 2 passes and i = 3
            // throws. A leaf without descriptors throws for any i.
            if (static_cast<std::size_t>(numImgs()) <= i)
                throw ExprError("Image expression: a noise leaf of " + std::to_string(numImgs()) +
                                " images has no image " + std::to_string(i));
            return Noise<const SharedImage, P1, P2>(m_param1, m_param2, m_impl.forImage(i));
        }
        else
            return *this;
    }

private:
    // Parameters are held by value, so copies of the leaf and those made by toSharedLeaf carry
    // parameter objects of their own.
    P1 m_param1;
    P2 m_param2;
    internal::NoiseImpl m_impl;
};

/// Noise over every image of a set: one descriptor per image in set order, parameters a and b of the type.
inline Noise<const SharedImageSet> makeNoise(const SharedImageSet& set, NoiseType type, float a, float b, int seed)
{
    // The descriptors are copied out now, so the leaf keeps the shapes the images had at this
    // call. Every get(i) must give a valid image, as it is dereferenced at once.
    std::vector<ImageDescriptor> descriptors;
    descriptors.reserve(static_cast<std::size_t>(set.size()));
    for (int i = 0; i < set.size(); ++i)
        descriptors.push_back(set.get(i)->descriptor());
    return Noise<const SharedImageSet>(Scalar<float>(a), Scalar<float>(b),
                                       internal::NoiseImpl(std::move(descriptors), type, seed));
}

} // namespace Ravelith::ImageMath
