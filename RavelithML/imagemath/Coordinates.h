#pragma once

#include <RavelithML/imagemath/ExprBaseTpl.h>
#include <RavelithML/imagemath/ImageAccess.h>
#include <RavelithML/imagemath/KernelNodes.h>
#include <RavelithML/imagemath/NodeBases.h>

#include <Ravelith/Image/CoordinatesImpl.h>

namespace Ravelith::ImageMath {

namespace internal {

/// GPU face of coordinate leaves: the value is affine in the pixel index, so the leaf binds the affine map
/// (uniform mat4 <name>Affine) and the image size (uniform vec3 <name>Size) and computes a local vec3.
class CoordinatesGl : public LeafGl
{
public:
    CoordinatesGl() = default;
    CoordinatesGl(const CoordinatesGl&) : LeafGl() {}
    CoordinatesGl& operator=(const CoordinatesGl&) { return *this; }

    std::string evalString(bool assignNames) const override;
    void tagAndAssignNames(TaggingMap& map, TaggingCounters& counters, const std::string& prefix) const override;
    void getUniformDefinitionList(std::string& out, const std::vector<int>& list,
                                  const std::string& prefix) const override;
    void getVariableDefinitionList(std::string& out, const std::vector<int>& list,
                                   const std::string& prefix) const override;
    std::int32_t setArguments(GL::Program& program, const std::vector<int>& list,
                              const std::string& prefix) const override;

    const std::string& glslName() const { return m_name; }

protected:
    virtual const CoordinatesImpl& coordinatesImpl() const = 0;

    mutable std::string m_name = "uninitialized";
    mutable std::string m_prefix;
    mutable bool m_glFlag = false;
};

} // namespace internal

/// The coordinate of each pixel, three channels of doubles (channels above 2 read 1). S is SharedImage
/// const, SharedImageSet const or a const typed image (the form the CPU loop reads); made by makeCoordinates.
template <typename S>
class Coordinates : public ExprBaseTpl<Coordinates<S>>,
                    public internal::CoordinatesImpl,
                    public ExprInterface,
                    public internal::CoordinatesGl,
                    public internal::LeafNode<Coordinates<S>>
{
public:
    using value_type = double;
    static constexpr internal::Level level = internal::isImageSet<S> ? internal::Level::Set : internal::Level::Image;

    explicit Coordinates(const internal::CoordinatesImpl& impl) : internal::CoordinatesImpl(impl) {}
    Coordinates(const Coordinates&) = default;

    /// Each image's descriptor with three double channels.
    ImageDescriptor imgDesc() const override
    {
        return descriptors().empty() ? ImageDescriptor() : descriptors().front();
    }
    int numImgs() const override { return static_cast<int>(descriptors().size()); }
    DeviceStrategy deviceStrategy() const override { return DeviceStrategy::GPUIfAvailable; }

    template <typename U>
    auto toMemLeaf() const
    {
        static_assert(!internal::isImageSet<S>, "convert set-level trees per image first");
        return Coordinates<const TypedImage<U>>(*this);
    }
    /// Coordinates read no image: one kernel leaf serves every element type and form.
    template <typename U, internal::LeafForm Form>
    internal::kernel::CoordinateLeaf kernelLeaf() const
    {
        static_assert(!internal::isImageSet<S>, "convert set-level trees per image first");
        const ImageDescriptor d = imgDesc();
        return internal::kernel::CoordinateLeaf(affine(), d.width(), d.height(), d.slices());
    }
    auto toSharedLeaf(std::size_t i) const
    {
        if constexpr (internal::isImageSet<S>)
        {
            if (numImgs() != 1 && static_cast<std::size_t>(numImgs()) <= i)
                throw ExprError("Image expression: a coordinates leaf of " + std::to_string(numImgs()) +
                                " images has no image " + std::to_string(i));
            return Coordinates<const SharedImage>(forImage(numImgs() == 1 ? 0 : i));
        }
        else
            return *this;
    }

protected:
    const internal::CoordinatesImpl& coordinatesImpl() const override { return *this; }
};

namespace internal {

inline ImageDescriptor coordinateDescriptor(ImageDescriptor d)
{
    d.setChannels(3);
    d.setPixelType(PixelTypes::DOUBLE);
    return d;
}

} // namespace internal

/// The coordinates of the pixels of an image placed in the world by the given matrices (image → world and
/// world → image), as a set places a frame that a tracking places elsewhere than the image's own matrix.
inline Coordinates<const SharedImage> makeCoordinates(const SharedImage& image, const Eigen::Matrix4d& imageToWorld,
                                                      const Eigen::Matrix4d& worldToImage, CoordinateType type)
{
    return Coordinates<const SharedImage>(
        internal::CoordinatesImpl({internal::coordinateDescriptor(image.descriptor())}, {imageToWorld}, {worldToImage},
                                  Eigen::Vector4d::Zero(), false, type));
}

/// The coordinates of the pixels of an image.
inline Coordinates<const SharedImage> makeCoordinates(const SharedImage& image, CoordinateType type)
{
    return makeCoordinates(image, image.matrixToWorld(), image.matrix(), type);
}

/// The coordinates of the pixels of every image of a set.
inline Coordinates<const SharedImageSet> makeCoordinates(const SharedImageSet& set, CoordinateType type)
{
    std::vector<ImageDescriptor> descs;
    std::vector<Eigen::Matrix4d> toWorld, fromWorld;
    for (int i = 0; i < set.size(); ++i)
    {
        const SharedImage& image = *set.get(i);
        descs.push_back(internal::coordinateDescriptor(image.descriptor()));
        toWorld.push_back(image.matrixToWorld());
        fromWorld.push_back(image.matrix());
    }
    return Coordinates<const SharedImageSet>(internal::CoordinatesImpl(std::move(descs), std::move(toWorld),
                                                                       std::move(fromWorld), Eigen::Vector4d::Zero(),
                                                                       false, type));
}

} // namespace Ravelith::ImageMath
