#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/ImageAccess.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>

#include <Ravelith/GL/Program.h>
#include <Ravelith/Image/ExprKernels.h>

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <typeindex>
#include <vector>

namespace Ravelith::ImageMath {

using BorderColor = std::array<float, 4>;

namespace internal {

/// Sampler state and value mapping of an image leaf.
struct LeafSampling
{
    bool raw = false;
    MagFilter magFilter = MagFilter::Nearest;
    Wrap wrap = Wrap::ClampToEdge;
    BorderColor border = {0.f, 0.f, 0.f, 0.f};
};

/// Counter key shared by all image leaf classes, so that their names never collide.
struct ImageLeafNames
{
};

/// The GPU face of image leaves: GLSL name ("uninitialized" until named, and again in every copy), the flag
/// that this leaf owns its sampler (declares and binds it) and access to the leaf's sampler state.
///
/// A named leaf reads its texture once per pixel into a local variable of its name, in real values unless
/// raw: uniform sampler3D <name>Sampler, uniform vec2 <name>Map (scale, shift).
template <typename Leaf>
class ArrayGl : public LeafGl
{
public:
    ArrayGl() = default;
    ArrayGl(const ArrayGl&) : LeafGl() {}
    ArrayGl& operator=(const ArrayGl&) { return *this; }

    std::string evalString(bool assignNames) const override
    {
        this->nameIfAsked(assignNames);
        return m_name;
    }
    /// Keyed by the leaf itself: every image leaf samples its own texture.
    void tagAndAssignNames(TaggingMap& map, TaggingCounters& counters, const std::string& prefix) const override
    {
        m_prefix = prefix;
        m_glFlag = assignLeafName(map, counters, TaggingIndex{this, std::type_index(typeid(Leaf))},
                                  std::type_index(typeid(ImageLeafNames)), prefix + "image", m_name);
    }
    void getUniformDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const override
    {
        if (!m_glFlag)
            return;
        out += "uniform sampler3D " + m_name + "Sampler;\n";
        if (!leaf().raw())
            out += "uniform vec2 " + m_name + "Map;\n";
    }
    void getVariableDefinitionList(std::string& out, const std::vector<int>&, const std::string&) const override
    {
        if (!m_glFlag)
            return;
        const int channels = leaf().imgDesc().channels();
        static const char* swizzles[] = {".x", ".xy", ".xyz", ""};
        std::string read = "texture(" + m_name + "Sampler, texCoord)" + swizzles[std::clamp(channels, 1, 4) - 1];
        if (!leaf().raw())
            read = "(" + read + " / " + m_name + "Map.x - " + m_name + "Map.y)";
        out += "    " + glslType(channels) + " " + m_name + " = " + read + ";\n";
    }
    std::int32_t setArguments(GL::Program& program, const std::vector<int>&, const std::string& prefix) const override
    {
        if (!m_glFlag)
            return 0;
        const std::string name = bindingName(m_name, m_prefix, prefix);
        program.bindTexture((name + "Sampler").c_str());
        if (leaf().raw())
            return 1;
        const ImageDescriptor d = leaf().imgDesc();
        program.setArgument((name + "Map").c_str(), Eigen::Vector2d(d.scale(), d.shift()));
        return 2;
    }

    bool setMagFilter(MagFilter filter) override
    {
        auto& s = static_cast<Leaf&>(*this).sampling();
        if (s.magFilter == filter)
            return false;
        s.magFilter = filter;
        return true;
    }
    bool setWrap(Wrap wrap) override
    {
        auto& s = static_cast<Leaf&>(*this).sampling();
        if (s.wrap == wrap)
            return false;
        s.wrap = wrap;
        return true;
    }
    bool isRuntimeTypedImage() const override { return Leaf::runtimeTyped; }

    /// GPU evaluation of an expression into this leaf: true when done. There is no GPU evaluation in this
    /// build, so nothing is done and the CPU evaluates.
    bool assignGl(const GlExprInterface&) const { return false; }

    const std::string& glslName() const { return m_name; }
    bool samplerOwner() const { return m_glFlag; }

protected:
    const Leaf& leaf() const { return static_cast<const Leaf&>(*this); }

    mutable std::string m_name = "uninitialized";
    mutable std::string m_prefix;
    mutable bool m_glFlag = false;
};

/// Sampler state and device strategy of an image leaf.
class ArrayLeafCommon
{
public:
    ArrayLeafCommon(const LeafSampling& s, DeviceStrategy strategy) : m_sampling(s), m_strategy(strategy) {}

    LeafSampling& sampling() { return m_sampling; }
    const LeafSampling& sampling() const { return m_sampling; }
    bool raw() const { return m_sampling.raw; }
    MagFilter magFilter() const { return m_sampling.magFilter; }
    Wrap wrap() const { return m_sampling.wrap; }
    const BorderColor& border() const { return m_sampling.border; }

protected:
    LeafSampling m_sampling;
    DeviceStrategy m_strategy;
};

// Assignment of a tree to a destination leaf (defined in Assignment.h): set level, image level or typed.
template <typename D, typename X>
void assignFor(const D& dst, const X& expr);
template <typename D, typename X>
void assignTyped(const D& dst, const X& expr, const std::vector<unsigned long>* channels = nullptr);

/// What every image leaf shares: the expression faces, the sampler state and device strategy, and, for the
/// leaves that can be written (Leaf::writable), assignment of a tree. Leaf gives imgDesc() and numImgs().
template <typename Leaf>
class ArrayLeaf : public ExprBaseTpl<Leaf>,
                  public ArrayBase,
                  public ArrayGl<Leaf>,
                  public ArrayLeafCommon,
                  public LeafNode<Leaf>
{
public:
    ArrayLeaf(const LeafSampling& s, DeviceStrategy strategy) : ArrayLeafCommon(s, strategy) {}

    DeviceStrategy deviceStrategy() const override { return m_strategy; }

    /// Assignment of a tree: every selected image of a set, one image, or a typed image.
    template <typename E>
    requires Leaf::writable Leaf& operator=(const ExprBaseTpl<E>& expr)
    {
        assignFor(self(), expr.derived());
        return self();
    }
    template <typename E>
    requires Leaf::writable Leaf& operator*=(const ExprBaseTpl<E>& expr)
    {
        return *this = BinaryOpTpl<ImgOps::mult, Leaf, E>(self(), expr.derived());
    }

protected:
    ArrayLeaf(const ArrayLeaf&) = default;
    ArrayLeaf& operator=(const ArrayLeaf&) = delete;

    const Leaf& self() const { return static_cast<const Leaf&>(*this); }
    Leaf& self() { return static_cast<Leaf&>(*this); }
};

/// The descriptor of an image seen through a block view (B) or whole.
template <bool B>
ImageDescriptor viewDescriptor(ImageDescriptor d, const BlockGeometry& block)
{
    if constexpr (B)
        d.setDimensions(Eigen::Vector3i(block.size[0], block.size[1], block.size[2]));
    return d;
}

/// The grid and read rule of a kernel leaf over an image of this descriptor.
inline kernel::Grid kernelGrid(const ImageDescriptor& d, bool raw)
{
    return {d.width(), d.height(), d.slices(), d.channels(), raw ? 1.0 : d.scale(), raw ? 0.0 : d.shift()};
}

inline kernel::BlockView kernelView(const BlockGeometry& g, const LeafSampling& s)
{
    return {g, s.wrap == Wrap::ClampToBorder, s.border};
}

/// The memory copy of an image for a leaf of element type T (void: any type); throws when there is none or
/// when a fixed-type leaf's image holds another type.
template <typename T, typename S>
const MemImage& memoryFor(S& image)
{
    if constexpr (std::is_void_v<T>)
        return *anyMemory(image);
    else
        return *typedMemory<T>(image);
}

} // namespace internal

/// Leaf over an image set: evaluated image by image (a set-level assignment).
template <typename S, typename T>
    requires internal::isImageSet<S>
class Array<S, T, false> : public internal::ArrayLeaf<Array<S, T, false>>
{
    using Base = internal::ArrayLeaf<Array>;

public:
    using value_type = std::conditional_t<std::is_void_v<T>, void, double>;
    using ImageLeaf = Array<internal::LikeConst<S, SharedImage>, T, false>;
    static constexpr bool runtimeTyped = std::is_void_v<T>;
    static constexpr bool writable = !std::is_const_v<S>;
    static constexpr internal::Level level = internal::Level::Set;

    explicit Array(S& set, bool raw = false, MagFilter magFilter = MagFilter::Nearest, Wrap wrap = Wrap::ClampToEdge,
                   const BorderColor& border = {0.f, 0.f, 0.f, 0.f})
        : Base({raw, magFilter, wrap, border}, strategyOf(set))
        , m_set(&set)
    {
    }
    /// Copies derive their device strategy from the set again.
    Array(const Array& other) : Base(other.m_sampling, strategyOf(*other.m_set)), m_set(other.m_set) {}
    using Base::operator=;
    Array& operator=(const Array& other) requires writable
    {
        return *this = static_cast<const ExprBaseTpl<Array>&>(other);
    }

    S& image() const { return *m_set; }

    ImageDescriptor imgDesc() const override { return internal::representative(*m_set).descriptor(); }
    int numImgs() const override { return m_set->size(); }

    /// The leaf over image i of the set, or image 0 when the set holds one image.
    ImageLeaf toSharedLeaf(std::size_t i) const
    {
        const int n = m_set->size();
        if (n != 1 && (n == 0 || i >= static_cast<std::size_t>(n)))
            throw ExprError("Image expression: an image set of " + std::to_string(n) + " images has no image " +
                            std::to_string(i) +
                            " (sets must hold one image or "
                            "at least as many as the destination)");
        return ImageLeaf(*m_set->get(n == 1 ? 0 : static_cast<int>(i)), this->m_sampling, this->m_strategy);
    }

private:
    static DeviceStrategy strategyOf(S& set)
    {
        auto img = set.getShared(-1);
        return img ? leafDeviceStrategy(img->descriptor()) : DeviceStrategy::CPU;
    }

    S* m_set;
};

/// Leaf over one image (B: a block view of it).
template <typename S, typename T, bool B>
    requires internal::isSharedImage<S>
class Array<S, T, B> : public internal::ArrayLeaf<Array<S, T, B>>
{
    using Base = internal::ArrayLeaf<Array>;

public:
    using value_type = std::conditional_t<std::is_void_v<T>, void, double>;
    using FixedElement = T;
    static constexpr bool runtimeTyped = std::is_void_v<T>;
    /// Block views are written too: only the pixels of the block that lie inside the image.
    static constexpr bool writable = !std::is_const_v<S>;
    static constexpr bool blockView = B;
    static constexpr internal::Level level = internal::Level::Image;

    explicit Array(S& image, bool raw = false, MagFilter magFilter = MagFilter::Nearest, Wrap wrap = Wrap::ClampToEdge,
                   const BorderColor& border = {0.f, 0.f, 0.f, 0.f})
        : Base({raw, magFilter, wrap, border}, leafDeviceStrategy(image.descriptor()))
        , m_image(&image)
    {
    }
    /// A leaf with the given sampler state and device strategy (conversions).
    Array(S& image, const internal::LeafSampling& sampling, DeviceStrategy strategy,
          const internal::BlockGeometry& block = {})
        : Base(sampling, strategy)
        , m_image(&image)
        , m_block(block)
    {
    }
    /// Copies derive their device strategy from the image again.
    Array(const Array& other)
        : Base(other.m_sampling, leafDeviceStrategy(other.m_image->descriptor()))
        , m_image(other.m_image)
        , m_block(other.m_block)
    {
    }
    using Base::operator=;
    Array& operator=(const Array& other) requires writable
    {
        return *this = static_cast<const ExprBaseTpl<Array>&>(other);
    }

    S& image() const { return *m_image; }
    const internal::BlockGeometry& blockGeometry() const { return m_block; }

    ImageDescriptor imgDesc() const override { return internal::viewDescriptor<B>(m_image->descriptor(), m_block); }
    int numImgs() const override { return 1; }

    /// A view of `size` pixels at `offset` (which may reach outside the image: reads there follow the wrap
    /// mode). Axes of size 1 go last, so slabs and lines become images whose first axes carry their extent.
    Array<S, T, true> block(const Eigen::Vector3i& offset, const Eigen::Vector3i& size) const requires(!B)
    {
        return Array<S, T, true>(*m_image, this->m_sampling, leafDeviceStrategy(m_image->descriptor()),
                                 internal::BlockGeometry::make(offset, size));
    }

    Array toSharedLeaf(std::size_t) const { return *this; }

    /// The typed view of the memory copy: run-time-typed leaves as U, fixed leaves always in their own type.
    template <typename U>
    auto toMemLeaf() const
    {
        using X = std::conditional_t<std::is_void_v<T>, U, T>;
        using Img = internal::LikeConst<S, TypedImage<X>>;
        return Array<Img, X, B>(*internal::typedMemory<X>(*m_image), this->m_sampling, this->m_strategy, m_block);
    }

    /// The kernel leaf over the memory copy in the given form: Typed and Plain read run-time-typed leaves as
    /// U and fixed ones in their own type, Plain without the intensity mapping; Rows reads any pixel type.
    template <typename U, internal::LeafForm Form>
    auto kernelLeaf() const
    {
        using X = std::conditional_t<std::is_void_v<T>, U, T>;
        const internal::kernel::BlockView view = internal::kernelView(m_block, this->m_sampling);
        if constexpr (Form == internal::LeafForm::Rows)
        {
            const MemImage& mem = internal::memoryFor<T>(*m_image);
            const int code = internal::memoryCode(internal::codeOf(mem.descriptor()));
            if (code == 0)
                throw ExprError("Image expression: an image of pixel type " +
                                std::to_string(internal::codeOf(mem.descriptor())) + " cannot be read");
            return internal::kernel::RowLeaf<B>(mem.data(), code, internal::kernelGrid(mem.descriptor(), this->raw()),
                                                internal::ReadMap::of(mem.descriptor(), this->raw()), view);
        }
        else
        {
            constexpr bool mapped = Form == internal::LeafForm::Typed;
            const TypedImage<X>& typed = *internal::typedMemory<X>(*m_image);
            return internal::kernel::TypedLeaf<X, B, mapped>(
                typed.pointer(), internal::kernelGrid(typed.descriptor(), this->raw() || !mapped), view);
        }
    }

private:
    S* m_image;
    internal::BlockGeometry m_block;
};

/// Leaf over a typed memory image: read through the image's intensity mapping unless raw.
template <typename S, typename T, bool B>
    requires internal::isTypedImage<S>
class Array<S, T, B> : public internal::ArrayLeaf<Array<S, T, B>>
{
    static_assert(std::is_same_v<typename internal::TypedImageElement<std::remove_const_t<S>>::type, T>,
                  "a typed leaf reads its image in the image's element type");
    using Base = internal::ArrayLeaf<Array>;

public:
    using value_type = double;
    using Element = T;
    static constexpr bool runtimeTyped = false;
    static constexpr bool writable = !std::is_const_v<S> && !B;
    static constexpr internal::Level level = internal::Level::Image;

    /// A leaf over a memory image, and every copy of a typed leaf, is evaluated on the CPU only.
    explicit Array(S& image, bool raw = false, MagFilter magFilter = MagFilter::Nearest, Wrap wrap = Wrap::ClampToEdge,
                   const BorderColor& border = {0.f, 0.f, 0.f, 0.f})
        : Array(image, internal::LeafSampling{raw, magFilter, wrap, border}, DeviceStrategy::CPU)
    {
    }
    /// A leaf with the given sampler state and device strategy (conversions keep the strategy of the leaf they
    /// convert).
    Array(S& image, const internal::LeafSampling& sampling, DeviceStrategy strategy,
          const internal::BlockGeometry& block = {})
        : Base(sampling, strategy)
        , m_image(&image)
        , m_data(image.pointer())
        , m_block(block)
    {
    }
    Array(const Array& other)
        : Base(other.m_sampling, DeviceStrategy::CPU)
        , m_image(other.m_image)
        , m_data(other.m_data)
        , m_block(other.m_block)
    {
    }
    using Base::operator=;
    Array& operator=(const Array& other) requires writable
    {
        return *this = static_cast<const ExprBaseTpl<Array>&>(other);
    }

    S& image() const { return *m_image; }
    internal::LikeConst<S, T>* data() const { return m_data; }
    const internal::BlockGeometry& blockGeometry() const { return m_block; }

    ImageDescriptor imgDesc() const override { return internal::viewDescriptor<B>(m_image->descriptor(), m_block); }
    int numImgs() const override { return 1; }

    template <typename U>
    Array toMemLeaf() const
    {
        return *this;
    }
    template <typename U, internal::LeafForm Form>
    internal::kernel::TypedLeaf<T, B, true> kernelLeaf() const
    {
        return internal::kernel::TypedLeaf<T, B, true>(m_data, internal::kernelGrid(m_image->descriptor(), this->raw()),
                                                       internal::kernelView(m_block, this->m_sampling));
    }
    Array toSharedLeaf(std::size_t) const { return *this; }

private:
    S* m_image;
    internal::LikeConst<S, T>* m_data;
    internal::BlockGeometry m_block;
};

} // namespace Ravelith::ImageMath
