#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/ImageAccess.h>
#include <RavelithML/imagemath/NodeBases.h>

#include <Ravelith/GL/Program.h>

#include <Eigen/Core>

#include <algorithm>
#include <array>
#include <typeindex>
#include <string>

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

/// A block view: offset and size in block axis order, for each block axis the image axis it runs along
/// (axisMap) and for each image axis the block axis that feeds it (inverseMap).
struct BlockGeometry
{
    std::array<int, 3> offset = {0, 0, 0};
    std::array<int, 3> size = {0, 0, 0};
    std::array<int, 3> axisMap = {0, 1, 2};
    std::array<int, 3> inverseMap = {0, 1, 2};

    /// The view of `size` pixels at `offset`: the axes of size other than 1 come first, so that slabs and
    /// lines become images whose first axes carry their extent.
    static BlockGeometry make(const Eigen::Vector3i& offset, const Eigen::Vector3i& size)
    {
        // Indexed by which axes have size 1 (bit 0: x, bit 1: y, bit 2: z).
        static constexpr std::array<std::array<int, 3>, 8> maps = {{
            {0, 1, 2}, // none
            {1, 2, 0}, // x: a slab in y and z
            {0, 2, 1}, // y: a slab in x and z
            {2, 0, 1}, // x and y: a line along z
            {0, 1, 2}, // z: a slab in x and y
            {1, 2, 0}, // x and z: a line along y
            {0, 1, 2}, // y and z: a line along x
            {0, 1, 2}, // all
        }};
        const int ones = (size[0] == 1 ? 1 : 0) | (size[1] == 1 ? 2 : 0) | (size[2] == 1 ? 4 : 0);
        BlockGeometry g;
        g.axisMap = maps[ones];
        for (int b = 0; b < 3; ++b)
        {
            g.offset[b] = offset[g.axisMap[b]];
            g.size[b] = size[g.axisMap[b]];
            g.inverseMap[g.axisMap[b]] = b;
        }
        return g;
    }

    void applyTo(ImageDescriptor& d) const
    {
        d.setDimensions(Eigen::Vector3i(size[0], size[1], size[2]));
    }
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

/// Shared part of the image leaves.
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

/// Typed-read helper shared by typed leaves: the element at pixel (ix, iy, iz), channel c of an image of
/// W x H pixels and C channels, for a plain or a block view.
struct TypedGrid
{
    int width = 0;
    int height = 0;
    int slices = 0;
    int channels = 0;
    double readScale = 1.0; ///< real = stored / readScale - readShift (1 and 0 when raw)
    double readShift = 0.0;

    static TypedGrid of(const ImageDescriptor& d, bool raw)
    {
        return {d.width(), d.height(), d.slices(), d.channels(), raw ? 1.0 : d.scale(), raw ? 0.0 : d.shift()};
    }

    /// Element index of a block read, or -1 when it falls on the border colour.
    template <typename P>
    std::int64_t blockIndex(const BlockGeometry& g, Wrap wrap, const P& p) const
    {
        const std::int64_t u[3] = {std::int64_t(p.x) + g.offset[0], std::int64_t(p.y) + g.offset[1],
                                   std::int64_t(p.z) + g.offset[2]};
        std::int64_t i[3] = {u[g.inverseMap[0]], u[g.inverseMap[1]], u[g.inverseMap[2]]};
        const int n[3] = {width, height, slices};
        for (int a = 0; a < 3; ++a)
        {
            if (i[a] < 0 || i[a] >= n[a])
            {
                if (wrap == Wrap::ClampToBorder)
                    return -1;
                i[a] = std::clamp<std::int64_t>(i[a], 0, n[a] - 1);
            }
        }
        return ((i[2] * height + i[1]) * width + i[0]) * channels + p.c;
    }

    static double borderValue(const BorderColor& b, int c) { return c < 4 ? static_cast<double>(b[c]) : 0.0; }
};

/// A typed leaf whose pixels are read in the image's own element type, chosen per element by a switch on
/// the pixel type (no virtual call). Used when operands of one tree have different pixel types.
template <bool B>
class MixedTypedArray : public ExprBaseTpl<MixedTypedArray<B>>,
                        public ArrayBase,
                        public ArrayGl<MixedTypedArray<B>>,
                        public ArrayLeafCommon
{
public:
    using value_type = double;
    static constexpr bool runtimeTyped = false;
    static constexpr Level level = Level::Image;

    MixedTypedArray(const MemImage& mem, const LeafSampling& s, DeviceStrategy strategy, const BlockGeometry& g)
        : ArrayLeafCommon(s, strategy)
        , m_desc(mem.descriptor())
        , m_data(mem.data())
        , m_code(memoryCode(codeOf(m_desc)))
        , m_grid(TypedGrid::of(m_desc, s.raw))
        , m_block(g)
    {
    }

    ImageDescriptor imgDesc() const override
    {
        ImageDescriptor d = m_desc;
        if constexpr (B)
            m_block.applyTo(d);
        return d;
    }
    int numImgs() const override { return 1; }
    DeviceStrategy deviceStrategy() const override { return m_strategy; }

    template <typename P>
    double eval(const P& p) const
    {
        std::int64_t i;
        if constexpr (B)
        {
            i = m_grid.blockIndex(m_block, m_sampling.wrap, p);
            if (i < 0)
                return TypedGrid::borderValue(m_sampling.border, p.c);
        }
        else
            i = elementIndex(p, m_grid.channels);
        return read(i) / m_grid.readScale - m_grid.readShift;
    }

    void checkShape(const ShapeRequest& r) const
    {
        if constexpr (B)
            checkSize(r, m_block.size[0], m_block.size[1], m_block.size[2], "a block leaf");
        else
            checkSize(r, m_grid.width, m_grid.height, m_grid.slices, "an image leaf");
        checkChannels(r, m_grid.channels, "an image leaf");
    }
    template <typename F>
    auto rebuild(const F& f) const
    {
        return f(*this);
    }
    template <typename U, bool Mixed>
    MixedTypedArray toMemLeaf() const
    {
        return *this;
    }
    MixedTypedArray toSharedLeaf(std::size_t) const { return *this; }

private:
    double read(std::int64_t i) const
    {
        double v = 0.0;
        dispatchPixelType(m_code, [&](auto tag) {
            using U = typename decltype(tag)::type;
            v = static_cast<double>(static_cast<const U*>(m_data)[i]);
        });
        return v;
    }

    ImageDescriptor m_desc;
    const void* m_data;
    int m_code;
    TypedGrid m_grid;
    BlockGeometry m_block;
};

} // namespace internal

/// Leaf over an image set: evaluated image by image (a set-level assignment).
template <typename S, typename T>
    requires internal::isImageSet<S>
class Array<S, T, false> : public ExprBaseTpl<Array<S, T, false>>,
                           public internal::ArrayBase,
                           public internal::ArrayGl<Array<S, T, false>>,
                           public internal::ArrayLeafCommon
{
public:
    using value_type = std::conditional_t<std::is_void_v<T>, void, double>;
    using ImageLeaf = Array<internal::LikeConst<S, SharedImage>, T, false>;
    static constexpr bool runtimeTyped = std::is_void_v<T>;
    static constexpr internal::Level level = internal::Level::Set;

    explicit Array(S& set, bool raw = false, MagFilter magFilter = MagFilter::Nearest,
                   Wrap wrap = Wrap::ClampToEdge, const BorderColor& border = {0.f, 0.f, 0.f, 0.f})
        : internal::ArrayLeafCommon({raw, magFilter, wrap, border}, strategyOf(set))
        , m_set(&set)
    {
    }
    Array(const Array& other)
        : ExprBaseTpl<Array>(other)
        , internal::ArrayBase(other)
        , internal::ArrayGl<Array>(other)
        , internal::ArrayLeafCommon(other.m_sampling, strategyOf(*other.m_set))
        , m_set(other.m_set)
    {
    }

    S& image() const { return *m_set; }

    ImageDescriptor imgDesc() const override { return internal::representative(*m_set).descriptor(); }
    int numImgs() const override { return m_set->size(); }
    DeviceStrategy deviceStrategy() const override { return m_strategy; }

    template <typename F>
    auto rebuild(const F& f) const
    {
        return f(*this);
    }
    /// The leaf over image i of the set, or image 0 when the set holds one image.
    ImageLeaf toSharedLeaf(std::size_t i) const
    {
        const int n = m_set->size();
        if (n != 1 && (n == 0 || i >= static_cast<std::size_t>(n)))
            throw ExprError("Image expression: an image set of " + std::to_string(n) +
                            " images has no image " + std::to_string(i) + " (sets must hold one image or "
                            "at least as many as the destination)");
        return ImageLeaf(*m_set->get(n == 1 ? 0 : static_cast<int>(i)), m_sampling, m_strategy);
    }

    /// Set-level assignment: every selected image of the destination set receives the expression for it.
    template <typename E>
        requires(!std::is_const_v<S>)
    Array& operator=(const ExprBaseTpl<E>& expr)
    {
        internal::assignFor(*this, expr.derived());
        return *this;
    }
    Array& operator=(const Array& other)
        requires(!std::is_const_v<S>)
    {
        return *this = static_cast<const ExprBaseTpl<Array>&>(other);
    }
    template <typename E>
        requires(!std::is_const_v<S>)
    Array& operator*=(const ExprBaseTpl<E>& expr)
    {
        return *this = internal::BinaryOpTpl<ImgOps::mult, Array, E>(*this, expr.derived());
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
class Array<S, T, B> : public ExprBaseTpl<Array<S, T, B>>,
                       public internal::ArrayBase,
                       public internal::ArrayGl<Array<S, T, B>>,
                       public internal::ArrayLeafCommon
{
public:
    using value_type = std::conditional_t<std::is_void_v<T>, void, double>;
    using FixedElement = T;
    static constexpr bool runtimeTyped = std::is_void_v<T>;
    static constexpr internal::Level level = internal::Level::Image;

    explicit Array(S& image, bool raw = false, MagFilter magFilter = MagFilter::Nearest,
                   Wrap wrap = Wrap::ClampToEdge, const BorderColor& border = {0.f, 0.f, 0.f, 0.f})
        : internal::ArrayLeafCommon({raw, magFilter, wrap, border}, leafDeviceStrategy(image.descriptor()))
        , m_image(&image)
    {
    }
    /// A leaf with the given sampler state and device strategy (conversions).
    Array(S& image, const internal::LeafSampling& sampling, DeviceStrategy strategy,
          const internal::BlockGeometry& block = {})
        : internal::ArrayLeafCommon(sampling, strategy)
        , m_image(&image)
        , m_block(block)
    {
    }
    Array(const Array& other)
        : ExprBaseTpl<Array>(other)
        , internal::ArrayBase(other)
        , internal::ArrayGl<Array>(other)
        , internal::ArrayLeafCommon(other.m_sampling, leafDeviceStrategy(other.m_image->descriptor()))
        , m_image(other.m_image)
        , m_block(other.m_block)
    {
    }

    S& image() const { return *m_image; }
    const internal::BlockGeometry& blockGeometry() const { return m_block; }

    ImageDescriptor imgDesc() const override
    {
        ImageDescriptor d = m_image->descriptor();
        if constexpr (B)
            m_block.applyTo(d);
        return d;
    }
    int numImgs() const override { return 1; }
    DeviceStrategy deviceStrategy() const override { return m_strategy; }

    /// A view of `size` pixels at `offset` (which may reach outside the image: reads there follow the wrap
    /// mode). Axes of size 1 go last, so slabs and lines become images whose first axes carry their extent.
    Array<S, T, true> block(const Eigen::Vector3i& offset, const Eigen::Vector3i& size) const
        requires(!B)
    {
        return Array<S, T, true>(*m_image, m_sampling, leafDeviceStrategy(m_image->descriptor()),
                                 internal::BlockGeometry::make(offset, size));
    }

    template <typename F>
    auto rebuild(const F& f) const
    {
        return f(*this);
    }
    Array toSharedLeaf(std::size_t) const { return *this; }

    /// The typed view of the memory copy: run-time-typed leaves as U (or, Mixed, in their own type), fixed
    /// leaves always in their own type.
    template <typename U, bool Mixed>
    auto toMemLeaf() const
    {
        if constexpr (std::is_void_v<T> && Mixed)
            return internal::MixedTypedArray<B>(*internal::anyMemory(*m_image), m_sampling, m_strategy, m_block);
        else
        {
            using X = std::conditional_t<std::is_void_v<T>, U, T>;
            using Img = internal::LikeConst<S, TypedImage<X>>;
            return Array<Img, X, B>(*internal::typedMemory<X>(*m_image), m_sampling, m_strategy, m_block);
        }
    }

    /// Image-level assignment: the GPU first, else the CPU on the calling thread.
    template <typename E>
        requires(!std::is_const_v<S> && !B)
    Array& operator=(const ExprBaseTpl<E>& expr)
    {
        internal::assignFor(*this, expr.derived());
        return *this;
    }
    Array& operator=(const Array& other)
        requires(!std::is_const_v<S> && !B)
    {
        return *this = static_cast<const ExprBaseTpl<Array>&>(other);
    }
    template <typename E>
        requires(!std::is_const_v<S> && !B)
    Array& operator*=(const ExprBaseTpl<E>& expr)
    {
        return *this = internal::BinaryOpTpl<ImgOps::mult, Array, E>(*this, expr.derived());
    }

private:
    S* m_image;
    internal::BlockGeometry m_block;
};

/// Leaf over a typed memory image: what the CPU loop reads and writes.
template <typename S, typename T, bool B>
    requires internal::isTypedImage<S>
class Array<S, T, B> : public ExprBaseTpl<Array<S, T, B>>,
                       public internal::ArrayBase,
                       public internal::ArrayGl<Array<S, T, B>>,
                       public internal::ArrayLeafCommon
{
    static_assert(std::is_same_v<typename internal::TypedImageElement<std::remove_const_t<S>>::type, T>,
                  "a typed leaf reads its image in the image's element type");

public:
    using value_type = double;
    using Element = T;
    static constexpr bool runtimeTyped = false;
    static constexpr internal::Level level = internal::Level::Image;

    explicit Array(S& image, bool raw = false, MagFilter magFilter = MagFilter::Nearest,
                   Wrap wrap = Wrap::ClampToEdge, const BorderColor& border = {0.f, 0.f, 0.f, 0.f})
        : Array(image, internal::LeafSampling{raw, magFilter, wrap, border}, leafDeviceStrategy(image.descriptor()))
    {
    }
    Array(S& image, const internal::LeafSampling& sampling, DeviceStrategy strategy,
          const internal::BlockGeometry& block = {})
        : internal::ArrayLeafCommon(sampling, strategy)
        , m_image(&image)
        , m_data(image.pointer())
        , m_grid(internal::TypedGrid::of(image.descriptor(), sampling.raw))
        , m_block(block)
    {
    }

    Array(const Array&) = default;

    S& image() const { return *m_image; }
    internal::LikeConst<S, T>* data() const { return m_data; }
    const internal::BlockGeometry& blockGeometry() const { return m_block; }

    ImageDescriptor imgDesc() const override
    {
        ImageDescriptor d = m_image->descriptor();
        if constexpr (B)
            m_block.applyTo(d);
        return d;
    }
    int numImgs() const override { return 1; }
    DeviceStrategy deviceStrategy() const override { return m_strategy; }

    /// The real value (stored value when raw) of the element at p.
    template <typename P>
    double eval(const P& p) const
    {
        if constexpr (B)
        {
            const std::int64_t i = m_grid.blockIndex(m_block, m_sampling.wrap, p);
            if (i < 0)
                return internal::TypedGrid::borderValue(m_sampling.border, p.c);
            return static_cast<double>(m_data[i]) / m_grid.readScale - m_grid.readShift;
        }
        else
            return static_cast<double>(m_data[internal::elementIndex(p, m_grid.channels)]) / m_grid.readScale -
                   m_grid.readShift;
    }

    void checkShape(const internal::ShapeRequest& r) const
    {
        if constexpr (B)
            internal::checkSize(r, m_block.size[0], m_block.size[1], m_block.size[2], "a block leaf");
        else
            internal::checkSize(r, m_grid.width, m_grid.height, m_grid.slices, "an image leaf");
        internal::checkChannels(r, m_grid.channels, "an image leaf");
    }

    template <typename F>
    auto rebuild(const F& f) const
    {
        return f(*this);
    }
    template <typename U, bool Mixed>
    Array toMemLeaf() const
    {
        return *this;
    }
    Array toSharedLeaf(std::size_t) const { return *this; }

    /// Typed assignment: the parallel element loop over the image.
    template <typename E>
        requires(!std::is_const_v<S> && !B)
    Array& operator=(const ExprBaseTpl<E>& expr)
    {
        internal::assignFor(*this, expr.derived());
        return *this;
    }
    Array& operator=(const Array& other)
        requires(!std::is_const_v<S> && !B)
    {
        return *this = static_cast<const ExprBaseTpl<Array>&>(other);
    }
    template <typename E>
        requires(!std::is_const_v<S> && !B)
    Array& operator*=(const ExprBaseTpl<E>& expr)
    {
        return *this = internal::BinaryOpTpl<ImgOps::mult, Array, E>(*this, expr.derived());
    }

private:
    S* m_image;
    internal::LikeConst<S, T>* m_data;
    internal::TypedGrid m_grid;
    internal::BlockGeometry m_block;
};

} // namespace Ravelith::ImageMath
